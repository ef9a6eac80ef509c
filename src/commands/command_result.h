// What a command body hands back to the dispatcher.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace orlavine::commands {

// The reply's compact JSON text, or the error whose short text is the reply's
// error text. Bodies build the JSON text themselves so that records keep the
// key order the interface reads them in.
using CommandResult = Result<std::string>;

// The reply to a save whose base is no longer what is stored: nothing was
// written, and the part as it now stands comes back under `key`.
inline std::string conflict_reply(std::string_view key, std::string_view current_json) {
  std::string out = R"({"conflict":true,)";
  append_json_string(out, key);
  out += ':';
  out += current_json;
  out += '}';
  return out;
}

}  // namespace orlavine::commands
