// Reading a command's arguments from its argument object, by the command's
// table entry. The body gets values already checked; a call whose arguments
// don't fit never reaches it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/command_table.h"
#include "core/error.h"
#include "core/json.h"
#include "session/transcript.h"

namespace orlavine::commands {

using TextMap = std::map<std::string, std::string>;

// One command's arguments, in the table's order. Asking for a key the table
// does not list, or as another type, is a programming error (std::logic_error).
class Args {
 public:
  using Value = std::variant<std::monostate, std::string, bool, std::uint64_t, TextMap, std::vector<session::Segment>,
                             std::vector<std::string>>;

  Args(const CommandDef& def, std::vector<Value> values) : def_(&def), values_(std::move(values)) {}

  const std::string& text(std::string_view key) const;  // String and Names
  std::optional<std::string> optional_text(std::string_view key) const;
  bool flag(std::string_view key) const;
  std::optional<bool> optional_flag(std::string_view key) const;
  std::uint64_t integer(std::string_view key) const;
  std::optional<std::uint64_t> optional_integer(std::string_view key) const;
  const TextMap& text_map(std::string_view key) const;
  const std::vector<std::string>& texts(std::string_view key) const;
  const std::vector<session::Segment>& segments(std::string_view key) const;
  std::optional<std::vector<session::Segment>> optional_segments(std::string_view key) const;

  // Set when the program is ending: a body that waits (for the service, for a
  // transcription) hands it down and gives up, so quitting never waits for it.
  const std::stop_token& stop() const { return stop_; }
  void set_stop(std::stop_token stop) { stop_ = std::move(stop); }

 private:
  const Value& at(std::string_view key, ArgType type) const;
  const CommandDef* def_;
  std::vector<Value> values_;
  std::stop_token stop_;
};

// Reads every argument of `def` from `object` in table order. Members the
// table does not name are ignored. The error's text is the reply:
// "invalid args `{key}` for command `{name}`: {cause}".
Result<Args> read_args(const CommandDef& def, const Json& object);

}  // namespace orlavine::commands
