// JSON values, the two writers every file and message uses, and strict reading.
//
// Generic values are `Json` (members kept in byte order of their names); typed
// records build `OrderedJson` so their keys come out in declaration order.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "core/error.h"

namespace orlavine {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The shortest decimal that reads back as the same double; whole numbers keep
// ".0" (17 -> "17.0", 1e15 -> "1000000000000000.0", 1e16 -> "1e16",
// 1e-7 -> "1e-7"); NaN and the infinities give "null".
std::string format_json_number(double value);

// Pretty form: two-space indent, "key": value, one member per line, empty
// containers as {} and [], no newline at the end.
std::string json_pretty(const Json& value);
std::string json_pretty(const OrderedJson& value);
// Compact form: no white space outside strings.
std::string json_compact(const Json& value);
std::string json_compact(const OrderedJson& value);
// How deep arrays and objects may nest in JSON read from outside (files,
// messages, replies). The writers and nlohmann's copies recurse once per
// level, so a deeper document would be a stack overflow waiting to happen.
inline constexpr int MAX_JSON_DEPTH = 128;

// nlohmann's reader, refusing documents that nest MAX_JSON_DEPTH levels or
// more like any other malformed text: a thrown Json::parse_error, or a
// discarded value when `allow_exceptions` is false. Every parse of outside
// text through nlohmann goes through here.
Json parse_json_text(std::string_view text, bool allow_exceptions = true);

// Appends a JSON string literal (quote and backslash escaped; control
// characters as \b \f \n \r \t or \u00xx; everything else as UTF-8).
void append_json_string(std::string& out, std::string_view text);

}  // namespace orlavine
