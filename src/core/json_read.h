// Strict JSON reading: our own parser, a document tree that remembers where
// each value sits, and typed record reading with serde-style error texts.
//
//   SessionRecord r;
//   RecordReader f(node, "SessionRecord");
//   f.required("id", r.id);
//   f.defaulted("duration_seconds", r.duration_seconds);
//   f.required("state", r.state, kStateNames);
//   f.defaulted("segments", r.segments, parse_segment);
//   TRY(f.finish());
//
// Every error reads like serde_json's: "missing field `id` at line 4 column 1".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace orlavine {

// Where a parse stopped, counted the way serde_json counts: lines from 1, and
// the column is the byte count from the start of the line up to and including
// the last byte consumed (so 0 right after a line feed). Line 0 means "no
// position": the node was built from a value, not from text.
struct JsonPosition {
  std::size_t line = 0;
  std::size_t column = 0;
  bool known() const { return line != 0; }
};

class JsonMember;
namespace json_detail {
class NodeBuilder;
}

// One parsed value. Objects keep their members in document order, duplicates
// included, so a record reader can refuse a key given twice.
//
// A text from outside may be read whole, so a value holds no more than it
// must: 32 bytes, a text of up to eight bytes within them, and a longer text
// or an array's items or an object's members in one block of their own,
// exactly as long as they need (json_tree_budget.h prices these).
class JsonNode {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Int, Uint, Float, String, Array, Object };

  JsonNode() noexcept : payload_{} {}
  JsonNode(const JsonNode& other);
  JsonNode(JsonNode&& other) noexcept;
  JsonNode& operator=(const JsonNode& other);
  JsonNode& operator=(JsonNode&& other) noexcept;
  ~JsonNode();

  // Values made in memory: no positions.
  static JsonNode of_bool(bool value);
  static JsonNode of_int(std::int64_t value);
  static JsonNode of_uint(std::uint64_t value);
  static JsonNode of_float(double value);
  static JsonNode of_string(std::string_view text);
  static JsonNode of_array(std::vector<JsonNode> items);
  static JsonNode of_object(std::vector<JsonMember> members);

  Kind kind() const { return kind_; }
  bool boolean() const { return kind_ == Kind::Bool && boolean_; }
  std::int64_t int_value() const { return kind_ == Kind::Int ? payload_.int_value : 0; }     // negative integers
  std::uint64_t uint_value() const { return kind_ == Kind::Uint ? payload_.uint_value : 0; }  // from 0 up
  // Anything with a fraction or exponent, or out of integer range.
  double float_value() const { return kind_ == Kind::Float ? payload_.float_value : 0.0; }
  // A String's text (empty for other kinds).
  std::string_view string() const;
  // An Array's items, an Object's members (none for other kinds).
  std::span<const JsonNode> items() const;
  std::span<const JsonMember> members() const;
  // `before`: the position just before the first byte (where a type error on
  // an array or object is reported); `after`: just after the last byte.
  JsonPosition before() const { return {before_line_, before_column_}; }
  JsonPosition after() const { return {after_line_, after_column_}; }

  bool is_null() const { return kind_ == Kind::Null; }
  bool is_number() const { return kind_ == Kind::Int || kind_ == Kind::Uint || kind_ == Kind::Float; }
  // Any number as a double (0 for other kinds).
  double as_double() const;
  // The last member named `key`, or null (the member a generic value keeps).
  const JsonNode* find(std::string_view key) const;

 private:
  friend class json_detail::NodeBuilder;

  // A text longer than SMALL_TEXT, or items or members: the count, then them.
  struct Block;
  static constexpr std::size_t SMALL_TEXT = 8;

  void release() noexcept;
  void copy_from(const JsonNode& other);

  Kind kind_ = Kind::Null;
  bool boolean_ = false;
  std::uint8_t small_size_ = 0;  // a String of up to SMALL_TEXT bytes: its length
  bool has_block_ = false;
  // Positions, counted up to 2^32 - 1.
  std::uint32_t before_line_ = 0;
  std::uint32_t before_column_ = 0;
  std::uint32_t after_line_ = 0;
  std::uint32_t after_column_ = 0;
  union Payload {
    std::int64_t int_value;
    std::uint64_t uint_value;
    double float_value;
    char small[SMALL_TEXT];
    Block* block;
  } payload_;
};

// A member of an object: its key (with where the key ends, after the white
// space that follows it) and its value.
class JsonMember {
 public:
  JsonMember() = default;
  JsonMember(std::string_view key, JsonNode value);

  std::string_view key() const { return key_.string(); }
  JsonPosition key_end() const { return key_.after(); }
  const JsonNode& value() const { return value_; }

 private:
  friend class json_detail::NodeBuilder;
  JsonNode key_;  // a String
  JsonNode value_;
};

// Parses one JSON document (RFC 8259, bytes). Only space, tab, LF and CR may
// surround the value; a byte-order mark is an error. Strings must hold valid
// UTF-8 ("invalid unicode code point"); nesting stops at depth 128; a text
// with more values than json_value_budget allows for its length is refused
// before anything is built (JSON_TOO_MANY_VALUES, at the value past it).
Result<JsonNode> parse_json_document(std::string_view text);
// The same checks and errors, but a string that is the value of an object
// member whose key is not in `kept` is left empty: a reader that needs a few
// fields of a large document does not copy the rest.
Result<JsonNode> parse_json_document(std::string_view text, std::span<const std::string_view> kept);
// A document that must be one array, read an item at a time: each item is
// handed to `take` as soon as it is read and never all at once, so a long
// list costs the memory of one item. The first error, of the text or of
// `take`, ends the reading; a text that is no array is refused as a type
// error, any other text fails exactly where a whole parse fails.
Status for_each_json_item(std::string_view text, std::span<const std::string_view> kept,
                          const std::function<Status(const JsonNode&)>& take);

// A generic value: object keys sorted, the last of duplicate keys wins.
Result<Json> parse_json(std::string_view text);
Json to_json(const JsonNode& node);
// The same value with its object keys in document order (the last of
// duplicate keys wins, in the place of the first).
OrderedJson to_ordered_json(const JsonNode& node);
// A tree without positions, so a value received in memory can be read by the
// same record readers (their errors then carry no " at line L column C").
JsonNode to_json_node(const Json& value);

// `message` with " at line L column C" appended when the position is known.
Error json_error(std::string_view message, JsonPosition at);
// "invalid type: integer `3`, expected a string" at the node.
Error json_invalid_type(const JsonNode& node, std::string_view expected);

// The built-in readers of one value. Numbers: a double takes any number; an
// unsigned or signed integer refuses fractions and values out of its range
// (never truncates or wraps). `Json` takes any value.
Status read_json_value(const JsonNode& node, std::string& out);
Status read_json_value(const JsonNode& node, double& out);
Status read_json_value(const JsonNode& node, bool& out);
Status read_json_value(const JsonNode& node, std::int64_t& out);
Status read_json_value(const JsonNode& node, std::uint64_t& out);
Status read_json_value(const JsonNode& node, std::uint32_t& out);
Status read_json_value(const JsonNode& node, Json& out);
// The index of the node's string in `names` (enum values in declaration order).
Result<std::size_t> read_json_variant(const JsonNode& node, std::span<const std::string_view> names);

namespace json_detail {

template <typename T>
inline constexpr bool is_optional = false;
template <typename T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <typename T>
inline constexpr bool is_vector = false;
template <typename T, typename A>
inline constexpr bool is_vector<std::vector<T, A>> = true;
template <typename>
inline constexpr bool always_false = false;

struct BuiltIn {};
struct EnumNames {
  std::span<const std::string_view> names;
};

inline BuiltIn how_to_read() { return {}; }
template <std::size_t N>
EnumNames how_to_read(const std::array<std::string_view, N>& names) {
  return {names};
}
inline EnumNames how_to_read(std::span<const std::string_view> names) { return {names}; }
template <typename F>
requires std::is_invocable_v<const F&, const JsonNode&>
const F& how_to_read(const F& parse) { return parse; }

template <typename T, typename How>
constexpr bool reads_directly() {
  if constexpr (std::is_same_v<How, BuiltIn>) {
    return requires(const JsonNode& n, T& out) { read_json_value(n, out); };
  } else if constexpr (std::is_same_v<How, EnumNames>) {
    return std::is_enum_v<T>;
  } else if constexpr (std::is_invocable_v<const How&, const JsonNode&>) {
    return std::is_same_v<std::invoke_result_t<const How&, const JsonNode&>, Result<T>>;
  } else {
    return false;
  }
}

template <typename T, typename How>
Status read_into(const JsonNode& node, T& out, const How& how) {
  if constexpr (reads_directly<T, How>()) {
    if constexpr (std::is_same_v<How, BuiltIn>) {
      return read_json_value(node, out);
    } else if constexpr (std::is_same_v<How, EnumNames>) {
      out = static_cast<T>(TRY(read_json_variant(node, how.names)));
      return Ok();
    } else {
      out = TRY(how(node));
      return Ok();
    }
  } else if constexpr (is_optional<T>) {
    if (node.is_null()) {
      out.reset();
      return Ok();
    }
    typename T::value_type value{};
    TRY(read_into(node, value, how));
    out = std::move(value);
    return Ok();
  } else if constexpr (is_vector<T>) {
    if (node.kind() != JsonNode::Kind::Array) return Err(json_invalid_type(node, "a sequence"));
    T values;
    values.reserve(node.items().size());
    for (const JsonNode& item : node.items()) {
      typename T::value_type value{};
      TRY(read_into(item, value, how));
      values.push_back(std::move(value));
    }
    out = std::move(values);
    return Ok();
  } else {
    static_assert(always_false<T>, "no JSON reader for this type: give a parse function");
    return Ok();
  }
}

}  // namespace json_detail

// Reads one value into `out`. `how` is nothing (built-in types), an enum name
// table (std::array<std::string_view, N>, names in declaration order), or a
// parse function `Result<T>(const JsonNode&)`; it applies through
// std::optional (null is empty) and std::vector (a JSON array) wrappers.
// A top-level array of records: read_json(doc, segments, parse_segment).
template <typename T, typename... How>
Status read_json(const JsonNode& node, T& out, const How&... how) {
  static_assert(sizeof...(How) <= 1);
  return json_detail::read_into(node, out, json_detail::how_to_read(how...));
}

// Reads an object into a record the way serde's derive does. Declare each
// field, then call finish(), which walks the members in document order:
// unknown keys are skipped whatever they hold, a declared key given twice is
// "duplicate field `x`", a value of the wrong type is an "invalid type" error,
// and afterwards a missing required field is "missing field `x`" (reported at
// the end of the object). A `defaulted` field keeps the value `out` already
// has when its key is absent. The destinations must outlive finish().
class RecordReader {
 public:
  // `type_name` appears in "invalid type: sequence, expected struct NAME".
  RecordReader(const JsonNode& node, std::string_view type_name) : node_(node), type_name_(type_name) {}
  // The reader keeps a reference: a temporary tree would be gone by finish().
  RecordReader(JsonNode&&, std::string_view) = delete;

  template <typename T, typename... How>
  void required(std::string_view key, T& out, const How&... how) {
    add(key, true, out, how...);
  }
  template <typename T, typename... How>
  void defaulted(std::string_view key, T& out, const How&... how) {
    add(key, false, out, how...);
  }

  Status finish();

 private:
  struct Field {
    std::string key;
    bool required = false;
    bool seen = false;
    std::function<Status(const JsonNode&)> read;
  };

  template <typename T, typename... How>
  void add(std::string_view key, bool required, T& out, const How&... how) {
    static_assert(sizeof...(How) <= 1);
    auto h = json_detail::how_to_read(how...);
    fields_.push_back(Field{std::string(key), required, false,
                            [&out, h](const JsonNode& value) { return json_detail::read_into(value, out, h); }});
  }

  const JsonNode& node_;
  std::string type_name_;
  std::vector<Field> fields_;
};

}  // namespace orlavine
