/*
 * Turns WAV files into 16 kHz mono 16-bit samples in two ways. A finished recording is read whole:
 * WavReader hands over blocks, which are joined into one vector. A file still being written is
 * read by repeated calls that share one WavTail, which carries the header facts, the byte offset
 * reached and the samples not yet consumed, since the file is opened anew every time. The chunk
 * walk behind read_wav_header is separate from the live reader's, which looks only at the first
 * 4096 bytes and accepts fewer formats.
 */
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
#include "transcribe/wav_reader.h"

namespace orlavine::transcribe {
namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The casts come before the shifts because a byte promoted to int and shifted by 24 could reach
// the sign bit. Bytes 80 3E 00 00 give 0x3E80, which is 16000.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Reads exactly `n` bytes unless the file ends first; returns the count read.
Result<size_t> read_fully(int fd, uint8_t* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, buf + got, n - got);
    if (r < 0) {
      // A signal interrupted the read before any byte arrived, so the same read is tried again.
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

constexpr uint16_t FORMAT_PCM = 1;
constexpr uint16_t FORMAT_FLOAT = 3;
constexpr uint16_t FORMAT_EXTENSIBLE = 0xFFFE;

// Walks the chunks in file order until "data", with `offset` mirroring the descriptor's position,
// so that on return the descriptor stands at data_offset. Every pass moves at least 8 bytes on,
// and a file that ends early stops the walk with an error.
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
      // The extensible form keeps the significant bits and the real format tag in its extension.
      // Stereo with 24 valid bits in 32-bit containers has a block align of 8, so it ends with
      // bits 24 and container_bytes 4.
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
      // Zero declared channels count as one here, which also keeps the division below from
      // dividing by zero.
      uint16_t channels = std::max<uint16_t>(format.channels, 1);
      // The block align is preferred because it shows the padding of a sample; without a usable
      // one the bits are rounded up to whole bytes, so 20 bits take (20 + 7) / 8 = 3.
      format.container_bytes = static_cast<uint16_t>(
          block_align != 0 && block_align % channels == 0 ? block_align / channels : (container_bits + 7) / 8);
      if (format.bits == 0 || format.container_bytes == 0 || format.container_bytes > 4 ||
          format.bits > format.container_bytes * 8) {
        return Err(
            fmt::format("tamanho de amostra inválido: {} bits em {} bytes", format.bits, format.container_bytes));
      }
      have_fmt = true;
      offset += size;
      // RIFF chunks start on even offsets, so an odd body is followed by a pad byte its size
      // leaves out.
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
        // The subtraction is unsigned; without the test, an offset past file_size would wrap to a
        // huge size. With data at 44 in a file of 32044 bytes, the result is 32000.
        format.data_size = file_size > offset ? file_size - offset : 0;
      }
      return format;
    } else {
      // Widened before the pad is added, so that 0xFFFFFFFF plus 1 does not wrap to 0.
      uint64_t skip = static_cast<uint64_t>(size) + (size % 2);
      offset += skip;
      if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return Err(Error::last_os());
    }
  }
}

}  // namespace

// Rates no recording has, whose resampling to 16 kHz would multiply (or wipe
// out) the samples: at 1 Hz every input sample becomes 16,000.
Status check_sample_rate(uint32_t rate) {
  if (rate < MIN_SAMPLE_RATE || rate > MAX_SAMPLE_RATE) {
    return Err(fmt::format("taxa de amostragem de {} Hz não suportada", rate));
  }
  return Ok();
}

Result<WavHeader> read_wav_header(int fd, uint64_t file_size) { return parse_header(fd, file_size); }

Result<std::vector<int16_t>> decode_wav(const std::filesystem::path& path) {
  WavReader reader = TRY(WavReader::open(path));
  std::vector<int16_t> out;
  out.reserve(static_cast<size_t>(reader.size()));
  // The count gathered so far is also the position of the next read, so the loop relies on every
  // successful read before the end giving at least one sample.
  while (out.size() < reader.size()) {
    std::span<const int16_t> block = TRY(reader.read(out.size()));
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

Result<std::vector<int16_t>> read_wav_tail(WavTail& tail) {
  auto opened = open_own_file(tail.path, "transcrição");
  if (!opened) {
    // The recording may not exist yet; that counts as no samples, and a later call tries again.
    if (opened.error().os_code() == ENOENT) return std::vector<int16_t>{};
    return Err(fmt::format("abrir {}: {}", tail.path.string(), opened.error().short_text()));
  }
  const Fd fd = std::move(*opened);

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
    // Until the "data" chunk is reached nothing is stored in `tail`, so a header only partly
    // written gives no samples and is parsed from the start on the next call.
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
        // From here on later calls skip the header. The chunk's declared size is not used: each
        // call reads to the file's current end.
        tail.header_read = true;
        tail.data_offset = body;
        tail.read_offset = body;
        // Input samples per output sample: 48000 Hz gives 3.0, 8000 Hz gives 0.5.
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
  // A write may be caught halfway through a sample. Of 5 bytes, 4 are used and read_offset moves
  // by 4, so the fifth is read again with its other half. A failed read above returns before
  // read_offset moves, so nothing is lost.
  const size_t even = bytes.size() & ~static_cast<size_t>(1);
  tail.read_offset += even;
  std::vector<int16_t>& pending = *tail.pending;
  pending.reserve(pending.size() + even / 2);
  for (size_t i = 0; i < even; i += 2) pending.push_back(static_cast<int16_t>(le16(bytes.data() + i)));

  std::vector<int16_t> out;
  const double len = static_cast<double>(pending.size());
  // A rate of 0 would never advance (the header check refuses it; a state made by hand might not).
  if (tail.ratio > 0.0) {
    // Interpolation needs the sample after i0 as well, hence the extra 1. With ratio 3.0 and 7
    // pending samples, outputs come from positions 0 and 3; position 6 waits for an eighth sample.
    while (len > tail.position + 1.0) {
      size_t i0 = static_cast<size_t>(std::floor(tail.position));
      double f = tail.position - static_cast<double>(i0);
      out.push_back(lerp_sample(pending[i0], pending[i0 + 1], f));
      tail.position += tail.ratio;
    }
  }
  // Drops the consumed samples and rebases the position on what remains, so the next call
  // continues without a seam. The position can lie past the end: with ratio 3.0 and 5 samples it
  // stops at 6, all 5 go, and the remaining 1.0 skips one sample of the next batch.
  size_t k = std::min(static_cast<size_t>(std::floor(tail.position)), pending.size());
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(k));
  tail.position -= static_cast<double>(k);
  return out;
}

}  // namespace orlavine::transcribe
