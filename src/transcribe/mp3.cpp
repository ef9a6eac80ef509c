/*
 * Encodes 16 kHz mono samples with LAME and writes the bytes to disk. An encoder is created, fed
 * through add as often as needed and ended by finish; its output gathers in one string, which the
 * caller may empty in between. Files are written in two ways: a plain write that leaves a failed
 * file to its caller, and a writer that removes its file unless it was committed. Both share the
 * same write loop, and LAME's negative codes come back as named errors.
 */
#include "transcribe/mp3.h"

#include <fcntl.h>
#include <lame/lame.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "core/fs.h"

namespace orlavine::transcribe {
namespace {

constexpr int LAME_QUALITY = 6;
// The least room LAME asks for when it is flushed.
constexpr size_t FLUSH_BUFFER = 7200;

// Names of LAME's negative codes from its setting and initialisation calls.
std::string setting_code(int code) {
  switch (code) {
    case -1: return "Generic";
    case -10: return "NoMem";
    case -11: return "BadBRate";
    case -12: return "BadSampleFreq";
    case -13: return "InternalError";
    default: return fmt::format("Other({})", code);
  }
}

// Names of LAME's negative codes from its encode and flush calls.
std::string encode_code(int code) {
  // The same numbers mean other things here: -1 is a generic failure while setting up, but a short
  // buffer while encoding.
  switch (code) {
    case -1: return "BufferTooSmall";
    case -2: return "NoMem";
    case -3: return "InvalidState";
    case -4: return "PsychoAcoustic";
    default: return fmt::format("Other({})", code);
  }
}

// One write may take fewer bytes than asked, so it repeats from where the last one ended. A
// signal's interruption is retried; a write of 0 bytes becomes EIO, or the loop could spin
// forever.
Status write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Err(Error::last_os());
    }
    if (w == 0) return Err(Error::os(EIO));
    done += static_cast<size_t>(w);
  }
  return Ok();
}

Status write_mp3_file(const std::string& bytes, const std::filesystem::path& path) {
  // A failure here is ignored because opening the file then fails and reports it with the path.
  if (path.has_parent_path()) (void)create_private_dirs(path.parent_path());
  auto made = make_own_file(path, O_TRUNC, "transcrição");
  if (!made) return Err(std::move(made).error().context(fmt::format("criar {}", path.string())));
  const int fd = made->release();
  Status written = write_all(fd, bytes);
  // Closing can report a late write error; it counts only if the writes succeeded, so the first
  // error is the one returned.
  if (::close(fd) != 0 && written.ok()) return Err(Error::last_os());
  return written;
}

}  // namespace

// Rounds up to the next of four rates and stops at 64: 32000 gives 32, 32001 gives 40, 128000
// gives 64.
int lame_bitrate_kbps(uint32_t bitrate) {
  if (bitrate <= 32000) return 32;
  if (bitrate <= 40000) return 40;
  if (bitrate <= 48000) return 48;
  return 64;
}

void Mp3Encoder::Close::operator()(lame_global_struct* gf) const { lame_close(gf); }

Result<Mp3Encoder> Mp3Encoder::create(uint32_t bitrate, uint64_t expected_samples) {
  std::unique_ptr<lame_global_struct, Close> gf(lame_init());
  if (!gf) return Err("mp3lame: alocar builder");
  if (int rc = lame_set_num_channels(gf.get(), 1); rc < 0) return Err("mp3lame channels: " + setting_code(rc));
  if (int rc = lame_set_in_samplerate(gf.get(), 16000); rc < 0) {
    return Err("mp3lame sample_rate: " + setting_code(rc));
  }
  if (int rc = lame_set_brate(gf.get(), lame_bitrate_kbps(bitrate)); rc < 0) {
    return Err("mp3lame bitrate: " + setting_code(rc));
  }
  if (int rc = lame_set_quality(gf.get(), LAME_QUALITY); rc < 0) return Err("mp3lame quality: " + setting_code(rc));
  // Must follow the settings above, which LAME checks and applies here.
  if (int rc = lame_init_params(gf.get()); rc < 0) return Err("mp3lame build: " + setting_code(rc));
  Mp3Encoder encoder(std::move(gf));
  // Ten seconds at 32 kbit/s: 160000 * 32 / 128 = 40000 bytes, plus 7200.
  if (expected_samples > 0) {
    // Constant bit rate: the frames' bytes follow from the duration, plus the
    // encoder's delay and a frame of padding.
    const uint64_t bytes = expected_samples * static_cast<uint64_t>(lame_bitrate_kbps(bitrate)) / 128 + FLUSH_BUFFER;
    encoder.out_.reserve(static_cast<size_t>(bytes));
  }
  return encoder;
}

// A max_piece of 0 is raised to 1, since an empty piece would never shorten the span and the loop
// would not end.
Status Mp3Encoder::add(std::span<const int16_t> samples, size_t max_piece) {
  // LAME takes its sample count and buffer size as int, so no piece may come
  // near INT_MAX whatever the caller asks.
  const size_t piece_limit = std::max<size_t>(1, std::min<size_t>(max_piece, size_t{1} << 30));
  while (!samples.empty()) {
    const size_t n = std::min(samples.size(), piece_limit);
    // LAME's worst case, 1.25 bytes a sample plus 7200: a piece of 65536 samples gets 89120 bytes.
    buffer_.resize(n + (n + 3) / 4 + 7200);
    int rc = lame_encode_buffer(gf_.get(), samples.data(), nullptr, static_cast<int>(n),
                                reinterpret_cast<unsigned char*>(buffer_.data()), static_cast<int>(buffer_.size()));
    if (rc < 0) return Err("mp3lame encode: " + encode_code(rc));
    // The count may be 0 while LAME still holds samples back for a later frame.
    out_.append(buffer_.data(), static_cast<size_t>(rc));
    samples = samples.subspan(n);
  }
  return Ok();
}

Result<std::string> Mp3Encoder::finish() {
  buffer_.resize(FLUSH_BUFFER);
  int rc = lame_encode_flush(gf_.get(), reinterpret_cast<unsigned char*>(buffer_.data()),
                             static_cast<int>(buffer_.size()));
  if (rc < 0) return Err("mp3lame flush: " + encode_code(rc));
  out_.append(buffer_.data(), static_cast<size_t>(rc));
  return std::move(out_);
}

Result<std::string> encode_mp3_bytes(std::span<const int16_t> samples, uint32_t bitrate, size_t max_piece) {
  if (samples.empty()) return Err("PCM vazio — nada pra encodar");
  Mp3Encoder encoder = TRY(Mp3Encoder::create(bitrate, samples.size()));
  TRY(encoder.add(samples, max_piece));
  return encoder.finish();
}

// Encoding is complete before the file is opened, so a failed encode leaves an existing file
// untouched.
Status encode_mp3(std::span<const int16_t> samples, const std::filesystem::path& path, uint32_t bitrate) {
  return write_mp3_file(TRY(encode_mp3_bytes(samples, bitrate)), path);
}

Status create_chunk_folder(const std::filesystem::path& path) {
  if (!path.has_parent_path()) return Ok();
  return create_private_dirs(path.parent_path());
}

Status write_chunk_mp3(const std::string& bytes, const std::filesystem::path& path) {
  TRY(create_chunk_folder(path));
  Mp3FileWriter file = TRY_CTX(Mp3FileWriter::create(path), "encodar pedaço");
  TRY_CTX(file.write(bytes), "encodar pedaço");
  TRY_CTX(file.commit(), "encodar pedaço");
  return Ok();
}

Result<Mp3FileWriter> Mp3FileWriter::create(const std::filesystem::path& path) {
  auto made = make_own_file(path, O_TRUNC, "transcrição");
  if (!made) return Err(std::move(made).error().context(fmt::format("criar {}", path.string())));
  return Mp3FileWriter(path, made->release());
}

// The source is left with -1, or its destructor would close the descriptor and delete the file now
// owned here.
Mp3FileWriter::Mp3FileWriter(Mp3FileWriter&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

Mp3FileWriter::~Mp3FileWriter() {
  if (fd_ < 0) return;
  ::close(fd_);
  (void)remove_file(path_);
}

Status Mp3FileWriter::write(std::string_view bytes) { return write_all(fd_, bytes); }

Status Mp3FileWriter::commit() {
  // Given up before closing, so the destructor neither closes the descriptor again nor removes a
  // committed file.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) {
    // Read before the removal, which may overwrite errno.
    Error error = Error::last_os();
    (void)remove_file(path_);
    return Err(std::move(error));
  }
  return Ok();
}

Result<SpeechChunk> encode_chunk_mp3(SpeechChunk chunk, const std::filesystem::path& path) {
  const std::string bytes = TRY_CTX(encode_mp3_bytes(chunk.samples, CHUNK_BITRATE), "encodar pedaço");
  TRY(write_chunk_mp3(bytes, path));
  return chunk;
}

}  // namespace orlavine::transcribe
