/*
 * Serves stretches of a WAV file as 16 kHz mono 16-bit samples, loading only the frames each call
 * needs. `open` checks the format and rate before constructing the reader, whose arithmetic relies
 * on those checks. `read` maps the output range to input frames, loads them, mixes the channels
 * down, then returns the picked frames (whole ratios) or interpolates between neighbours with
 * `lerp_sample`. Its buffers are members, reused from call to call.
 */
#include "transcribe/wav_reader.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace orlavine::transcribe {
namespace {

// One sample of the container at `p`, sign-extended, shifted right by `drop`.
template <int Bytes>
int32_t read_int(const uint8_t* p, int drop) {
  // Little-endian bytes are moved to the top of 32 bits, so the right shift copies the sample's
  // own sign down. Bytes 00 00 80 with a drop of 8 become 0x80000000, and the shift by 16 gives
  // -32768.
  uint32_t u = 0;
  for (int b = 0; b < Bytes; ++b) u |= static_cast<uint32_t>(p[b]) << (8 * b);
  u <<= 8 * (4 - Bytes);
  return static_cast<int32_t>(u) >> (8 * (4 - Bytes) + drop);
}

// Mixes `count` frames, one every `stride` frames from `raw`, into `out`.
template <int Bytes>
void mix_integer(const uint8_t* raw, size_t channels, int bits, size_t count, size_t stride, int16_t* out) {
  // 24- and 32-bit samples keep their top 16 bits.
  const int drop = Bytes * 8 - bits + (bits - 16);
  // In bytes. `bits` cancels out of `drop`, leaving the container width less 16. Stereo in 2-byte
  // containers with a stride of 3 steps 3 × 2 × 2 = 12.
  const size_t step = stride * channels * Bytes;
  if (channels == 1) {
    for (size_t k = 0; k < count; ++k, raw += step) {
      out[k] = static_cast<int16_t>(std::clamp<int32_t>(read_int<Bytes>(raw, drop), -32768, 32767));
    }
    return;
  }
  // Signed, as dividing by a size_t would turn a negative sum into a huge unsigned number. Even
  // 65535 channels at -32768 fit the 32-bit sum.
  const int32_t c = static_cast<int32_t>(channels);
  for (size_t k = 0; k < count; ++k, raw += step) {
    int32_t sum = 0;
    for (size_t ch = 0; ch < channels; ++ch) sum += read_int<Bytes>(raw + ch * Bytes, drop);
    out[k] = static_cast<int16_t>(std::clamp<int32_t>(sum / c, -32768, 32767));
  }
}

void mix_float(const uint8_t* raw, size_t channels, size_t count, size_t stride, int16_t* out) {
  const float c = static_cast<float>(channels);
  const size_t step = stride * channels * 4;
  for (size_t k = 0; k < count; ++k, raw += step) {
    float sum = 0.0f;
    for (size_t ch = 0; ch < channels; ++ch) {
      float v;
      std::memcpy(&v, raw + ch * 4, sizeof v);  // WAV and this machine are both little-endian
      sum += v;
    }
    const float m = sum / c;
    // NaN passes through std::clamp and converting it to an integer is undefined, so a NaN or
    // infinite mean becomes silence.
    if (!std::isfinite(m)) {
      out[k] = 0;
      continue;
    }
    out[k] = static_cast<int16_t>(std::clamp(std::clamp(m, -1.0f, 1.0f) * 32767.0f, -32768.0f, 32767.0f));
  }
}

Status check_format(const WavHeader& f) {
  if (f.is_float) {
    if (f.bits != 32 || f.container_bytes != 4) return Err(fmt::format("WAV float de {} bits não suportado", f.bits));
    return Ok();
  }
  if ((f.bits != 16 && f.bits != 24 && f.bits != 32) || f.container_bytes < 2 || f.container_bytes > 4) {
    return Err(fmt::format("WAV PCM com {} bits/sample não suportado", f.bits));
  }
  return Ok();
}

}  // namespace

int16_t lerp_sample(int16_t a, int16_t b, double f) {
  const double v = static_cast<double>(a) * (1.0 - f) + static_cast<double>(b) * f;
  return static_cast<int16_t>(std::clamp(std::round(v), -32768.0, 32767.0));
}

Result<WavReader> WavReader::open(const std::filesystem::path& path) {
  const std::string opening = fmt::format("abrir {}", path.string());
  auto opened = open_own_file(path, "transcrição");
  if (!opened) return Err(std::move(opened).error().context(opening));
  auto fd = std::make_unique<Fd>(std::move(*opened));
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return Err(Error::last_os().context(opening));
  auto header = read_wav_header(fd->get(), static_cast<uint64_t>(st.st_size));
  if (!header) return Err(std::move(header).error().context(opening));
  TRY(check_format(*header));
  if (auto rate = check_sample_rate(header->sample_rate); !rate) return Err(std::move(rate).error().context(opening));
  ::posix_fadvise(fd->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return WavReader(std::move(fd), *header);
}

// Members initialise in declaration order, later ones using earlier ones. At least one channel
// keeps the frame size above zero, and the division drops a partial last frame. From 100 frames,
// 48000 Hz gives `step_` 3 and 33 samples; 44100 Hz gives `step_` 0, `ratio_` 2.75625 and 36
// samples.
WavReader::WavReader(std::unique_ptr<Fd> fd, const WavHeader& header)
    : fd_(std::move(fd)),
      header_(header),
      channels_(std::max<uint16_t>(header.channels, 1)),
      frame_bytes_(channels_ * header.container_bytes),
      frames_(header.data_size / frame_bytes_),
      ratio_(static_cast<double>(header.sample_rate) / static_cast<double>(TARGET_SAMPLE_RATE)),
      step_(header.sample_rate % TARGET_SAMPLE_RATE == 0 ? header.sample_rate / TARGET_SAMPLE_RATE : 0),
      size_(frames_ == 0 ? 0
            : header.sample_rate == TARGET_SAMPLE_RATE
                ? frames_
                : static_cast<uint64_t>(static_cast<double>(frames_) / ratio_)) {}

Result<std::span<const int16_t>> WavReader::read(uint64_t first, size_t max) {
  if (first >= size_) return std::span<const int16_t>{};
  const size_t count = static_cast<size_t>(std::min<uint64_t>({size_ - first, max, BLOCK}));
  // Output i lies at input position i × ratio and reads frames floor(i × ratio)
  // and the one after it (the last frame stands in for its own neighbour).
  // Whole ratios land on frames exactly, so only those frames are needed.
  const uint64_t last = first + count - 1;
  // At 44100 Hz, `first` 10 and `count` 3 cover positions 27.5625 to 33.075, so frames 27 to 34
  // are loaded. At 48000 Hz the same call loads 30 to 36.
  const uint64_t from = step_ != 0 ? first * step_ : static_cast<uint64_t>(std::floor(static_cast<double>(first) * ratio_));
  const uint64_t to = step_ != 0 ? last * step_
                                 : std::min(static_cast<uint64_t>(std::floor(static_cast<double>(last) * ratio_)) + 1,
                                            frames_ - 1);
  const size_t span_frames = static_cast<size_t>(to - from + 1);
  raw_.resize(span_frames * frame_bytes_);
  size_t got = 0;
  // `pread` may return less than asked, so the loop goes on from `got`. Its explicit offset leaves
  // the file position alone, so calls may come in any order.
  while (got < raw_.size()) {
    const ssize_t r = ::pread(fd_->get(), raw_.data() + got, raw_.size() - got,
                              static_cast<off_t>(header_.data_offset + from * frame_bytes_ + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return Err(Error::last_os());
    }
    // End of file before the buffer is full must fail here, or the loop would never end.
    if (r == 0) return Err("dados WAV terminam antes do tamanho declarado");
    got += static_cast<size_t>(r);
  }

  const size_t stride = step_ != 0 ? static_cast<size_t>(step_) : 1;
  const size_t mixed_count = step_ != 0 ? count : span_frames;
  int16_t* mixed;
  // Whole ratios mix straight into `out_`: of frames 30 to 36, a stride of 3 takes 30, 33 and 36.
  // Other ratios need every loaded frame for the interpolation.
  if (step_ != 0) {
    out_.resize(count);
    mixed = out_.data();
  } else {
    mixed_.resize(mixed_count);
    mixed = mixed_.data();
  }
  if (header_.is_float) {
    mix_float(raw_.data(), channels_, mixed_count, stride, mixed);
  } else if (header_.container_bytes == 2) {
    mix_integer<2>(raw_.data(), channels_, header_.bits, mixed_count, stride, mixed);
  } else if (header_.container_bytes == 3) {
    mix_integer<3>(raw_.data(), channels_, header_.bits, mixed_count, stride, mixed);
  } else {
    mix_integer<4>(raw_.data(), channels_, header_.bits, mixed_count, stride, mixed);
  }
  if (step_ != 0) return std::span<const int16_t>(out_);

  out_.resize(count);
  for (size_t k = 0; k < count; ++k) {
    // Computed from the absolute index, so a sample comes out the same whichever block holds it
    // and no rounding error builds up. Subtracting `from` gives the index in `mixed_`.
    const double pos = static_cast<double>(first + k) * ratio_;
    const uint64_t i0 = static_cast<uint64_t>(std::floor(pos));
    const uint64_t i1 = std::min(i0 + 1, frames_ - 1);
    out_[k] = lerp_sample(mixed_[i0 - from], mixed_[i1 - from], pos - static_cast<double>(i0));
  }
  return std::span<const int16_t>(out_);
}

}  // namespace orlavine::transcribe
