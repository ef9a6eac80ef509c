// What a command body hands back to the dispatcher.
#pragma once

#include <string>

#include "core/error.h"

namespace orlavine::commands {

// The reply's compact JSON text, or the error whose short text is the reply's
// error text. Bodies build the JSON text themselves so that records keep the
// key order the interface reads them in.
using CommandResult = Result<std::string>;

}  // namespace orlavine::commands
