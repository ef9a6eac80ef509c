// How the words index is written: pieces, each written once and never
// changed, and a log of what was added since (core/record_log.h).
//
// The index holds two kinds of facts. A record says that a meeting's
// transcript, under a stamp, held bytes of a hash (core/file_version.h); a
// signature gives the bits of the bytes of a hash (search/words_signature.h).
// Each fact is true for good, whatever was written after it, so pieces and
// the log need no order among them: a meeting's transcript is covered by a
// record of its current stamp and a signature of that record's hash, from
// wherever they come. A copy of the library needs only new records: the
// signatures, keyed by the bytes, still hold.
//
// A piece holds its signatures bit by bit (one slice per bit, one bit per
// signature), so a search reads only the few slices of its words' bits. Its
// header, its table (records and the hashes of its signatures) and the
// checks of its blocks of slices are checked whole when it is opened, each
// block when it is read: a piece cut short or changed is never believed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs.h"
#include "core/file_version.h"
#include "search/words_signature.h"

namespace orlavine::search {

struct WordsRecord {
  std::string id;       // the meeting
  FileVersion kept;       // its transcript's stamp and the hash of its bytes
  bool opaque = false;  // the transcript did not read or fold: it rules nothing out (no hash)
};

struct WordsSignature {
  ContentHash hash;  // of the transcript bytes it was made from
  Signature bits;
};

struct WordsFacts {
  std::vector<WordsRecord> records;
  std::vector<WordsSignature> signatures;
  bool empty() const { return records.empty() && signatures.empty(); }
};

// The longest meeting id a record holds: a file name's.
inline constexpr std::size_t WORDS_ID_LIMIT = 255;

// A piece's bytes.
std::string encode_words_piece(const WordsFacts& facts);

// A piece open for reading.
class WordsPiece {
 public:
  struct Record {
    std::string_view id;  // within the piece's table
    FileVersion kept;
    bool opaque = false;
  };

  // The piece at `path`, read through open_own_file (anything at the name
  // but the user's own regular file is set aside unread); none when it is
  // missing or is not a whole piece of this version.
  static std::optional<WordsPiece> open(const std::filesystem::path& path, std::string_view area);

  const std::vector<Record>& records() const { return records_; }
  const std::vector<ContentHash>& signature_hashes() const { return hashes_; }
  std::uint64_t file_size() const { return file_size_; }

  // For each of `bits`, its slice: bit `row % 8` of byte `row / 8` is the
  // bit of the row-th signature. None when a block does not read, or is not
  // what was written.
  std::optional<std::vector<std::string>> slices(const std::vector<std::uint32_t>& bits) const;
  // Every signature, in row order; none as for slices().
  std::optional<std::vector<Signature>> signatures() const;

 private:
  std::optional<std::string> block(std::size_t k) const;

  Fd fd_{-1};
  std::string head_;  // the table, then the blocks' hashes
  std::vector<Record> records_;
  std::vector<ContentHash> hashes_;
  std::uint64_t table_bytes_ = 0;
  std::uint64_t stride_ = 0;
  std::uint64_t slices_per_block_ = 0;
  std::uint64_t slices_at_ = 0;
  std::uint64_t file_size_ = 0;
};

// The log's records, each one fact.
std::string encode_log_fact(const WordsRecord& record);
std::string encode_log_fact(const WordsSignature& signature);
// The facts of a log's records; a record that is not one is passed over
// (the log checked each record's bytes: one that is not a fact is of no
// version this reads).
WordsFacts decode_log_facts(const std::vector<std::string>& records);

// The magic at the start of the log.
inline constexpr std::string_view WORDS_LOG_MAGIC = "ORLPALR2";

}  // namespace orlavine::search
