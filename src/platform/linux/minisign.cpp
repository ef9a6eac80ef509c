/*
 * Decodes a key text and a signature text into raw bytes, checks their shape, then runs two
 * Ed25519 checks with the same key. Both texts take the same path: file_text undoes an outer
 * Base64 layer if there is one, lines_of splits the result, and from_base64 decodes the lines that
 * carry bytes. Each failure returns at once, so the caller gets the trusted comment only after
 * both checks pass.
 */
#include "platform/linux/minisign.h"

#include <sodium.h>

#include <array>
#include <optional>
#include <vector>

namespace orlavine::platform {
namespace {

// Decoded bytes never outnumber the Base64 characters, so a buffer of the text's size is enough.
// With no end pointer given, libsodium fails on trailing characters it cannot decode instead of
// stopping there.
std::optional<std::string> from_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \r\n",
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// The file's text: as given when it has the untrusted comment line, else decoded from Base64.
std::optional<std::string> file_text(std::string_view given) {
  if (given.starts_with("untrusted comment:")) return std::string(given);
  return from_base64(given);
}

// A final newline yields one more, empty line: "a\nb\n" gives "a", "b" and "". The callers'
// minimum line counts include it.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

}  // namespace

Result<std::string> minisign_verify(std::string_view public_key, std::string_view signature, std::string_view data) {
  if (sodium_init() < 0) return Err(Error("libsodium could not start"));
  auto key_text = file_text(public_key);
  if (!key_text) return Err(Error("public key is not Base64"));
  auto key_lines = lines_of(*key_text);
  if (key_lines.size() < 2) return Err(Error("public key is not a minisign key"));
  auto key = from_base64(key_lines[1]);
  // Two bytes of algorithm, eight of key id, then the key: 2 + 8 + 32 = 42. The exact size is what
  // makes the reads at offset 10 below stay in bounds.
  if (!key || key->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || key->substr(0, 2) != "Ed") {
    return Err(Error("public key is not a minisign key"));
  }

  auto sig_text = file_text(signature);
  if (!sig_text) return Err(Error("signature is not Base64"));
  auto sig_lines = lines_of(*sig_text);
  if (sig_lines.size() < 4 || !sig_lines[2].starts_with("trusted comment: ")) {
    return Err(Error("signature is not a minisign signature"));
  }
  auto sig = from_base64(sig_lines[1]);
  auto global = from_base64(sig_lines[3]);
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES) {
    return Err(Error("signature is not a minisign signature"));
  }
  const std::string algorithm = sig->substr(0, 2);
  if (algorithm != "ED" && algorithm != "Ed") return Err(Error("unsupported signature algorithm"));
  // The id only gives a clearer error early; it proves nothing, the checks below decide.
  if (sig->substr(2, 8) != key->substr(2, 8)) return Err(Error("signature was made with another key"));

  const auto* pk = reinterpret_cast<const unsigned char*>(key->data() + 10);
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  std::string message(data);
  if (algorithm == "ED") {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    message.assign(reinterpret_cast<const char*>(hash.data()), hash.size());
  }
  if (crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                  pk) != 0) {
    return Err(Error("signature verification failed"));
  }
  std::string comment = sig_lines[2].substr(std::string_view("trusted comment: ").size());
  // Joins the 64 signature bytes, without their 10-byte prefix, to the comment, so a comment taken
  // from another signature fails.
  const std::string trusted = sig->substr(10) + comment;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(trusted.data()), trusted.size(), pk) != 0) {
    return Err(Error("trusted comment signature verification failed"));
  }
  return comment;
}

}  // namespace orlavine::platform
