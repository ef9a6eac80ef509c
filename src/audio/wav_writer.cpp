/*
 * Writes 16-bit PCM to a WAV file that stays readable while it grows. Samples collect in a memory
 * buffer; a full buffer is written after the bytes already on disk, and then the two size fields
 * in the header are rewritten. Data goes before sizes, so the header doesn't claim bytes that were
 * not yet written. An open descriptor marks a live writer: finalize and moves set it to -1, after
 * which writes are refused.
 */
#include "audio/wav_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include "core/fs.h"

namespace orlavine::audio {
namespace {

constexpr uint64_t HEADER_BYTES = 44;
// The data chunk's size is a 32-bit field.
constexpr uint64_t MAX_DATA_BYTES = 0xFFFFFFFFull - (HEADER_BYTES - 8);
constexpr double FLUSH_SECONDS = 2.0;

void put_u16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}
void put_u32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// pwrite may take fewer bytes than asked, so the loop advances by what it took and retries when a
// signal interrupts. Explicit offsets let header and data writes mix without moving a file
// position.
Status write_all_at(int fd, const uint8_t* data, size_t size, uint64_t offset) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(Error::last_os());
    }
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return Ok();
}

std::array<uint8_t, HEADER_BYTES> header(const WavFormat& format, uint32_t data_bytes) {
  std::array<uint8_t, HEADER_BYTES> h{};
  const uint16_t block_align = static_cast<uint16_t>(format.channels * 2);
  std::copy_n("RIFF", 4, h.begin());
  // The RIFF size leaves out its own 8 leading bytes: an empty recording says 36, one of 192000
  // data bytes says 192036.
  put_u32(&h[4], static_cast<uint32_t>(HEADER_BYTES - 8 + data_bytes));
  std::copy_n("WAVEfmt ", 8, h.begin() + 8);
  put_u32(&h[16], 16);
  put_u16(&h[20], 1);  // PCM
  put_u16(&h[22], format.channels);
  put_u32(&h[24], format.sample_rate);
  put_u32(&h[28], format.sample_rate * block_align);
  put_u16(&h[32], block_align);
  put_u16(&h[34], 16);
  std::copy_n("data", 4, h.begin() + 36);
  put_u32(&h[40], data_bytes);
  return h;
}

}  // namespace

WavWriter::WavWriter(int fd, WavFormat format) : fd_(fd), format_(format) {
  uint64_t per_second = uint64_t{format.sample_rate} * (format.channels == 0 ? 1 : format.channels);
  // Counted over all channels: 48000 Hz mono gives 96000 samples, a buffer of 192000 bytes. It is
  // kept at 1 or more so the buffer can always reach its limit.
  flush_every_ = static_cast<uint64_t>(static_cast<double>(per_second) * FLUSH_SECONDS);
  if (flush_every_ == 0) flush_every_ = 1;
  buffer_.reserve(static_cast<size_t>(flush_every_ * 2));
}

Result<WavWriter> WavWriter::create(const std::filesystem::path& path, WavFormat format) {
  if (format.channels == 0 || format.sample_rate == 0) return Err("formato WAV inválido");
  const int fd = TRY(make_own_file(path, O_TRUNC, "audio")).release();
  auto h = header(format, 0);
  if (auto st = write_all_at(fd, h.data(), h.size(), 0); !st) {
    // A file without even its header (a full disk) is no recording: nothing is left behind.
    ::close(fd);
    (void)remove_file(path);
    return Err(std::move(st).error());
  }
  return WavWriter(fd, format);
}

// The source is left with -1, so its destructor neither flushes nor closes the descriptor now
// owned here.
WavWriter::WavWriter(WavWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      format_(other.format_),
      samples_(other.samples_),
      flushed_bytes_(other.flushed_bytes_),
      flush_every_(other.flush_every_),
      buffer_(std::move(other.buffer_)) {}

WavWriter& WavWriter::operator=(WavWriter&& other) noexcept {
  if (this != &other) {
    // The recording held so far is finished first; otherwise its buffered samples and its
    // descriptor would be lost.
    if (fd_ >= 0) (void)finalize();
    fd_ = std::exchange(other.fd_, -1);
    format_ = other.format_;
    samples_ = other.samples_;
    flushed_bytes_ = other.flushed_bytes_;
    flush_every_ = other.flush_every_;
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

WavWriter::~WavWriter() {
  if (fd_ >= 0) (void)finalize();
}

Status WavWriter::write_sample(int16_t sample) {
  if (fd_ < 0) return Err("arquivo WAV já finalizado");
  // Counts buffered bytes as well and runs before anything is added, so a refused sample leaves
  // the counters as they were and the sizes fit their 32-bit fields.
  if (flushed_bytes_ + buffer_.size() + 2 > MAX_DATA_BYTES) return Err("arquivo WAV excede 4 GiB");
  auto u = static_cast<uint16_t>(sample);
  // Low byte first, as WAV requires, whatever the machine's own order.
  buffer_.push_back(static_cast<uint8_t>(u));
  buffer_.push_back(static_cast<uint8_t>(u >> 8));
  ++samples_;
  if (buffer_.size() >= flush_every_ * 2) return flush();
  return Ok();
}

Status WavWriter::flush() {
  if (fd_ < 0) return Err("arquivo WAV já finalizado");
  if (!buffer_.empty()) {
    Status written = write_all_at(fd_, buffer_.data(), buffer_.size(), HEADER_BYTES + flushed_bytes_);
    if (!written) {
      // Dropped rather than kept: a disk that stays full would otherwise make the
      // buffer grow without bound and every later sample retry the write. The
      // header still covers only what surely reached the file.
      samples_ -= buffer_.size() / 2;
      buffer_.clear();
      // What part of the flush did land goes again, so the file ends where its
      // header says (and a full disk gets that room back).
      (void)::ftruncate(fd_, static_cast<off_t>(HEADER_BYTES + flushed_bytes_));
      return written;
    }
    flushed_bytes_ += buffer_.size();
    buffer_.clear();
  }
  // Runs with an empty buffer too, so a flush or finalize without new samples still puts the
  // current sizes in the header.
  return patch_sizes();
}

Status WavWriter::patch_sizes() {
  auto h = header(format_, static_cast<uint32_t>(flushed_bytes_));
  TRY(write_all_at(fd_, &h[4], 4, 4));
  return write_all_at(fd_, &h[40], 4, 40);
}

Status WavWriter::finalize() {
  if (fd_ < 0) return Err("arquivo WAV já finalizado");
  // The descriptor is closed even when this flush fails, and the flush's error is reported ahead
  // of one from close, being the earlier cause.
  Status flushed = flush();
  int rc = ::close(fd_);
  // Saved at once, before another call can change errno.
  int close_errno = errno;
  fd_ = -1;
  if (!flushed) return flushed;
  if (rc != 0) return Err(Error::os(close_errno));
  return Ok();
}

}  // namespace orlavine::audio
