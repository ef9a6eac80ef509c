/*
 * Tells whether a file is still the version recorded earlier, and packs such versions into
 * fixed-size records. Stamps are compared first, which needs no reading; only equal sizes under
 * different stamps call for the file's bytes and their hash. The writer and the reader of a record
 * must keep the same field order and offsets, since nothing in the bytes names them.
 */
#include "core/file_version.h"

#include <xxhash.h>

#include <algorithm>
#include <cstdint>

namespace orlavine {
namespace {

// Lowest byte first whatever the machine's order: 0x0102 goes out as 02 01 and six zeros.
void put_u64(std::string& out, std::uint64_t v) {
  for (std::size_t i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The caller makes sure that eight bytes stand at `at`. The unsigned cast keeps a byte of 0x80 or
// more from sign-extending over the higher ones.
std::uint64_t get_u64(std::string_view in, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v |= std::uint64_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
  return v;
}

}  // namespace

VersionMatch match_version(const FileVersion& kept, const FileStamp& now) {
  if (kept.stamp == now) return VersionMatch::Same;
  return kept.stamp.size == now.size ? VersionMatch::ReadToTell : VersionMatch::Changed;
}

ContentHash version_hash(std::string_view bytes) {
  XXH128_canonical_t canonical;
  // The canonical form has one byte order on every machine, so stored hashes stay comparable.
  XXH128_canonicalFromHash(&canonical, XXH3_128bits(bytes.data(), bytes.size()));
  ContentHash hash;
  static_assert(sizeof canonical.digest == sizeof hash.bytes);
  std::copy_n(canonical.digest, hash.bytes.size(), hash.bytes.begin());
  return hash;
}

bool holds_version_bytes(const FileVersion& kept, std::string_view bytes) {
  // The size goes first, so bytes of another length are not hashed.
  return static_cast<std::int64_t>(bytes.size()) == kept.stamp.size && version_hash(bytes) == kept.hash;
}

void append_file_version(std::string& out, const FileVersion& kept) {
  put_u64(out, kept.stamp.device);
  put_u64(out, kept.stamp.inode);
  put_u64(out, static_cast<std::uint64_t>(kept.stamp.size));
  put_u64(out, static_cast<std::uint64_t>(kept.stamp.modified_ns));
  put_u64(out, static_cast<std::uint64_t>(kept.stamp.changed_ns));
  out.append(reinterpret_cast<const char*>(kept.hash.bytes.data()), kept.hash.bytes.size());
}

std::optional<FileVersion> read_file_version(std::string_view bytes) {
  if (bytes.size() < FILE_VERSION_SIZE) return std::nullopt;
  FileVersion kept;
  kept.stamp = FileStamp{get_u64(bytes, 0), get_u64(bytes, 8), static_cast<std::int64_t>(get_u64(bytes, 16)),
                         static_cast<std::int64_t>(get_u64(bytes, 24)), static_cast<std::int64_t>(get_u64(bytes, 32))};
  // The hash starts at 40, after five fields of eight bytes.
  std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 40, kept.hash.bytes.size(),
              kept.hash.bytes.begin());
  return kept;
}

}  // namespace orlavine
