// The header of a WAV file, as the waveform's peaks read it.
#include <fcntl.h>
#include <unistd.h>

#include "core/fs.h"
#include "fuzz_support.h"
#include "fuzz_target.h"
#include "transcribe/wav_decoder.h"

ORLAVINE_FUZZ_TARGET(wav_header) {
  using namespace orlavine;
  const auto path = fuzz::write_bytes(fuzz::fuzz_profile() / "header.wav", input);
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ORLAVINE_FUZZ_CHECK(fd.get() >= 0);
  auto header = transcribe::read_wav_header(fd.get(), input.size());
  if (!header) return;
  ORLAVINE_FUZZ_CHECK(header->data_offset + header->data_size <= input.size());
}
