#include "search/words_signature.h"

#include <algorithm>

namespace orlavine::search {
namespace {

std::uint32_t trigram_bit(unsigned char a, unsigned char b, unsigned char c) {
  const std::uint64_t t = a | (std::uint64_t{b} << 8) | (std::uint64_t{c} << 16);
  return static_cast<std::uint32_t>((t * 0x9E3779B97F4A7C15ull) >> (64 - SIGNATURE_BITS_LOG2));
}

// A group's bits past this many add little: a word that long is rare in what
// was not said, and a search reads a few bytes of the index for each bit.
constexpr std::size_t kBitsPerGroup = 64;

}  // namespace

std::optional<Signature> signature_of(std::string_view transcript_json, std::string& scratch) {
  if (!fold_json(transcript_json, scratch)) return std::nullopt;
  Signature sig;
  const auto* t = reinterpret_cast<const unsigned char*>(scratch.data());
  for (std::size_t i = 0; i + 3 <= scratch.size(); ++i) sig.set(trigram_bit(t[i], t[i + 1], t[i + 2]));
  return sig;
}

std::optional<GroupBits> group_bits(const std::vector<KeywordGroup>& groups) {
  GroupBits out;
  for (const KeywordGroup& group : groups) {
    std::vector<std::uint32_t> bits;
    for (const std::string& word : group) {
      const auto* w = reinterpret_cast<const unsigned char*>(word.data());
      for (std::size_t i = 0; i + 3 <= word.size(); ++i) bits.push_back(trigram_bit(w[i], w[i + 1], w[i + 2]));
    }
    if (bits.empty()) return std::nullopt;
    std::sort(bits.begin(), bits.end());
    bits.erase(std::unique(bits.begin(), bits.end()), bits.end());
    if (bits.size() > kBitsPerGroup) {
      // Every n-th of them: spread over the whole range of bits.
      std::vector<std::uint32_t> sample;
      for (std::size_t i = 0; i < kBitsPerGroup; ++i) sample.push_back(bits[i * bits.size() / kBitsPerGroup]);
      bits = std::move(sample);
    }
    out.push_back(std::move(bits));
  }
  return out;
}

void append_signature(std::string& out, const Signature& signature) {
  for (std::uint64_t w : signature.words) {
    for (std::size_t i = 0; i < 8; ++i) out.push_back(static_cast<char>((w >> (8 * i)) & 0xFF));
  }
}

Signature read_signature(std::string_view bytes) {
  Signature sig;
  for (std::size_t k = 0; k < sig.words.size(); ++k) {
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < 8; ++i) w |= std::uint64_t{static_cast<unsigned char>(bytes[k * 8 + i])} << (8 * i);
    sig.words[k] = w;
  }
  return sig;
}

}  // namespace orlavine::search
