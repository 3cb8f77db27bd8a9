#include "decoder/signal/sample_source.h"

#include <cerrno>
#include <istream>

#include "decoder/signal/errors.h"

int readSample(SignalState& state) {
  LocalSignal local = loadLocal(state);
  int sample = nextSample(state, local);
  storeLocal(state, local);
  return sample;
}

void restartInput(SignalState& state, std::istream& input) {
  state.input = &input;
  state.fill = 0;
  state.index = SignalState::kInputBlockSize;
  state.inputError = 0;
}

namespace {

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
  // The first sample of the buffer is counted next.
  if (state.listener && state.fill > 0)
    state.listener->samplesRead(state.inputBuffer, state.fill, state.sampleCount + 1);
}

// The sample at a block boundary, on the state itself.
int readSampleAtBlockEnd(SignalState& state) {
  if (state.index == SignalState::kInputBlockSize) refillInput(state);
  ++state.sampleCount;
  // A short block is the last one: its end is the end of the input. index
  // stays put, so every later call ends here again.
  if (state.fill < SignalState::kInputBlockSize && state.index == state.fill)
    throw GiveUpInputEx("end of file", state.sampleCount);
  return centredSample(state.inputBuffer[state.index++], state.polarity);
}

}  // namespace

BlockEndSample readLocalAtBlockEnd(SignalState& state, LocalSignal local) {
  storeLocal(state, local);
  int sample = readSampleAtBlockEnd(state);
  return {loadLocal(state), sample};
}
