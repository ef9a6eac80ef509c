// JSON values, the two writers every file and message uses, and strict reading.
//
// Generic values are `Json` (members kept in byte order of their names); typed
// records build `OrderedJson` so their keys come out in declaration order.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace orlavine {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The shortest decimal that reads back as the same double; whole numbers keep
// ".0" (17 -> "17.0", 1e15 -> "1000000000000000.0", 1e16 -> "1e16",
// 1e-7 -> "1e-7"); NaN and the infinities give "null".
std::string format_json_number(double value);
// The same text appended to `out`, with no allocation of its own.
void append_json_number(std::string& out, double value);
// The same text written at `out`, which has room for JSON_NUMBER_MAX bytes;
// returns its end.
inline constexpr std::size_t JSON_NUMBER_MAX = 32;
char* write_json_number(char* out, double value);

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

// What one parse of outside text may build. A value costs a reader tens of
// bytes or more however few it takes in the text ("[0,0,0]" holds one in two),
// so a text may hold at most one value (the document, an array's item, an
// object's member) for every JSON_BYTES_PER_VALUE bytes of it, beyond the
// first JSON_FREE_VALUES. Real documents hold one in ten bytes or fewer (a
// transcript segment takes some sixty bytes for its six).
inline constexpr std::size_t JSON_FREE_VALUES = 4096;
inline constexpr std::size_t JSON_BYTES_PER_VALUE = 8;
constexpr std::size_t json_value_budget(std::size_t text_bytes) {
  return JSON_FREE_VALUES + text_bytes / JSON_BYTES_PER_VALUE;
}
inline constexpr std::string_view JSON_TOO_MANY_VALUES = "too many values for the length of the text";

// Where a text breaks those bounds, found in one pass that builds nothing:
// the offset of the bracket that reaches MAX_JSON_DEPTH, and of the byte that
// starts the value past json_value_budget, or where what reading the text
// would cost passes json_tree_budget (json_tree_budget.h; npos for none).
// Brackets and commas inside strings don't count; anything else malformed is
// left to the parser.
struct JsonBounds {
  std::size_t too_deep_at = std::string_view::npos;
  std::size_t too_many_at = std::string_view::npos;
};
// With `counts`, also how many values each array or object holds, in the order
// their brackets open (up to 2^32 - 1 each): what a reader that builds a tree
// reserves for each, so that none grows and copies itself on the way.
JsonBounds find_json_bounds(std::string_view text, std::vector<std::uint32_t>* counts = nullptr);

// nlohmann's reader, refusing documents past those bounds like any other
// malformed text: a thrown Json::parse_error, or a discarded value when
// `allow_exceptions` is false. Every parse of outside text through nlohmann
// goes through here.
Json parse_json_text(std::string_view text, bool allow_exceptions = true);

// Lets go of a tree a value at a time, depth first, leaving `value` null.
// nlohmann's own destructor first moves every value of a container into a
// list of its own: for a large tree read from outside, as much again as its
// arrays' blocks, while the whole tree is still held.
void free_json_tree(Json& value);

// How many bytes at the start of `text` a JSON string holds as they are: no
// quote, backslash or control byte (below 0x20) among them, nor, with
// `ascii_only`, a byte of 0x80 or more. Sixteen or eight bytes are looked at
// a time.
std::size_t json_verbatim_run(std::string_view text, bool ascii_only = false);

// How many bytes at the start of `text` a JSON string holds as they are, all
// of them valid UTF-8: no quote, backslash or control byte, and only whole,
// valid characters. A character cut by the text's end, or a wrong one, ends
// the run as a quote would.
std::size_t json_plain_run(std::string_view text);

// Appends a JSON string literal (quote and backslash escaped; control
// characters as \b \f \n \r \t or \u00xx; everything else as UTF-8).
void append_json_string(std::string& out, std::string_view text);
// The length of that literal, its quotes included.
std::size_t json_string_size(std::string_view text);
// The literal written at `out`, which has room for json_string_size(text)
// bytes; returns its end.
char* write_json_string(char* out, std::string_view text);

}  // namespace orlavine
