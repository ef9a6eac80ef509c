/*
 * Reads, extends and replaces a file made of a magic prefix and framed records. Reading checks the
 * frames in order and stops at the first that fails, which gives the offset where good data ends.
 * Appending reads the log first to learn that offset, writes the new frames there, cuts the file
 * after them and flushes it.
 */
#include "core/record_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/content_hash.h"
#include "core/fs.h"

namespace orlavine {
namespace {

// Each record: its length (four bytes, little-endian), the content hash of
// that length and the record's bytes, then the bytes.
constexpr std::size_t kFrame = 4 + 16;

// The caller must have checked that four bytes remain at `at`. Bytes 05 01 00 00 give 5 + 256 =
// 261.
std::uint32_t length_at(std::string_view bytes, std::size_t at) {
  std::uint32_t n = 0;
  for (std::size_t i = 0; i < 4; ++i) n |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  return n;
}

// Hashing the length too means a damaged length fails the check, not only damaged bytes.
ContentHash frame_hash(std::string_view length, std::string_view record) {
  ContentHasher hasher;
  hasher.update(length);
  hasher.update(record);
  return hasher.finish();
}

std::string framed(std::string_view record) {
  std::string out(4, '\0');
  const auto n = static_cast<std::uint32_t>(record.size());
  for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  const ContentHash hash = frame_hash(out, record);
  out.append(reinterpret_cast<const char*>(hash.bytes.data()), hash.bytes.size());
  out.append(record);
  return out;
}

// The records of a log's bytes, which start with `magic`.
RecordLog parse(std::string_view bytes, std::string_view magic) {
  RecordLog log;
  std::size_t at = magic.size();
  // The subtraction cannot wrap: the caller has checked that the magic is there, and `at` only
  // moves past frames that fit.
  while (bytes.size() - at >= kFrame) {
    const std::uint32_t n = length_at(bytes, at);
    // With 50 bytes and `at` at 8, 50 - 8 - 20 leaves room for 22, so a length of 23 ends the
    // reading.
    if (n > bytes.size() - at - kFrame) break;
    const std::string_view record = bytes.substr(at + kFrame, n);
    const ContentHash hash = frame_hash(bytes.substr(at, 4), record);
    if (std::string_view(reinterpret_cast<const char*>(hash.bytes.data()), hash.bytes.size()) !=
        bytes.substr(at + 4, 16)) {
      break;
    }
    log.records.emplace_back(record);
    at += kFrame + n;
  }
  log.whole_bytes = at;
  log.cut = at != bytes.size();
  return log;
}

Status write_all_at(int fd, std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    // pwrite may take only part of the bytes, so the loop goes on from where it stopped.
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(Error::last_os());
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return Ok();
}

}  // namespace

std::optional<RecordLog> read_record_log(const std::filesystem::path& path, std::string_view magic,
                                         std::size_t limit, std::string_view area) {
  auto fd = open_own_file(path, area);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::nullopt;
  auto bytes = read_all_from(fd->get(), static_cast<std::size_t>(st.st_size), limit);
  if (!bytes || !*bytes || !std::string_view(**bytes).starts_with(magic)) return std::nullopt;
  return parse(**bytes, magic);
}

Result<std::size_t> append_record_log(const std::filesystem::path& path, std::string_view magic,
                                      const std::vector<std::string>& records, std::string_view area) {
  std::uint64_t end = 0;
  std::string out;
  // When no log can be read, `end` stays 0: the magic is written first and the truncation below
  // drops whatever the file held.
  if (const auto log = read_record_log(path, magic, OWN_FILE_LIMIT, area)) {
    end = log->whole_bytes;
  } else {
    out.assign(magic);
  }
  for (const std::string& record : records) out += framed(record);
  write_step(path);
  Fd fd = TRY(make_own_file(path, 0, area));
  TRY(write_all_at(fd.get(), out, end));
  // What followed the whole records is gone, so it is never read as theirs.
  if (::ftruncate(fd.get(), static_cast<off_t>(end + out.size())) != 0) return Err(Error::last_os());
  if (::fdatasync(fd.get()) != 0) return Err(Error::last_os());
  // Closed by hand so that an error from close reaches the caller.
  if (fd.close() != 0) return Err(Error::last_os());
  return out.size();
}

Result<std::size_t> write_record_log(const std::filesystem::path& path, std::string_view magic,
                                     const std::vector<std::string>& records) {
  std::string out(magic);
  for (const std::string& record : records) out += framed(record);
  TRY(write_atomic(path, out));
  return out.size();
}

}  // namespace orlavine
