// A whole WAV file decoded to 16 kHz mono, and the same file followed as a live recording.
#include "fuzz_support.h"
#include "fuzz_target.h"
#include "transcribe/wav_decoder.h"

ORLAVINE_FUZZ_TARGET(wav_decode) {
  using namespace orlavine;
  const auto path = fuzz::write_bytes(fuzz::fuzz_profile() / "decode.wav", input);
  if (auto samples = transcribe::decode_wav(path)) {
    // At the lowest rate accepted every input byte gives at most 16 samples.
    ORLAVINE_FUZZ_CHECK(samples->size() <= input.size() * 16);
  }
  transcribe::WavTail tail(path);
  for (int call = 0; call < 2; ++call) {
    auto samples = transcribe::read_wav_tail(tail);
    if (!samples) break;
    ORLAVINE_FUZZ_CHECK(samples->size() <= input.size() * 16);
  }
}
