#include "decoder/blocks/take_record.h"

#include "decoder/blocks/byte_claims.h"

namespace {

// Whether what a reader of every byte read lies on one of the take's failed
// attempts between `from` and `to` that is not handed on, as far as its
// header says the block runs: the take's reading of a block it could not
// read, which another take's copy of the block stands for. Its plain
// attempts are handed on with `failures`; those a block was read through,
// where the merge's flags say so.
bool onAFailure(const TakeRecord& take, std::size_t from, std::size_t to, const ByteStretch& bytes, bool failures,
                const std::vector<bool>* attemptsStood) {
  double bit = 0;
  for (const TakeRecord::Event& event : take.events)
    if (event.kind == TakeRecord::Kind::Calibration) {
      bit = tones::bitLength(event.calibration.flankDistance);
      break;
    }
  // The block just before `from` may be one read through a failed attempt,
  // whose stretch comes after it.
  for (std::size_t e = from > 0 ? from - 1 : 0; e < to; ++e) {
    const TakeRecord::Event& event = take.events[e];
    std::ptrdiff_t failure = -1;
    if (event.kind == TakeRecord::Kind::Failure && !failures) failure = static_cast<std::ptrdiff_t>(event.index);
    if (event.kind == TakeRecord::Kind::Block && !(attemptsStood && (*attemptsStood)[event.index]))
      failure = take.failureOf[event.index];
    if (failure < 0) continue;
    claims::AttemptClaim claimed = claims::attemptOf(take.failures[static_cast<std::size_t>(failure)], bit);
    if (bytes.from <= claimed.to && bytes.to > claimed.from) return true;
  }
  return false;
}

}  // namespace

void replay(const TakeRecord& take, std::size_t from, std::size_t to, bool failures, TapeSink& out,
            bool& calibrated, const Block* standsFor, const std::vector<bool>* attemptsStood) {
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
      case TakeRecord::Kind::Beside: {
        const TakeRecord::Beside& found = take.beside[event.index];
        const auto* bytes = std::get_if<ByteStretch>(&found);
        if (bytes && !bytes->listed && onAFailure(take, from, to, *bytes, failures, attemptsStood)) break;
        if (bytes && !bytes->listed && standsFor && bytes->from <= standsFor->endAt && bytes->to > standsFor->startBitAt)
          break;
        std::visit([&out](const auto& f) { out.handle(f); }, found);
        break;
      }
      case TakeRecord::Kind::Block:
        break;
    }
  }
}
