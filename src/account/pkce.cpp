/*
 * Produces the random texts and the SHA-256 challenge for PKCE, both written as base64url without
 * "=" padding so they fit in a URL unescaped. Random bytes and digests go through the same
 * encoder, and a failure of the random source is returned as an error, never replaced by weaker
 * data.
 */
#include "account/pkce.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <climits>
#include <vector>

namespace orlavine::account {

std::string base64url(std::span<const unsigned char> bytes) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // The exact length, rounded up: 32 bytes give (128 + 2) / 3 = 43 characters, 16 bytes give 22.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes left over become two or three characters, with the missing low bits zero: the
  // single byte 0xFF gives the indices 63 and 48, "_w".
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const unsigned v = unsigned{bytes[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    const unsigned v = (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

Result<std::string> random_base64url(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  // The size test must come first, as RAND_bytes takes an int and the cast could otherwise change
  // the count.
  if (count > static_cast<std::size_t>(INT_MAX) || RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
    std::array<char, 256> reason{};
    ERR_error_string_n(ERR_get_error(), reason.data(), reason.size());
    return Err(Error(reason.data()).context("gerador aleatório do sistema indisponível"));
  }
  return base64url(bytes);
}

std::string s256_challenge(std::string_view code_verifier) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  // The hash covers the verifier's characters as sent, not the random bytes they encode.
  SHA256(reinterpret_cast<const unsigned char*>(code_verifier.data()), code_verifier.size(), digest.data());
  return base64url(digest);
}

}  // namespace orlavine::account
