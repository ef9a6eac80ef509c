/*
 * Turns facts about meetings, their records and word signatures, into the bytes of a piece and
 * reads them back, and does the same for the single facts kept in a log. A piece stores its
 * signatures turned on their side: one slice per signature bit, holding that bit of every
 * signature, so that testing a bit reads one short run of bytes. Opening a piece checks its
 * header, table and block hashes at once but no slices; these are read later through the
 * descriptor the piece keeps, and each block is checked against its own hash then. Whatever fails
 * a check comes back as nullopt or, in a log, is skipped.
 */
#include "search/words_pieces.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

namespace orlavine::search {
namespace {

namespace fs = std::filesystem;

// Bumped whenever what a piece holds, or how its bits are worked out, changes.
constexpr std::string_view kPieceMagic = "ORLPALP2";
// Magic, bits, records, signatures, slices per block, table bytes, then the
// hash of those 32 bytes, the table and the blocks' hashes.
constexpr std::size_t kHeaderSize = 48;
constexpr std::size_t kHashSize = 16;
// Far more than the table of any piece the index writes.
constexpr std::uint64_t kTableLimit = std::uint64_t{64} << 20;
// Caps a stride at 128 KiB (2^20 / 8), which keeps the size sums in open far from overflow.
constexpr std::uint64_t kSignatureLimit = std::uint64_t{1} << 20;
// A search reads a block for each bit it looks at: about a page.
constexpr std::uint64_t kBlockBytes = 4096;

enum Flags : std::uint8_t { kOpaque = 1 };
// These letters are written to disk, so changing one makes decode_log_facts skip the facts already
// in a log.
enum LogKind : char { kLogRecord = 'R', kLogSignature = 'S' };

template <typename T>
void put_le(std::string& out, T v) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
template <typename T>
T get_le(std::string_view in, std::size_t at) {
  T v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= T{static_cast<unsigned char>(in[at + i])} << (8 * i);
  return v;
}

// A view into the hash itself, valid only as long as that hash is.
std::string_view hash_bytes(const ContentHash& hash) {
  return {reinterpret_cast<const char*>(hash.bytes.data()), hash.bytes.size()};
}
ContentHash hash_at(std::string_view in, std::size_t at) {
  ContentHash hash;
  std::copy_n(reinterpret_cast<const std::uint8_t*>(in.data()) + at, hash.bytes.size(), hash.bytes.begin());
  return hash;
}

// Bytes in one slice, a bit per signature rounded up: 9 signatures take 2 bytes.
std::uint64_t stride_of(std::uint64_t signatures) { return (signatures + 7) / 8; }
// With 512 signatures the stride is 64 and a block holds 64 slices. The lower bound of 1 matters
// once a slice is longer than a block; zero stands for a piece without signatures and avoids the
// division.
std::uint64_t slices_per_block(std::uint64_t stride) {
  return stride == 0 ? 0 : std::clamp<std::uint64_t>(kBlockBytes / stride, 1, SIGNATURE_BITS);
}
// Rounds up, so the last block may hold fewer slices than the others.
std::uint64_t blocks_of(std::uint64_t per_block) {
  return per_block == 0 ? 0 : (SIGNATURE_BITS + per_block - 1) / per_block;
}

// The id's length goes into one byte, so an id must be 1 to 255 bytes long; read_record refuses a
// length of 0.
void append_record(std::string& out, const WordsRecord& r) {
  out.push_back(static_cast<char>(r.opaque ? kOpaque : 0));
  out.push_back(static_cast<char>(r.id.size()));
  out += r.id;
  append_file_version(out, r.kept);
}

// A record at `at` of `bytes`, moved past it; none when it is not one.
std::optional<WordsPiece::Record> read_record(std::string_view bytes, std::size_t& at) {
  if (bytes.size() - at < 2) return std::nullopt;
  const auto flags = static_cast<std::uint8_t>(bytes[at]);
  const std::size_t length = static_cast<unsigned char>(bytes[at + 1]);
  // Unknown flag bits are refused, and the length is tested before any field is cut out. On
  // failure `at` stays where it was.
  if ((flags & ~kOpaque) != 0 || length == 0 || bytes.size() - at - 2 < length + FILE_VERSION_SIZE) {
    return std::nullopt;
  }
  WordsPiece::Record r;
  r.id = bytes.substr(at + 2, length);
  r.kept = *read_file_version(bytes.substr(at + 2 + length));
  r.opaque = (flags & kOpaque) != 0;
  at += 2 + length + FILE_VERSION_SIZE;
  return r;
}

// pread may return less than asked, so it goes on until `size` bytes are there; the end of the
// file before that counts as failure. It takes its own offset, so reads share no file position.
std::optional<std::string> read_at(int fd, std::uint64_t offset, std::size_t size) {
  std::string out(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, out.data() + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return out;
}

}  // namespace

std::string encode_words_piece(const WordsFacts& facts) {
  const std::uint64_t n = facts.signatures.size();
  const std::uint64_t stride = stride_of(n);
  const std::uint64_t per_block = slices_per_block(stride);
  const std::uint64_t blocks = blocks_of(per_block);

  std::string table;
  for (const WordsRecord& r : facts.records) append_record(table, r);
  for (const WordsSignature& s : facts.signatures) table += hash_bytes(s.hash);

  // Turns rows into columns. With a stride of 2, bit 5 of signature 10 lands in byte 5 * 2 + 10 /
  // 8 = 11, under mask 1 << 2.
  std::string slices(SIGNATURE_BITS * stride, '\0');
  for (std::uint64_t row = 0; row < n; ++row) {
    const auto mask = static_cast<char>(1u << (row % 8));
    const auto& words = facts.signatures[row].bits.words;
    for (std::size_t k = 0; k < words.size(); ++k) {
      // Each step clears the lowest set bit, so the loop runs once per set bit rather than 64
      // times.
      for (std::uint64_t w = words[k]; w != 0; w &= w - 1) {
        const std::uint64_t bit = k * 64 + static_cast<std::uint64_t>(__builtin_ctzll(w));
        slices[bit * stride + row / 8] |= mask;
      }
    }
  }
  std::string block_hashes;
  for (std::uint64_t k = 0; k < blocks; ++k) {
    const std::uint64_t first = k * per_block;
    const std::uint64_t count = std::min(per_block, SIGNATURE_BITS - first);
    block_hashes += hash_bytes(content_hash(std::string_view(slices).substr(first * stride, count * stride)));
  }

  std::string out(kPieceMagic);
  put_le<std::uint32_t>(out, SIGNATURE_BITS_LOG2);
  put_le<std::uint32_t>(out, static_cast<std::uint32_t>(facts.records.size()));
  put_le<std::uint32_t>(out, static_cast<std::uint32_t>(n));
  put_le<std::uint32_t>(out, static_cast<std::uint32_t>(per_block));
  put_le<std::uint64_t>(out, table.size());
  ContentHasher hasher;
  // At this point `out` holds just the first 32 bytes, which is what open hashes; the digest has
  // to be appended after this.
  hasher.update(out);
  hasher.update(table);
  hasher.update(block_hashes);
  out += hash_bytes(hasher.finish());
  out += table;
  out += block_hashes;
  out += slices;
  return out;
}

std::optional<WordsPiece> WordsPiece::open(const fs::path& path, std::string_view area) {
  auto fd = open_own_file(path, area);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::nullopt;
  const auto header = read_at(fd->get(), 0, kHeaderSize);
  if (!header || std::string_view(*header).substr(0, 8) != kPieceMagic ||
      get_le<std::uint32_t>(*header, 8) != SIGNATURE_BITS_LOG2) {
    return std::nullopt;
  }
  const std::uint64_t records = get_le<std::uint32_t>(*header, 12);
  const std::uint64_t n = get_le<std::uint32_t>(*header, 16);
  const std::uint64_t per_block = get_le<std::uint32_t>(*header, 20);
  const std::uint64_t table_bytes = get_le<std::uint64_t>(*header, 24);
  const std::uint64_t stride = stride_of(n);
  // Tested before the sizes below are worked out and memory is taken for them. The slices per
  // block must be what the signature count gives, as the encoder derives it the same way.
  if (n > kSignatureLimit || table_bytes > kTableLimit || per_block != slices_per_block(stride) ||
      table_bytes < n * kHashSize) {
    return std::nullopt;
  }
  const std::uint64_t head_at = kHeaderSize + table_bytes + blocks_of(per_block) * kHashSize;
  // The size must match exactly, so a file cut short or with bytes added is refused before its
  // table is read.
  if (static_cast<std::uint64_t>(st.st_size) != head_at + SIGNATURE_BITS * stride) return std::nullopt;
  auto head = read_at(fd->get(), kHeaderSize, head_at - kHeaderSize);
  if (!head) return std::nullopt;
  ContentHasher hasher;
  hasher.update(std::string_view(*header).substr(0, 32));
  hasher.update(*head);
  // Covers the table and the block hashes but not the slices, so damage in a slice shows only when
  // block reads it.
  if (hasher.finish() != hash_at(*header, 32)) return std::nullopt;

  WordsPiece piece;
  piece.head_ = std::move(*head);
  const std::string_view table = std::string_view(piece.head_).substr(0, table_bytes - n * kHashSize);
  std::size_t at = 0;
  piece.records_.reserve(records);
  for (std::uint64_t i = 0; i < records; ++i) {
    auto r = read_record(table, at);
    if (!r) return std::nullopt;
    piece.records_.push_back(*r);
  }
  // The records must end exactly where the signature hashes begin.
  if (at != table.size()) return std::nullopt;
  piece.hashes_.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) piece.hashes_.push_back(hash_at(piece.head_, table.size() + i * kHashSize));
  piece.fd_ = std::move(fd).value();
  piece.table_bytes_ = table_bytes;
  piece.stride_ = stride;
  piece.slices_per_block_ = per_block;
  piece.slices_at_ = head_at;
  piece.file_size_ = static_cast<std::uint64_t>(st.st_size);
  return piece;
}

// `k` must be below the number of blocks, and the piece must have signatures.
std::optional<std::string> WordsPiece::block(std::size_t k) const {
  const std::uint64_t first = k * slices_per_block_;
  const std::uint64_t count = std::min(slices_per_block_, SIGNATURE_BITS - first);
  auto bytes = read_at(fd_.get(), slices_at_ + first * stride_, count * stride_);
  if (!bytes || content_hash(*bytes) != hash_at(head_, table_bytes_ + k * kHashSize)) return std::nullopt;
  return bytes;
}

// Gives one slice per entry of `bits`, in the same order, or nothing if any block fails. Without
// signatures the slices are empty strings.
std::optional<std::vector<std::string>> WordsPiece::slices(const std::vector<std::uint32_t>& bits) const {
  std::vector<std::string> out;
  if (stride_ == 0) {
    out.resize(bits.size());
    return out;
  }
  // Bits that fall in the same block share one read and one hash check.
  std::map<std::size_t, std::string> blocks;
  for (std::uint32_t b : bits) {
    const std::size_t k = b / slices_per_block_;
    auto at = blocks.find(k);
    if (at == blocks.end()) {
      auto bytes = block(k);
      if (!bytes) return std::nullopt;
      at = blocks.emplace(k, std::move(*bytes)).first;
    }
    // With 64 slices per block and a stride of 64, bit 130 is slice 2 of block 2, at byte 128 of
    // it.
    out.push_back(at->second.substr((b - k * slices_per_block_) * stride_, stride_));
  }
  return out;
}

// Undoes the turning done by encode_words_piece, reading every block; row i belongs to the i-th
// hash.
std::optional<std::vector<Signature>> WordsPiece::signatures() const {
  std::vector<Signature> out(hashes_.size());
  if (stride_ == 0) return out;
  for (std::size_t k = 0; k < blocks_of(slices_per_block_); ++k) {
    const auto bytes = block(k);
    if (!bytes) return std::nullopt;
    const std::uint64_t first = k * slices_per_block_;
    for (std::uint64_t s = 0; first + s < SIGNATURE_BITS && s * stride_ < bytes->size(); ++s) {
      const auto bit = static_cast<std::uint32_t>(first + s);
      for (std::uint64_t byte = 0; byte < stride_; ++byte) {
        for (auto v = static_cast<unsigned char>((*bytes)[s * stride_ + byte]); v != 0; v &= v - 1) {
          const std::uint64_t row = byte * 8 + static_cast<std::uint64_t>(__builtin_ctz(v));
          // The last byte of a slice may have spare bits: 9 signatures leave 7 in a stride of 2,
          // which belong to no row.
          if (row < out.size()) out[row].set(bit);
        }
      }
    }
  }
  return out;
}

std::string encode_log_fact(const WordsRecord& record) {
  std::string out(1, kLogRecord);
  append_record(out, record);
  return out;
}

std::string encode_log_fact(const WordsSignature& signature) {
  std::string out(1, kLogSignature);
  out += hash_bytes(signature.hash);
  append_signature(out, signature.bits);
  return out;
}

// Keeps the order of the log within each kind and drops an entry that is empty, of an unknown kind
// or of the wrong length, without giving up the rest.
WordsFacts decode_log_facts(const std::vector<std::string>& records) {
  WordsFacts facts;
  for (const std::string& bytes : records) {
    if (bytes.empty()) continue;
    if (bytes[0] == kLogRecord) {
      std::size_t at = 1;
      const auto r = read_record(bytes, at);
      // A record must use up the whole entry; bytes left over mean it is not one.
      if (r && at == bytes.size()) facts.records.push_back(WordsRecord{std::string(r->id), r->kept, r->opaque});
    } else if (bytes[0] == kLogSignature && bytes.size() == 1 + kHashSize + SIGNATURE_BYTES) {
      facts.signatures.push_back(
          WordsSignature{hash_at(bytes, 1), read_signature(std::string_view(bytes).substr(1 + kHashSize))});
    }
  }
  return facts;
}

}  // namespace orlavine::search
