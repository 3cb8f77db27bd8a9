/*
 * Dispatches each tape or signal event held in its variant to the handler's matching on()
 * overload, and names each kind of input.
 */
#include "decoder/blocks/tape_events.h"

void TapeHandler::handle(const TapeEvent& event) {
  // std::visit calls the on() overload for whichever alternative the variant holds; kinds a
  // handler does not override reach the empty defaults.
  std::visit([this](const auto& e) { on(e); }, event);
}

void SignalHandler::handle(const SignalEvent& event) {
  std::visit([this](const auto& e) { on(e); }, event);
}

const char* inputName(InputKind kind) {
  switch (kind) {
    case InputKind::Uef: return "uef";
    case InputKind::Csw: return "csw";
    // Sound breaks out of the switch, so it and any value outside the three named kinds return
    // "sound".
    case InputKind::Sound: break;
  }
  return "sound";
}
