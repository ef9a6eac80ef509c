/*
 * Checks a command's JSON arguments against its table entry and hands them out by key and type.
 * read_args walks the table in order and stores one value per entry, so a value's index is also
 * its definition's index; the accessors rely on this through Args::at. An optional argument that
 * is absent or null is stored as an empty value, which the optional accessors turn into nullopt.
 * Reading stops at the first argument that doesn't fit, and its error names the key and the
 * command.
 */
#include "commands/args.h"

#include <fmt/core.h>

#include <stdexcept>

#include "core/json_read.h"

namespace orlavine::commands {
namespace {

// One value that isn't text fails the whole map. Entries end up sorted by key, and a repeated key
// keeps its last value.
Result<TextMap> read_text_map(const JsonNode& node) {
  if (node.kind() != JsonNode::Kind::Object) return Err(json_invalid_type(node, "a map"));
  TextMap out;
  for (const JsonMember& member : node.members()) {
    std::string value;
    TRY(read_json_value(member.value(), value));
    out[std::string(member.key())] = std::move(value);
  }
  return out;
}

// Writes into `out` rather than returning a Result: GCC 12 misreads a variant
// moved through Result as maybe uninitialised.
Status read_value(const ArgDef& arg, const JsonNode& node, Args::Value& out) {
  // Each case reads into a local or a temporary and assigns on success, so a failed read leaves
  // `out` as it was.
  switch (arg.type) {
    case ArgType::String: {
      std::string text;
      TRY(read_json_value(node, text));
      out = std::move(text);
      return Ok();
    }
    case ArgType::Bool: {
      bool flag = false;
      TRY(read_json_value(node, flag));
      out = flag;
      return Ok();
    }
    case ArgType::Integer: {
      std::uint64_t n = 0;
      TRY(read_json_value(node, n));
      out = n;
      return Ok();
    }
    case ArgType::Integer32: {
      std::uint32_t n = 0;
      TRY(read_json_value(node, n));
      // Read as 32 bits but stored as 64, so one accessor serves both integer types and the stored
      // value still fits 32 bits.
      out = std::uint64_t{n};
      return Ok();
    }
    case ArgType::Names: {
      std::size_t index = TRY(read_json_variant(node, arg.names));
      // Stored as the table's own spelling of the matched name, so the body can compare it with
      // the table's names.
      out = std::string(arg.names[index]);
      return Ok();
    }
    case ArgType::TextMap:
      out = TRY(read_text_map(node));
      return Ok();
    case ArgType::Segments:
      out = TRY(session::segments_from_node(node));
      return Ok();
    case ArgType::Texts: {
      std::vector<std::string> texts;
      TRY(read_json(node, texts));
      out = std::move(texts);
      return Ok();
    }
  }
  // Reached when the type holds a value outside the cases above.
  return Err(Error("unknown argument type"));
}

Error args_error(const CommandDef& def, const ArgDef& arg, std::string_view cause) {
  return Error(fmt::format("invalid args `{}` for command `{}`: {}", arg.key, def.name, cause));
}

}  // namespace

Result<Args> read_args(const CommandDef& def, const Json& object) {
  std::vector<Args::Value> values;
  values.reserve(def.args.size());
  for (const ArgDef& arg : def.args) {
    const Json* member = nullptr;
    // When the arguments aren't an object, each key counts as absent: optional ones stay empty and
    // the first required one gives the missing-key error.
    if (object.is_object()) {
      auto it = object.find(arg.key);
      if (it != object.end()) member = &*it;
    }
    if (member == nullptr && !arg.optional) {
      return Err(args_error(def, arg, fmt::format("command {} missing required key {}", def.name, arg.key)));
    }
    // For a required argument a null is a value of the wrong type, which the
    // reader below words.
    if (member == nullptr || (member->is_null() && arg.optional)) {
      // The empty value holds the argument's place; skipping it would shift the later ones away
      // from their definitions.
      values.emplace_back(std::monostate{});
      continue;
    }
    // Filled in place; the reference is used before the next element is added.
    Args::Value& value = values.emplace_back();
    if (auto read = read_value(arg, to_json_node(*member), value); !read) {
      return Err(args_error(def, arg, read.error().full_text()));
    }
  }
  // Args keeps a pointer to `def`, so the table entry must outlive it.
  return Args(def, std::move(values));
}

const Args::Value& Args::at(std::string_view key, ArgType type) const {
  for (std::size_t i = 0; i < def_->args.size(); ++i) {
    const ArgDef& arg = def_->args[i];
    if (arg.key != key) continue;
    // Names are stored as text and 32-bit integers as 64-bit ones, so these two may be asked for
    // under the wider type. The reverse doesn't hold: asking for Integer32 where the table says
    // Integer throws.
    bool same = arg.type == type || (type == ArgType::String && arg.type == ArgType::Names) ||
                (type == ArgType::Integer && arg.type == ArgType::Integer32);
    // Leaves the loop for the throw below, so a wrong type ends like an unlisted key.
    if (!same) break;
    return values_[i];
  }
  throw std::logic_error(fmt::format("command {} has no argument {} of that type", def_->name, key));
}

// The table's type is checked by `at`, but an optional argument left empty would make std::get
// throw std::bad_variant_access; use the optional accessor for those.
const std::string& Args::text(std::string_view key) const { return std::get<std::string>(at(key, ArgType::String)); }

std::optional<std::string> Args::optional_text(std::string_view key) const {
  const Value& v = at(key, ArgType::String);
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return std::nullopt;
}

bool Args::flag(std::string_view key) const { return std::get<bool>(at(key, ArgType::Bool)); }

std::optional<bool> Args::optional_flag(std::string_view key) const {
  const Value& v = at(key, ArgType::Bool);
  if (const auto* b = std::get_if<bool>(&v)) return *b;
  return std::nullopt;
}

std::uint64_t Args::integer(std::string_view key) const { return std::get<std::uint64_t>(at(key, ArgType::Integer)); }

std::optional<std::uint64_t> Args::optional_integer(std::string_view key) const {
  const Value& v = at(key, ArgType::Integer);
  if (const auto* n = std::get_if<std::uint64_t>(&v)) return *n;
  return std::nullopt;
}

const TextMap& Args::text_map(std::string_view key) const { return std::get<TextMap>(at(key, ArgType::TextMap)); }

const std::vector<std::string>& Args::texts(std::string_view key) const {
  return std::get<std::vector<std::string>>(at(key, ArgType::Texts));
}

const std::vector<session::Segment>& Args::segments(std::string_view key) const {
  return std::get<std::vector<session::Segment>>(at(key, ArgType::Segments));
}

std::optional<std::vector<session::Segment>> Args::optional_segments(std::string_view key) const {
  const Value& v = at(key, ArgType::Segments);
  if (const auto* s = std::get_if<std::vector<session::Segment>>(&v)) return *s;
  return std::nullopt;
}

}  // namespace orlavine::commands
