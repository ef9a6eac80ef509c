// Verifies a minisign signature with libsodium: the key id, the Ed25519
// signature of the file (prehashed with BLAKE2b-512 in the "ED" form, the
// file itself in the legacy "Ed" form) and the global signature over the
// signature and its trusted comment.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace orlavine::platform {

// `public_key` and `signature` are the text of the minisign files, or Base64 of
// that whole text (the form update manifests and settings carry). Answers the
// signature's trusted comment, which the key has signed along with the file.
Result<std::string> minisign_verify(std::string_view public_key, std::string_view signature, std::string_view data);

}  // namespace orlavine::platform
