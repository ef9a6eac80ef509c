// The `orlavine-audio` scheme on the shell: the audio module's handler behind
// the shell's request and response.
#pragma once

#include "platform/shell.h"

namespace orlavine::app {

platform::SchemeResponse serve_audio(const platform::SchemeRequest& request);

}  // namespace orlavine::app
