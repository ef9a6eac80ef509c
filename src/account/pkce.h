// Proof keys for the browser sign-in (RFC 7636, method S256).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace orlavine::account {

// URL-safe base64 (RFC 4648 section 5) without "=" fill characters.
std::string base64url(std::span<const unsigned char> bytes);

// `count` bytes from the operating system's cryptographic random source,
// encoded with base64url. Fails only when that source cannot deliver.
Result<std::string> random_base64url(std::size_t count);

// base64url of the SHA-256 digest of the verifier's characters: 43 characters.
std::string s256_challenge(std::string_view code_verifier);

}  // namespace orlavine::account
