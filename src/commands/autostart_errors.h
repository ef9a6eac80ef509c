// What the settings page says when the start at login could not be read or
// changed: a sentence in the interface language that names the folder the
// login entries live in, with what to do; the system's words and the file's
// path go to the log.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace orlavine::commands {

enum class AutostartStep { Read, TurnOn, TurnOff };

// The sentence for a failure of `step`. `folder` is the folder of the login
// entries (empty when the session names no configuration folder).
std::string autostart_error_text(const Error& error, AutostartStep step, std::string_view folder);

}  // namespace orlavine::commands
