/*
 * Hashes bytes in one call through content_hash, or in pieces through ContentHasher, which takes
 * updates in order and then one finish. Both ways cut the SHA-256 digest in first_half, so the
 * same bytes give the same hash however they were split. hex and from_hex carry a hash to text and
 * back.
 */
#include "core/content_hash.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>

namespace orlavine {

namespace {

constexpr char HEX[] = "0123456789abcdef";

// Capitals give -1, so from_hex accepts only the spelling that hex writes.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

ContentHash first_half(const unsigned char (&digest)[SHA256_DIGEST_LENGTH]) {
  ContentHash hash;
  std::copy_n(digest, hash.bytes.size(), hash.bytes.begin());
  return hash;
}

}  // namespace

std::string ContentHash::hex() const {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    text.push_back(HEX[b >> 4]);
    text.push_back(HEX[b & 15]);
  }
  return text;
}

std::optional<ContentHash> ContentHash::from_hex(std::string_view text) {
  ContentHash hash;
  // Checked before the loop, which reads two characters per byte without looking at the length
  // again.
  if (text.size() != hash.bytes.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < hash.bytes.size(); ++i) {
    const int high = hex_value(text[2 * i]);
    const int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "a7", high is 10 and low is 7: 160 | 7 = 167.
    hash.bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return hash;
}

ContentHash content_hash(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return first_half(digest);
}

struct ContentHasher::State {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

ContentHasher::ContentHasher() : state_(std::make_unique<State>()) {
  EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr);
}
// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares that type.
ContentHasher::~ContentHasher() = default;

void ContentHasher::update(std::string_view bytes) {
  EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size());
}

ContentHash ContentHasher::finish() {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->context.get(), digest, &length);
  return first_half(digest);
}

}  // namespace orlavine
