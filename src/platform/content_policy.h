// The content-security policy every page of the app gets: only the app's own
// files, the audio scheme for media, no remote script, no frames, no plugins.
#pragma once

#include <string>
#include <string_view>

namespace orlavine::platform {

// `audio_source` is the CSP source of recordings ("orlavine-audio:"); a
// non-empty `script_nonce` also allows the inline script carrying it.
std::string content_security_policy(std::string_view audio_source, std::string_view script_nonce = {});

}  // namespace orlavine::platform
