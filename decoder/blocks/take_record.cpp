#include "decoder/blocks/take_record.h"

void replay(const TakeRecord& take, std::size_t from, std::size_t to, bool failures, TapeSink& out,
            bool& calibrated) {
  for (std::size_t e = from; e < to; ++e) {
    const TakeRecord::Event& event = take.events[e];
    switch (event.kind) {
      case TakeRecord::Kind::Calibration: {
        Calibration c = event.calibration;
        c.first = !calibrated;
        calibrated = true;
        out.handle(c);
        break;
      }
      case TakeRecord::Kind::Failure:
        if (failures) out.handle(take.failures[event.index]);
        break;
      case TakeRecord::Kind::Tone:
        out.handle(event.tone);
        break;
      case TakeRecord::Kind::Silence:
        out.handle(event.silence);
        break;
      case TakeRecord::Kind::Beside:
        std::visit([&out](const auto& found) { out.handle(found); }, take.beside[event.index]);
        break;
      case TakeRecord::Kind::Block:
        break;
    }
  }
}
