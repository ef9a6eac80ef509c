/*
 * Joins fixed directives into one policy string, with two optional parts spliced in: a nonce for
 * scripts and a source for media.
 */
#include "platform/content_policy.h"

namespace orlavine::platform {

std::string content_security_policy(std::string_view audio_source, std::string_view script_nonce) {
  std::string script = "script-src 'self'";
  // No nonce, no nonce source at all; with abc the directive becomes script-src 'self'
  // 'nonce-abc'.
  if (!script_nonce.empty()) {
    script += " 'nonce-";
    script += script_nonce;
    script += "'";
  }
  std::string media = "media-src 'self' blob:";
  if (!audio_source.empty()) {
    media += " ";
    media += audio_source;
  }
  // Inline style attributes are presentation only; scripts stay file-only.
  return "default-src 'self'; " + script + "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; " +
         "font-src 'self' data:; " + media + "; connect-src 'self'; frame-src 'none'; child-src 'none'; " +
         "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

}  // namespace orlavine::platform
