/*
 * Reduces a 16-bit WAV recording to a row of bins, each the loudest sample of its stretch, and
 * keeps the result in a file beside the recording. A request tries that cache first; otherwise the
 * header is read, the samples are walked once through a small buffer, and the bins are saved and
 * returned. The cache is only a shortcut: one that doesn't fit is computed anew, and a failed
 * write is ignored.
 */
#include "commands/peaks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "core/fs.h"
#include "core/json.h"
#include "transcribe/wav_decoder.h"

namespace orlavine::commands {
namespace {

constexpr std::array<char, 4> CACHE_MAGIC = {'P', 'E', 'A', 'K'};
// Raise it when the layout changes: read_cache turns down any other version, and the bins are
// computed again.
constexpr uint8_t CACHE_VERSION = 1;
// Magic 4, version 1, bin count 4 and duration 8 bytes; the offsets 5 and 9 in read_cache follow
// from this.
constexpr size_t CACHE_HEADER_BYTES = 17;
constexpr size_t READ_BUFFER_BYTES = 8192;

// Each byte is widened before its shift, as a byte of 128 or more shifted by 24 would not fit a
// signed int. The bytes 1, 2, 0, 0 give 513.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t le64(const uint8_t* p) { return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32); }

void put_le32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_le64(std::string& out, uint64_t v) {
  put_le32(out, static_cast<uint32_t>(v));
  put_le32(out, static_cast<uint32_t>(v >> 32));
}

// Reads until `n` bytes or the end of the file; the count read, or nothing on
// a read error.
std::optional<size_t> read_up_to(int fd, uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, out + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

// Nothing means "compute it", whatever the cause. A file holds one bin count, so asking for
// another replaces it. A recording with fewer frames than bins stores fewer, and is therefore
// computed each time: 300 frames asked for 800 bins store 300.
std::optional<AudioPeaks> read_cache(const std::filesystem::path& path, uint32_t bins) {
  auto opened = open_own_file(path, "audio");
  if (!opened) return std::nullopt;
  const Fd fd = std::move(*opened);
  uint8_t head[CACHE_HEADER_BYTES];
  if (read_up_to(fd.get(), head, sizeof head) != sizeof head) return std::nullopt;
  if (std::memcmp(head, CACHE_MAGIC.data(), CACHE_MAGIC.size()) != 0 || head[4] != CACHE_VERSION) return std::nullopt;
  const uint32_t count = le32(head + 5);
  // Checked before the allocation below, so a damaged count can't ask for a huge buffer.
  if (count != bins) return std::nullopt;
  std::vector<uint8_t> body(static_cast<size_t>(count) * 4);
  if (read_up_to(fd.get(), body.data(), body.size()) != body.size()) return std::nullopt;
  AudioPeaks out;
  // The stored bits are taken back as they were, so a cached result equals the computed one
  // exactly.
  out.duration = std::bit_cast<double>(le64(head + 9));
  out.peaks.reserve(count);
  for (size_t i = 0; i < body.size(); i += 4) out.peaks.push_back(std::bit_cast<float>(le32(body.data() + i)));
  return out;
}

// One write of the whole file, so a reader racing it sees a short file (which
// it ignores) rather than bins of another run.
void write_cache(const std::filesystem::path& path, const AudioPeaks& peaks) {
  std::string bytes(CACHE_MAGIC.begin(), CACHE_MAGIC.end());
  bytes.push_back(static_cast<char>(CACHE_VERSION));
  put_le32(bytes, static_cast<uint32_t>(peaks.peaks.size()));
  put_le64(bytes, std::bit_cast<uint64_t>(peaks.duration));
  for (float bin : peaks.peaks) put_le32(bytes, std::bit_cast<uint32_t>(bin));

  auto made = make_own_file(path, O_TRUNC, "audio");
  if (!made) return;
  const Fd fd = std::move(*made);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      // Leaves a file shorter than its count promises, which read_cache turns down.
      return;
    }
    done += static_cast<size_t>(w);
  }
}

// The 16-bit samples of the data chunk in file order, through one small
// buffer. A sample that can't be read (the file shrank, a read failed) still
// counts as read, as do all after it.
class SampleReader {
 public:
  // `total` counts the samples of all channels, not frames.
  SampleReader(int fd, uint64_t total) : fd_(fd), left_(total) {}

  enum class Next { Sample, Failed, End };

  Next next(int16_t& out) {
    if (left_ == 0) return Next::End;
    // Counted down even when the read fails, so later bins keep their place. With a total of 10
    // and a file that ends after 6, calls 7 to 10 give Failed and the 11th gives End.
    --left_;
    if (broken_) return Next::Failed;
    if (end_ - at_ < 2 && !refill()) {
      broken_ = true;
      return Next::Failed;
    }
    // Low byte first, then read as signed: 0x00 0x80 is 32768 unsigned and becomes -32768.
    out = static_cast<int16_t>(static_cast<uint16_t>(buffer_[at_] | (buffer_[at_ + 1] << 8)));
    at_ += 2;
    return Next::Sample;
  }

 private:
  // Keeps a byte left over from an odd read and tops the buffer up.
  bool refill() {
    // At most one byte, since next() only comes here with less than a whole sample left.
    const size_t kept = end_ - at_;
    std::memmove(buffer_.data(), buffer_.data() + at_, kept);
    at_ = 0;
    end_ = kept;
    // A read may bring a single byte, so it goes on until a pair is there. The end of the file
    // before that is a failure, and a lone last byte is dropped.
    while (end_ < 2) {
      ssize_t r = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      end_ += static_cast<size_t>(r);
    }
    return true;
  }

  int fd_;
  uint64_t left_;
  bool broken_ = false;
  std::array<uint8_t, READ_BUFFER_BYTES> buffer_{};
  size_t at_ = 0;
  size_t end_ = 0;
};

// Appends the shortest decimal that reads back as the same float, laid out as
// every other number of the replies.
void append_float_json(std::string& out, float value) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  // The short text is read back as a double instead of widening the float itself, which would turn
  // 0.1f into 0.10000000149011612 rather than 0.1.
  double widened = 0.0;
  std::from_chars(buf, res.ptr, widened);
  append_json_number(out, widened);
}

}  // namespace

std::string serialize_audio_peaks(const AudioPeaks& peaks) {
  std::string out = R"({"peaks":[)";
  for (size_t i = 0; i < peaks.peaks.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_float_json(out, peaks.peaks[i]);
  }
  out += R"(],"duration":)";
  append_json_number(out, peaks.duration);
  out.push_back('}');
  return out;
}

uint32_t peak_bins(std::optional<uint64_t> requested) {
  if (!requested) return DEFAULT_PEAK_BINS;
  // Clamped while still 64 bits wide: cut to 32 bits first, a request for 4294967296 would become
  // 0.
  return static_cast<uint32_t>(std::clamp<uint64_t>(*requested, MIN_PEAK_BINS, MAX_PEAK_BINS));
}

std::filesystem::path peaks_cache_path(const std::filesystem::path& wav) {
  // Works on a copy, as replace_extension changes its path in place: "a.wav" gives "a.peaks".
  return std::filesystem::path(wav).replace_extension(".peaks");
}

// `bins` must be at least 1, as the frame count is divided by it; peak_bins brings a request into
// range. A cache that fits answers without the recording being opened.
Result<AudioPeaks> compute_audio_peaks(const std::filesystem::path& wav, uint32_t bins) {
  const std::filesystem::path cache = peaks_cache_path(wav);
  if (auto cached = read_cache(cache, bins)) return std::move(*cached);

  const Fd fd = TRY(open_own_file(wav, "audio"));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Err(Error::last_os());
  const transcribe::WavHeader header = TRY(transcribe::read_wav_header(fd.get(), static_cast<uint64_t>(st.st_size)));

  // A header with zero channels or a zero rate counts as one, to keep the divisions below defined.
  const uint64_t channels = std::max<uint16_t>(header.channels, 1);
  const uint64_t rate = header.sample_rate == 0 ? 1 : header.sample_rate;
  const uint64_t total = header.data_size / header.container_bytes;
  // One frame is a sample from every channel. 176400 data bytes of 16-bit stereo at 44100 Hz are
  // 88200 samples, 44100 frames and 1 second.
  const uint64_t frames = total / channels;
  AudioPeaks out;
  out.duration = static_cast<double>(frames) / static_cast<double>(rate);
  const bool int16 = !header.is_float && header.bits == 16 && header.container_bytes == 2;
  // Other sample formats, and data without one whole frame, answer the duration with no bins, and
  // nothing is cached.
  if (!int16 || total < channels) return out;

  // Frames per bin, rounded down and at least 1. For 300 bins, 1000 frames give 3 per bin, and the
  // last 100 frames are left out; 200 frames give 1 per bin and only 200 bins.
  uint64_t per = frames >= bins ? frames / bins : 0;
  if (per == 0) per = 1;
  const uint64_t count = std::min<uint64_t>(bins, frames / per);
  out.peaks.reserve(static_cast<size_t>(count));

  SampleReader samples(fd.get(), total);
  for (uint64_t bin = 0; bin < count; ++bin) {
    uint32_t largest = 0;
    bool ran_out = false;
    // All channels go into the same bin, so the loudest of them decides it.
    for (uint64_t k = 0; k < per * channels; ++k) {
      int16_t s = 0;
      auto next = samples.next(s);
      if (next == SampleReader::Next::End) {
        ran_out = true;
        break;
      }
      // Skipped, not ended: a bin with no readable sample stays 0, and the row keeps its length.
      if (next == SampleReader::Next::Failed) continue;
      // -32768 counts as 32768: the bin reaches exactly 1.
      const uint32_t magnitude = s < 0 ? static_cast<uint32_t>(-static_cast<int32_t>(s)) : static_cast<uint32_t>(s);
      largest = std::max(largest, magnitude);
    }
    if (ran_out) {
      if (largest >= 1) out.peaks.push_back(static_cast<float>(largest) / 32768.0f);
      break;
    }
    out.peaks.push_back(static_cast<float>(largest) / 32768.0f);
  }

  write_cache(cache, out);
  return out;
}

}  // namespace orlavine::commands
