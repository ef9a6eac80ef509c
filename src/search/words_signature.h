// What the words index keeps of one transcript: the byte trigrams of its
// folded text (search/fold.h: fold_json), each hashed to one of a fixed number
// of bits. A keyword word occurs in an utterance's folded text only when each
// of its trigrams does, so a transcript one of whose bits is clear for every
// group holds no utterance that matches; a word under three bytes rules
// nothing out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/fold.h"

namespace orlavine::search {

inline constexpr unsigned SIGNATURE_BITS_LOG2 = 14;
inline constexpr std::size_t SIGNATURE_BITS = std::size_t{1} << SIGNATURE_BITS_LOG2;
inline constexpr std::size_t SIGNATURE_BYTES = SIGNATURE_BITS / 8;

struct Signature {
  std::array<std::uint64_t, SIGNATURE_BITS / 64> words{};

  bool test(std::uint32_t bit) const { return (words[bit / 64] >> (bit % 64)) & 1; }
  void set(std::uint32_t bit) { words[bit / 64] |= std::uint64_t{1} << (bit % 64); }
  bool operator==(const Signature&) const = default;
};

// The bits of a transcript's JSON bytes; none when they do not fold (bytes
// that are not UTF-8, an escape that does not decode): such a transcript can
// be ruled on by nothing.
std::optional<Signature> signature_of(std::string_view transcript_json, std::string& scratch);

// The bits each group needs, every one of them set for a transcript that may
// hold a match of the group. None when a group has no word of three bytes or
// more: it rules nothing out, and neither do the groups together. A group's
// bits may be fewer than its trigrams (a sample of a long one): checking fewer
// rules out less, never more.
using GroupBits = std::vector<std::vector<std::uint32_t>>;
std::optional<GroupBits> group_bits(const std::vector<KeywordGroup>& groups);

// Whether a transcript for which `set` tells each bit may hold a match of
// some group.
template <typename Set>
bool may_match(const GroupBits& groups, Set&& set) {
  for (const auto& group : groups) {
    bool all = true;
    for (std::uint32_t b : group) {
      if (!set(b)) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

// The signature as the index writes it (little-endian words) and back.
void append_signature(std::string& out, const Signature& signature);
Signature read_signature(std::string_view bytes);  // `bytes` holds SIGNATURE_BYTES

}  // namespace orlavine::search
