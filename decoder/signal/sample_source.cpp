#include "signal/sample_source.h"

#include <cerrno>
#include <istream>

#include "signal/errors.h"

void restartInput(SignalState& state, std::istream& input) {
  state.input = &input;
  state.fill = 0;
  state.index = SignalState::kInputBlockSize;
  state.inputError = 0;
}

void refillInput(SignalState& state) {
  state.fill = 0;
  state.index = 0;
  if (!state.input || !*state.input) return;
  errno = 0;
  state.input->read(reinterpret_cast<char*>(state.inputBuffer),
                    SignalState::kInputBlockSize);
  state.fill = static_cast<int>(state.input->gcount());
  // A read error ends the input like its end does; the per-file loop reports
  // it afterwards.
  if (state.input->bad()) state.inputError = errno ? errno : EIO;
}

void throwEndOfInput(const SignalState& state) {
  throw GiveUpInputEx("end of file", state.sampleCount);
}
