#include "transcribe/wav_decoder.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/fs.h"

namespace orlavine::transcribe {
namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

int16_t clamp_i16(double v) { return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0)); }

// Reads exactly `n` bytes unless the file ends first; returns the count read.
Result<size_t> read_fully(int fd, uint8_t* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, buf + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Err(Error::last_os());
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

// A "fmt " chunk is 16, 18 or 40 bytes; nothing valid comes near this.
constexpr uint32_t kMaxFmtBytes = 1024;

// Rates no recording has, whose resampling to 16 kHz would multiply (or wipe
// out) the samples: at 1 Hz every input sample becomes 16,000.
Status check_sample_rate(uint32_t rate) {
  if (rate < MIN_SAMPLE_RATE || rate > MAX_SAMPLE_RATE) {
    return Err(fmt::format("taxa de amostragem de {} Hz não suportada", rate));
  }
  return Ok();
}

constexpr uint16_t FORMAT_PCM = 1;
constexpr uint16_t FORMAT_FLOAT = 3;
constexpr uint16_t FORMAT_EXTENSIBLE = 0xFFFE;

Result<WavHeader> parse_header(int fd, uint64_t file_size) {
  uint8_t riff[12];
  size_t got = TRY(read_fully(fd, riff, sizeof riff));
  if (got < sizeof riff) return Err("cabeçalho WAV incompleto");
  if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return Err("não é um arquivo RIFF/WAVE");
  }
  WavHeader format;
  bool have_fmt = false;
  uint64_t offset = 12;
  for (;;) {
    uint8_t head[8];
    got = TRY(read_fully(fd, head, sizeof head));
    if (got < sizeof head) return Err(have_fmt ? "WAV sem bloco de dados" : "WAV sem bloco fmt");
    offset += 8;
    uint32_t size = le32(head + 4);
    if (std::memcmp(head, "fmt ", 4) == 0) {
      if (size < 16) return Err("bloco fmt curto demais");
      if (size > kMaxFmtBytes) return Err(fmt::format("bloco fmt de {} bytes grande demais", size));
      if (offset + size > file_size) return Err("bloco fmt incompleto");
      std::vector<uint8_t> body(size);
      got = TRY(read_fully(fd, body.data(), size));
      if (got < size) return Err("bloco fmt incompleto");
      uint16_t tag = le16(body.data());
      format.channels = le16(body.data() + 2);
      format.sample_rate = le32(body.data() + 4);
      uint16_t block_align = le16(body.data() + 12);
      uint16_t container_bits = le16(body.data() + 14);
      format.bits = container_bits;
      if (tag == FORMAT_EXTENSIBLE) {
        if (size < 40) return Err("bloco fmt extensível curto demais");
        uint16_t valid = le16(body.data() + 18);
        if (valid != 0) format.bits = valid;
        tag = le16(body.data() + 24);  // the sub-format GUID starts with the plain format tag
      }
      if (tag == FORMAT_PCM) {
        format.is_float = false;
      } else if (tag == FORMAT_FLOAT) {
        format.is_float = true;
      } else {
        return Err(fmt::format("formato WAV {} não suportado", tag));
      }
      if (format.sample_rate == 0) return Err("taxa de amostragem zero");
      uint16_t channels = std::max<uint16_t>(format.channels, 1);
      format.container_bytes = static_cast<uint16_t>(
          block_align != 0 && block_align % channels == 0 ? block_align / channels : (container_bits + 7) / 8);
      if (format.bits == 0 || format.container_bytes == 0 || format.container_bytes > 4 ||
          format.bits > format.container_bytes * 8) {
        return Err(
            fmt::format("tamanho de amostra inválido: {} bits em {} bytes", format.bits, format.container_bytes));
      }
      have_fmt = true;
      offset += size;
      if (size % 2 == 1) {
        uint8_t pad;
        TRY(read_fully(fd, &pad, 1));
        offset += 1;
      }
    } else if (std::memcmp(head, "data", 4) == 0) {
      if (!have_fmt) return Err("bloco de dados antes do bloco fmt");
      format.data_offset = offset;
      format.data_size = size;
      // A recording cut off by a crash never had its sizes written: its data
      // runs to the end of the file, whatever the header says.
      if (size == 0 || size == 0xFFFFFFFFu || offset + size > file_size) {
        format.data_size = file_size > offset ? file_size - offset : 0;
      }
      return format;
    } else {
      uint64_t skip = static_cast<uint64_t>(size) + (size % 2);
      offset += skip;
      if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return Err(Error::last_os());
    }
  }
}

// One sample of the container at `p`, sign-extended, keeping its `bits` top bits.
template <int Bytes>
int32_t read_int(const uint8_t* p, int drop) {
  uint32_t u = 0;
  for (int b = 0; b < Bytes; ++b) u |= static_cast<uint32_t>(p[b]) << (8 * b);
  u <<= 8 * (4 - Bytes);
  return static_cast<int32_t>(u) >> (8 * (4 - Bytes) + drop);
}

// Streams the data chunk in blocks of whole frames and hands each frame to `mix`.
template <typename Mix>
Status for_each_frame(int fd, const WavHeader& f, size_t channels, Mix&& mix) {
  const size_t frame_bytes = channels * f.container_bytes;
  const size_t frames_per_block = std::max<size_t>(1, (256 * 1024) / frame_bytes);
  std::vector<uint8_t> buf(frames_per_block * frame_bytes);
  uint64_t left = f.data_size - f.data_size % frame_bytes;
  while (left > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
    size_t got = TRY(read_fully(fd, buf.data(), want));
    if (got < want) return Err("dados WAV terminam antes do tamanho declarado");
    for (size_t i = 0; i < got; i += frame_bytes) mix(buf.data() + i);
    left -= got;
  }
  return Ok();
}

template <int Bytes>
Status mix_integer(int fd, const WavHeader& f, size_t channels, std::vector<int16_t>& out) {
  // 24- and 32-bit samples keep their top 16 bits (shift by bits - 16).
  const int drop = Bytes * 8 - f.bits + (f.bits - 16);
  const int32_t c = static_cast<int32_t>(channels);
  return for_each_frame(fd, f, channels, [&](const uint8_t* p) {
    int32_t sum = 0;
    for (size_t ch = 0; ch < channels; ++ch) sum += read_int<Bytes>(p + ch * Bytes, drop);
    out.push_back(static_cast<int16_t>(std::clamp<int32_t>(sum / c, -32768, 32767)));
  });
}

Status mix_float(int fd, const WavHeader& f, size_t channels, std::vector<int16_t>& out) {
  const float c = static_cast<float>(channels);
  return for_each_frame(fd, f, channels, [&](const uint8_t* p) {
    float sum = 0.0f;
    for (size_t ch = 0; ch < channels; ++ch) {
      uint32_t bits = le32(p + ch * 4);
      float v;
      std::memcpy(&v, &bits, sizeof v);
      sum += v;
    }
    float m = sum / c;
    if (!std::isfinite(m)) {
      out.push_back(0);
      return;
    }
    float scaled = std::clamp(std::clamp(m, -1.0f, 1.0f) * 32767.0f, -32768.0f, 32767.0f);
    out.push_back(static_cast<int16_t>(scaled));
  });
}

Result<std::vector<int16_t>> decode_mixed(int fd, const WavHeader& f) {
  const size_t channels = std::max<uint16_t>(f.channels, 1);
  std::vector<int16_t> out;
  out.reserve(static_cast<size_t>(f.data_size / (channels * f.container_bytes)));
  if (f.is_float) {
    if (f.bits != 32 || f.container_bytes != 4) {
      return Err(fmt::format("WAV float de {} bits não suportado", f.bits));
    }
    TRY(mix_float(fd, f, channels, out));
    return out;
  }
  if (f.bits != 16 && f.bits != 24 && f.bits != 32) {
    return Err(fmt::format("WAV PCM com {} bits/sample não suportado", f.bits));
  }
  switch (f.container_bytes) {
    case 2:
      TRY(mix_integer<2>(fd, f, channels, out));
      break;
    case 3:
      TRY(mix_integer<3>(fd, f, channels, out));
      break;
    case 4:
      TRY(mix_integer<4>(fd, f, channels, out));
      break;
    default:
      return Err(fmt::format("WAV PCM com {} bits/sample não suportado", f.bits));
  }
  return out;
}

int16_t lerp_sample(int16_t a, int16_t b, double f) {
  double v = static_cast<double>(a) * (1.0 - f) + static_cast<double>(b) * f;
  return clamp_i16(std::round(v));
}

}  // namespace

std::vector<int16_t> resample_to_16k(std::vector<int16_t> s, uint32_t sample_rate) {
  if (sample_rate == TARGET_SAMPLE_RATE) return s;
  const double ratio = static_cast<double>(sample_rate) / 16000.0;
  const size_t n = s.size();
  if (n == 0) return {};
  const size_t len = static_cast<size_t>(static_cast<double>(n) / ratio);
  auto at = [&](size_t i) {
    double pos = static_cast<double>(i) * ratio;
    size_t i0 = static_cast<size_t>(std::floor(pos));
    size_t i1 = std::min(i0 + 1, n - 1);
    return lerp_sample(s[i0], s[i1], pos - static_cast<double>(i0));
  };
  if (ratio >= 1.0) {
    // Output i reads inputs at or after i, so downsampling can overwrite in place.
    for (size_t i = 0; i < len; ++i) s[i] = at(i);
    s.resize(len);
    s.shrink_to_fit();
    return s;
  }
  std::vector<int16_t> out(len);
  for (size_t i = 0; i < len; ++i) out[i] = at(i);
  return out;
}

Result<WavHeader> read_wav_header(int fd, uint64_t file_size) { return parse_header(fd, file_size); }

Result<std::vector<int16_t>> decode_wav(const std::filesystem::path& path) {
  const std::string opening = fmt::format("abrir {}", path.string());
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Err(Error::last_os().context(opening));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Err(Error::last_os().context(opening));
  auto format = parse_header(fd.get(), static_cast<uint64_t>(st.st_size));
  if (!format) return Err(std::move(format).error().context(opening));
  if (auto rate = check_sample_rate(format->sample_rate); !rate) return Err(std::move(rate).error().context(opening));
  if (::lseek(fd.get(), static_cast<off_t>(format->data_offset), SEEK_SET) < 0) return Err(Error::last_os());
  auto mixed = TRY(decode_mixed(fd.get(), *format));
  return resample_to_16k(std::move(mixed), format->sample_rate);
}

Result<std::vector<int16_t>> read_wav_tail(WavTail& tail) {
  Fd fd(::open(tail.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::vector<int16_t>{};
    return Err(fmt::format("abrir {}: {}", tail.path.string(), Error::last_os().short_text()));
  }

  if (!tail.header_read) {
    uint8_t head[4096];
    size_t got = TRY(read_fully(fd.get(), head, sizeof head));
    if (got < 12) return std::vector<int16_t>{};
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
      return Err("arquivo não é WAV");
    }
    std::optional<uint32_t> rate;
    size_t pos = 12;
    bool found = false;
    while (pos + 8 <= got) {
      const uint8_t* id = head + pos;
      uint32_t size = le32(head + pos + 4);
      size_t body = pos + 8;
      if (std::memcmp(id, "fmt ", 4) == 0) {
        if (body + 16 > got) return std::vector<int16_t>{};
        uint16_t channels = le16(head + body + 2);
        uint32_t sample_rate = le32(head + body + 4);
        uint16_t bits = le16(head + body + 14);
        if (channels != 1 || bits != 16) {
          return Err(fmt::format("WAV com {} canais / {} bits não suportado ao vivo", channels, bits));
        }
        TRY(check_sample_rate(sample_rate));
        rate = sample_rate;
      } else if (std::memcmp(id, "data", 4) == 0) {
        if (!rate) return std::vector<int16_t>{};
        tail.header_read = true;
        tail.data_offset = body;
        tail.read_offset = body;
        tail.ratio = static_cast<double>(*rate) / 16000.0;
        tail.pending.emplace();
        tail.position = 0.0;
        found = true;
        break;
      }
      pos = body + size + (size % 2);
    }
    if (!found) return std::vector<int16_t>{};
  }

  if (::lseek(fd.get(), static_cast<off_t>(tail.read_offset), SEEK_SET) < 0) return Err(Error::last_os());
  std::vector<uint8_t> bytes;
  for (;;) {
    size_t at = bytes.size();
    bytes.resize(at + 64 * 1024);
    ssize_t r = ::read(fd.get(), bytes.data() + at, 64 * 1024);
    if (r < 0) {
      if (errno == EINTR) {
        bytes.resize(at);
        continue;
      }
      return Err(Error::last_os());
    }
    bytes.resize(at + static_cast<size_t>(r));
    if (r == 0) break;
  }
  const size_t even = bytes.size() & ~static_cast<size_t>(1);
  tail.read_offset += even;
  std::vector<int16_t>& pending = *tail.pending;
  pending.reserve(pending.size() + even / 2);
  for (size_t i = 0; i < even; i += 2) pending.push_back(static_cast<int16_t>(le16(bytes.data() + i)));

  std::vector<int16_t> out;
  const double len = static_cast<double>(pending.size());
  // A rate of 0 would never advance (the header check refuses it; a state made by hand might not).
  if (tail.ratio > 0.0) {
    while (len > tail.position + 1.0) {
      size_t i0 = static_cast<size_t>(std::floor(tail.position));
      double f = tail.position - static_cast<double>(i0);
      out.push_back(lerp_sample(pending[i0], pending[i0 + 1], f));
      tail.position += tail.ratio;
    }
  }
  size_t k = std::min(static_cast<size_t>(std::floor(tail.position)), pending.size());
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(k));
  tail.position -= static_cast<double>(k);
  return out;
}

}  // namespace orlavine::transcribe
