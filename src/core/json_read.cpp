#include "core/json_read.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>

#include "core/json_tree_budget.h"
#include "core/utf8.h"

namespace orlavine {

namespace {

// The parser's own texts, worded as serde_json words them.
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

bool is_digit(int c) { return c >= '0' && c <= '9'; }

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

// ---- The storage of a node ---------------------------------------------------

// A container's block: its count and room, then its items or members. A
// text's block has the count alone, then the bytes.
struct JsonNode::Block {
  std::size_t count;
  std::size_t capacity;
};

namespace json_detail {

// Builds nodes in place: what the parser and the values made in memory use.
class NodeBuilder {
  using Payload = JsonNode::Payload;

  template <typename T>
  static void number(JsonNode& n, JsonNode::Kind kind, T Payload::*field, T value) {
    n.release();
    n.kind_ = kind;
    n.payload_.*field = value;
  }

 public:
  static constexpr std::size_t TEXT_HEADER = sizeof(std::size_t);

  static std::uint32_t narrow(std::size_t n) {
    return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(n);
  }

  static void null(JsonNode& n) {
    n.release();
    n.kind_ = JsonNode::Kind::Null;
  }
  static void boolean(JsonNode& n, bool value) {
    n.release();
    n.kind_ = JsonNode::Kind::Bool;
    n.boolean_ = value;
  }
  static void int_value(JsonNode& n, std::int64_t value) { number(n, JsonNode::Kind::Int, &Payload::int_value, value); }
  static void uint_value(JsonNode& n, std::uint64_t value) {
    number(n, JsonNode::Kind::Uint, &Payload::uint_value, value);
  }
  static void float_value(JsonNode& n, double value) { number(n, JsonNode::Kind::Float, &Payload::float_value, value); }
  static void string(JsonNode& n, std::string_view text) {
    n.release();
    n.kind_ = JsonNode::Kind::String;
    if (text.size() <= JsonNode::SMALL_TEXT) {
      n.small_size_ = static_cast<std::uint8_t>(text.size());
      if (!text.empty()) std::memcpy(n.payload_.small, text.data(), text.size());
      return;
    }
    void* block = std::malloc(TEXT_HEADER + text.size());
    if (block == nullptr) throw std::bad_alloc();
    const std::size_t size = text.size();
    std::memcpy(block, &size, sizeof size);
    std::memcpy(static_cast<char*>(block) + TEXT_HEADER, text.data(), text.size());
    n.payload_.block = static_cast<JsonNode::Block*>(block);
    n.has_block_ = true;
  }
  static std::string_view string_of(const JsonNode& n) {
    if (n.kind_ != JsonNode::Kind::String) return {};
    if (!n.has_block_) return {n.payload_.small, n.small_size_};
    std::size_t size = 0;
    std::memcpy(&size, n.payload_.block, sizeof size);
    return {reinterpret_cast<const char*>(n.payload_.block) + TEXT_HEADER, size};
  }

  // An array or object with room for `expected` items or members (they may
  // be more: the room then grows).
  static void container(JsonNode& n, JsonNode::Kind kind, std::size_t expected) {
    n.release();
    n.kind_ = kind;
    if (expected > 0) reserve(n, expected);
  }
  template <typename T>
  static T* elements(const JsonNode& n) {
    return n.has_block_ ? reinterpret_cast<T*>(n.payload_.block + 1) : nullptr;
  }
  static std::size_t count(const JsonNode& n) { return n.has_block_ ? n.payload_.block->count : 0; }

  // The next item of an array, or member of an object, made null.
  template <typename T>
  static T& add(JsonNode& n) {
    if (!n.has_block_ || n.payload_.block->count == n.payload_.block->capacity) {
      reserve(n, n.has_block_ ? 2 * n.payload_.block->capacity : 4);
    }
    T* at = elements<T>(n) + n.payload_.block->count;
    new (at) T();
    ++n.payload_.block->count;
    return *at;
  }
  static JsonNode& key(JsonMember& m) { return m.key_; }
  static JsonNode& value(JsonMember& m) { return m.value_; }

  static void place(JsonNode& n, JsonPosition before, JsonPosition after) {
    n.before_line_ = narrow(before.line);
    n.before_column_ = narrow(before.column);
    n.after_line_ = narrow(after.line);
    n.after_column_ = narrow(after.column);
  }

  static void reserve(JsonNode& n, std::size_t capacity) {
    const std::size_t element = n.kind_ == JsonNode::Kind::Array ? sizeof(JsonNode) : sizeof(JsonMember);
    if (capacity > (std::numeric_limits<std::size_t>::max() - sizeof(JsonNode::Block)) / element) {
      throw std::bad_alloc();
    }
    auto* block = static_cast<JsonNode::Block*>(std::malloc(sizeof(JsonNode::Block) + capacity * element));
    if (block == nullptr) throw std::bad_alloc();
    block->count = 0;
    block->capacity = capacity;
    if (n.has_block_) {
      // Moved over whole: nothing in a node points into the node itself.
      JsonNode::Block* old = n.payload_.block;
      block->count = old->count;
      std::memcpy(static_cast<void*>(block + 1), static_cast<const void*>(old + 1), old->count * element);
      std::free(old);
    }
    n.payload_.block = block;
    n.has_block_ = true;
  }

  static void destroy(JsonNode& n) noexcept {
    if (!n.has_block_) return;
    if (n.kind_ == JsonNode::Kind::Array) {
      JsonNode* items = elements<JsonNode>(n);
      for (std::size_t i = 0; i < n.payload_.block->count; ++i) items[i].~JsonNode();
    } else if (n.kind_ == JsonNode::Kind::Object) {
      JsonMember* members = elements<JsonMember>(n);
      for (std::size_t i = 0; i < n.payload_.block->count; ++i) members[i].~JsonMember();
    }
    std::free(n.payload_.block);
    n.has_block_ = false;
  }
  // What the strict reader builds may cost no more than the bound on a
  // text's tree prices it at (json_tree_budget.h), so that the bound holds
  // for it as it does for nlohmann's values: a node for each item, and a
  // text's bytes past eight in a block of their own with their length; two
  // nodes for a member (its key and its value); a header for an array's or
  // object's block.
  static_assert(sizeof(JsonNode) <= JsonTreeTally::NODE.item);
  static_assert(sizeof(JsonMember) + 32 <= JsonTreeTally::NODE.member);  // a key of up to 15 bytes: a block of 32
  static_assert(TEXT_HEADER + 15 + 8 <= 32);                             // with the allocator's own word
  // A block's header, the allocator's word and its rounding to 16 bytes, and
  // the container's count while the text is read.
  static_assert(sizeof(JsonNode::Block) + 8 + 8 + sizeof(std::uint32_t) <= JsonTreeTally::NODE.array);
  static_assert(sizeof(JsonNode::Block) + 8 + 8 + sizeof(std::uint32_t) <= JsonTreeTally::NODE.object);
};


}  // namespace json_detail

using json_detail::NodeBuilder;

void JsonNode::release() noexcept {
  NodeBuilder::destroy(*this);
  boolean_ = false;
  small_size_ = 0;
  payload_.uint_value = 0;
}

// Every field as the other has it, its block (if any) included.
void JsonNode::copy_from(const JsonNode& other) {
  kind_ = other.kind_;
  boolean_ = other.boolean_;
  small_size_ = other.small_size_;
  has_block_ = other.has_block_;
  before_line_ = other.before_line_;
  before_column_ = other.before_column_;
  after_line_ = other.after_line_;
  after_column_ = other.after_column_;
  payload_ = other.payload_;
}

JsonNode::JsonNode(const JsonNode& other) : payload_{} {
  copy_from(other);
  if (!has_block_) return;
  // A deep copy: the block is the other's.
  has_block_ = false;
  if (kind_ == Kind::String) {
    NodeBuilder::string(*this, other.string());
  } else if (kind_ == Kind::Array) {
    NodeBuilder::reserve(*this, other.payload_.block->count);
    for (const JsonNode& item : other.items()) NodeBuilder::add<JsonNode>(*this) = item;
  } else {
    NodeBuilder::reserve(*this, other.payload_.block->count);
    for (const JsonMember& member : other.members()) NodeBuilder::add<JsonMember>(*this) = member;
  }
}

JsonNode::JsonNode(JsonNode&& other) noexcept : payload_{} { *this = std::move(other); }

JsonNode& JsonNode::operator=(const JsonNode& other) {
  if (this != &other) *this = JsonNode(other);
  return *this;
}

JsonNode& JsonNode::operator=(JsonNode&& other) noexcept {
  if (this != &other) {
    NodeBuilder::destroy(*this);
    copy_from(other);
    other.has_block_ = false;
    other.kind_ = Kind::Null;
  }
  return *this;
}

JsonNode::~JsonNode() { NodeBuilder::destroy(*this); }

namespace {

// A node made by one of NodeBuilder's setters.
template <typename... Args>
JsonNode made(void (*set)(JsonNode&, Args...), Args... args) {
  JsonNode n;
  set(n, args...);
  return n;
}

}  // namespace

JsonNode JsonNode::of_bool(bool value) { return made(&NodeBuilder::boolean, value); }
JsonNode JsonNode::of_int(std::int64_t value) { return made(&NodeBuilder::int_value, value); }
JsonNode JsonNode::of_uint(std::uint64_t value) { return made(&NodeBuilder::uint_value, value); }
JsonNode JsonNode::of_float(double value) { return made(&NodeBuilder::float_value, value); }
JsonNode JsonNode::of_string(std::string_view text) { return made(&NodeBuilder::string, text); }
JsonNode JsonNode::of_array(std::vector<JsonNode> items) {
  JsonNode n;
  NodeBuilder::container(n, Kind::Array, items.size());
  for (JsonNode& item : items) NodeBuilder::add<JsonNode>(n) = std::move(item);
  return n;
}
JsonNode JsonNode::of_object(std::vector<JsonMember> members) {
  JsonNode n;
  NodeBuilder::container(n, Kind::Object, members.size());
  for (JsonMember& member : members) NodeBuilder::add<JsonMember>(n) = std::move(member);
  return n;
}

std::string_view JsonNode::string() const { return NodeBuilder::string_of(*this); }

std::span<const JsonNode> JsonNode::items() const {
  if (kind_ != Kind::Array) return {};
  return {NodeBuilder::elements<JsonNode>(*this), NodeBuilder::count(*this)};
}

std::span<const JsonMember> JsonNode::members() const {
  if (kind_ != Kind::Object) return {};
  return {NodeBuilder::elements<JsonMember>(*this), NodeBuilder::count(*this)};
}

JsonMember::JsonMember(std::string_view key, JsonNode value) : key_(JsonNode::of_string(key)), value_(std::move(value)) {}

namespace {

// How the parser builds each of the two trees it reads into: the strict
// reader's own nodes, with their positions, and a generic value (the last of
// duplicate keys wins), built straight from the text so that no node of it is
// ever held beside it.
struct NodeTree {
  using Value = JsonNode;
  static void null(JsonNode& n) { NodeBuilder::null(n); }
  static void boolean(JsonNode& n, bool v) { NodeBuilder::boolean(n, v); }
  static void int_value(JsonNode& n, std::int64_t v) { NodeBuilder::int_value(n, v); }
  static void uint_value(JsonNode& n, std::uint64_t v) { NodeBuilder::uint_value(n, v); }
  static void float_value(JsonNode& n, double v) { NodeBuilder::float_value(n, v); }
  static void string(JsonNode& n, std::string_view text) { NodeBuilder::string(n, text); }
  static void array(JsonNode& n, std::size_t expected) { NodeBuilder::container(n, JsonNode::Kind::Array, expected); }
  static JsonNode& item(JsonNode& n) { return NodeBuilder::add<JsonNode>(n); }
  static void object(JsonNode& n, std::size_t expected) { NodeBuilder::container(n, JsonNode::Kind::Object, expected); }
  static JsonNode& member(JsonNode& n, std::string_view key, JsonPosition key_end) {
    JsonMember& m = NodeBuilder::add<JsonMember>(n);
    NodeBuilder::string(NodeBuilder::key(m), key);
    NodeBuilder::place(NodeBuilder::key(m), {}, key_end);
    return NodeBuilder::value(m);
  }
  static void place(JsonNode& n, JsonPosition before, JsonPosition after) { NodeBuilder::place(n, before, after); }
};

struct ValueTree {
  using Value = Json;
  static void null(Json& v) { v = nullptr; }
  static void boolean(Json& v, bool b) { v = b; }
  static void int_value(Json& v, std::int64_t i) { v = i; }
  static void uint_value(Json& v, std::uint64_t u) { v = u; }
  static void float_value(Json& v, double d) { v = d; }
  static void string(Json& v, std::string_view text) { v = std::string(text); }
  static void array(Json& v, std::size_t expected) {
    v = Json::array();
    v.get_ref<Json::array_t&>().reserve(expected);
  }
  static Json& item(Json& v) { return v.get_ref<Json::array_t&>().emplace_back(); }
  static void object(Json& v, std::size_t) { v = Json::object(); }
  static Json& member(Json& v, std::string_view key, JsonPosition) {
    auto& members = v.get_ref<Json::object_t&>();
    Json& slot = members[std::string(key)];
    slot = nullptr;
    return slot;
  }
  static void place(Json&, JsonPosition, JsonPosition) {}
};

// Recursive descent that checks in the same order as serde_json, so the first
// fault found (and where it is reported) matches what that reader says.
// Errors use serde's two positions: `error_at(i_)` after the bytes consumed,
// `peek_error` one byte further (the byte looked at).
template <typename Tree>
class Parser {
 public:
  using Value = typename Tree::Value;

  explicit Parser(std::string_view text, std::optional<std::span<const std::string_view>> kept = std::nullopt)
      : s_(text), kept_(kept) {}

  // A text with more values than its length allows is refused before any of
  // it is built (its depth the parse checks as it goes, where serde does).
  // The same pass counts what each array and object holds, when the whole
  // text is to be held (`count`), so that each is built at its size at once.
  Status within_budget(bool count = true) {
    const std::size_t at = find_json_bounds(s_, count ? &counts_ : nullptr).too_many_at;
    if (at != std::string_view::npos) return Err(json_error(JSON_TOO_MANY_VALUES, position_of(at + 1)));
    return Ok();
  }

  Result<Value> document() {
    Value root;
    TRY(value(root));
    if (skip_whitespace() >= 0) return Err(peek_error(kTrailingCharacters));
    return root;
  }

  // A document that is one array, its items read into one node in turn.
  Status each_item(const std::function<Status(const Value&)>& take) {
    if (skip_whitespace() != '[') {
      const Value root = TRY(document());
      return Err(json_invalid_type(root, "a sequence"));
    }
    if (++depth_ >= MAX_JSON_DEPTH) return Err(peek_error(kRecursionLimit));
    ++i_;
    (void)expected_count();
    Value item;
    TRY(items([&]() -> Status {
      Tree::null(item);
      TRY(value(item));
      return take(item);
    }));
    --depth_;
    if (skip_whitespace() >= 0) return Err(peek_error(kTrailingCharacters));
    return Ok();
  }

 private:
  // Only white space moves to a new line in valid text, so the line is
  // tracked there and a position is O(1).
  int skip_whitespace() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\n') {
        ++line_;
        line_start_ = i_ + 1;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return static_cast<unsigned char>(c);
      }
      ++i_;
    }
    return -1;
  }

  int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }

  JsonPosition here() const { return {line_, i_ - line_start_}; }

  // Exact position of any index at or past the tracked line start; error paths
  // may have consumed line feeds that white-space skipping never saw.
  JsonPosition position_of(std::size_t index) const {
    JsonPosition p{line_, 0};
    std::size_t start = line_start_;
    for (std::size_t j = line_start_; j < index; ++j) {
      if (s_[j] == '\n') {
        ++p.line;
        start = j + 1;
      }
    }
    p.column = index - start;
    return p;
  }

  Error error_at(std::string_view message) const { return json_error(message, position_of(i_)); }
  Error peek_error(std::string_view message) const {
    return json_error(message, position_of(std::min(s_.size(), i_ + 1)));
  }

  // How many items or members the next array or object holds, as counted
  // before the parse (none for a text it never saw, which cannot be).
  std::size_t expected_count() {
    const std::size_t n = next_container_ < counts_.size() ? counts_[next_container_] : 0;
    ++next_container_;
    return n;
  }

  Status value(Value& out, bool keep_string = true) {
    const int c = skip_whitespace();
    if (c < 0) return Err(peek_error(kEofValue));
    const JsonPosition before = here();
    switch (c) {
      case 'n':
        ++i_;
        TRY(ident("ull"));
        Tree::null(out);
        break;
      case 't':
        ++i_;
        TRY(ident("rue"));
        Tree::boolean(out, true);
        break;
      case 'f':
        ++i_;
        TRY(ident("alse"));
        Tree::boolean(out, false);
        break;
      case '-':
        ++i_;
        TRY(number(false, out));
        break;
      case '"': {
        ++i_;
        const std::string_view text = TRY(string(keep_string));
        Tree::string(out, text);
        break;
      }
      case '[':
      case '{':
        if (++depth_ >= MAX_JSON_DEPTH) return Err(peek_error(kRecursionLimit));
        ++i_;
        if (c == '[') {
          TRY(array(out));
        } else {
          TRY(object(out));
        }
        --depth_;
        break;
      default:
        if (!is_digit(c)) return Err(peek_error(kExpectedValue));
        TRY(number(true, out));
    }
    Tree::place(out, before, here());
    return Ok();
  }

  Status ident(std::string_view rest) {
    for (char expected : rest) {
      if (i_ >= s_.size()) return Err(error_at(kEofValue));
      if (s_[i_++] != expected) return Err(error_at(kExpectedIdent));
    }
    return Ok();
  }

  Status array(Value& out) {
    Tree::array(out, expected_count());
    return items([&]() -> Status { return value(Tree::item(out)); });
  }

  // The items of an array, after its '['; `item` reads each one.
  template <typename Item>
  Status items(Item&& item) {
    bool first = true;
    while (true) {
      int c = skip_whitespace();
      if (c == ']') break;
      if (c == ',' && !first) {
        ++i_;
        c = skip_whitespace();
      } else if (c < 0) {
        return Err(peek_error(kEofList));
      } else if (first) {
        first = false;
      } else {
        return Err(peek_error(kExpectedListCommaOrEnd));
      }
      if (c == ']') return Err(peek_error(kTrailingComma));
      if (c < 0) return Err(peek_error(kEofValue));
      TRY(item());
    }
    ++i_;
    return Ok();
  }

  Status object(Value& out) {
    Tree::object(out, expected_count());
    bool first = true;
    while (true) {
      int c = skip_whitespace();
      if (c == '}') break;
      if (c == ',' && !first) {
        ++i_;
        c = skip_whitespace();
      } else if (c < 0) {
        return Err(peek_error(kEofObject));
      } else if (first) {
        first = false;
      } else {
        return Err(peek_error(kExpectedObjectCommaOrEnd));
      }
      if (c == '}') return Err(peek_error(kTrailingComma));
      if (c < 0) return Err(peek_error(kEofValue));
      if (c != '"') return Err(peek_error(kKeyMustBeString));
      ++i_;
      const std::string_view key = TRY(string(true));
      c = skip_whitespace();
      const JsonPosition key_end = here();
      if (c < 0) return Err(peek_error(kEofObject));
      if (c != ':') return Err(peek_error(kExpectedColon));
      ++i_;
      const bool keep = !kept_ || std::find(kept_->begin(), kept_->end(), key) != kept_->end();
      TRY(value(Tree::member(out, key, key_end), keep));
    }
    ++i_;
    return Ok();
  }

  // After the opening quote; leaves i_ after the closing one. The text, its
  // escapes decoded, when `keep` (valid until the next string is read);
  // without, the string is only checked.
  Result<std::string_view> string(bool keep) {
    std::size_t start = i_;
    bool high = false;  // a byte past ASCII, so the UTF-8 needs checking
    bool valid = true;
    bool escaped = false;
    std::string_view text;
    while (true) {
      i_ = plain_run_end(i_, high);
      if (i_ == s_.size()) return Err(error_at(kEofString));
      const char b = s_[i_];
      const std::string_view run = s_.substr(start, i_ - start);
      if (!keep) {
        // Escapes only ever add whole characters, so the raw runs can be
        // checked one by one.
        if (high && valid) valid = is_valid_utf8(run);
      } else if (b == '"' && !escaped) {
        text = run;  // no escape in it: the text as it stands
      } else {
        if (!escaped) decoded_.clear();
        escaped = true;
        decoded_.append(run);
      }
      ++i_;
      if (b == '"') break;
      if (b != '\\') return Err(error_at(kControlCharacter));
      TRY(escape(keep ? decoded_ : escaped_));
      escaped_.clear();
      start = i_;
    }
    if (keep && escaped) text = decoded_;
    if (keep && high) valid = is_valid_utf8(text);
    if (!valid) return Err(error_at(kInvalidCodePoint));
    return text;
  }

  // The end of the run of plain string bytes from `i`: the first quote,
  // backslash or control character, or the end of the text. Eight bytes at a
  // time while none of them ends the run; `high` is set when a byte past
  // ASCII was passed.
  std::size_t plain_run_end(std::size_t i, bool& high) const {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t tops = 0x8080808080808080ULL;
    while (i + 8 <= s_.size()) {
      std::uint64_t w;
      std::memcpy(&w, s_.data() + i, sizeof w);
      const std::uint64_t quote = w ^ (ones * '"');
      const std::uint64_t slash = w ^ (ones * '\\');
      const std::uint64_t ends =
          ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | ((w - ones * 0x20) & ~w);
      if ((ends & tops) != 0) break;
      high = high || (w & tops) != 0;
      i += 8;
    }
    for (; i < s_.size(); ++i) {
      const auto b = static_cast<unsigned char>(s_[i]);
      if (b == '"' || b == '\\' || b < 0x20) break;
      high = high || b >= 0x80;
    }
    return i;
  }

  Status escape(std::string& out) {
    if (i_ == s_.size()) return Err(error_at(kEofString));
    switch (s_[i_++]) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u':
        return unicode_escape(out);
      default:
        return Err(error_at(kInvalidEscape));
    }
    return Ok();
  }

  Result<std::uint32_t> hex4() {
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      return Err(error_at(kEofString));
    }
    std::uint32_t n = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_ + static_cast<std::size_t>(k)];
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        ok = false;
        d = 0;
      }
      n = n * 16 + static_cast<std::uint32_t>(d);
    }
    i_ += 4;
    if (!ok) return Err(error_at(kInvalidEscape));
    return n;
  }

  // After "\u". A leading surrogate must be followed by "\u" and a trailing one.
  Status unicode_escape(std::string& out) {
    const std::uint32_t n = TRY(hex4());
    if (n >= 0xDC00 && n <= 0xDFFF) return Err(error_at(kLoneSurrogate));
    if (n < 0xD800 || n > 0xDBFF) {
      append_utf8(out, n);
      return Ok();
    }
    for (char expected : {'\\', 'u'}) {
      if (i_ == s_.size()) return Err(error_at(kEofString));
      if (s_[i_++] != expected) return Err(error_at(kEndOfHexEscape));
    }
    const std::uint32_t n2 = TRY(hex4());
    if (n2 < 0xDC00 || n2 > 0xDFFF) return Err(error_at(kLoneSurrogate));
    append_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return Ok();
  }

  // After the sign, if any. Integers that fit stay integers; the rest become
  // doubles, correctly rounded; a value past the double range is an error and
  // one too small for it is zero.
  Status number(bool positive, Value& out) {
    const std::size_t start = positive ? i_ : i_ - 1;
    if (i_ == s_.size()) return Err(error_at(kEofValue));
    const char first = s_[i_++];
    if (first == '0') {
      if (is_digit(peek())) return Err(peek_error(kInvalidNumber));
    } else if (first >= '1' && first <= '9') {
      while (is_digit(peek())) ++i_;
    } else {
      return Err(error_at(kInvalidNumber));
    }
    const std::size_t int_digits = i_ - start - (positive ? 0 : 1);
    bool is_float = false;
    bool nonzero = first != '0';
    std::int64_t leading_exp = nonzero ? static_cast<std::int64_t>(int_digits) : 0;
    if (peek() == '.') {
      ++i_;
      const std::size_t frac_start = i_;
      while (is_digit(peek())) {
        if (!nonzero && s_[i_] != '0') {
          nonzero = true;
          leading_exp = -static_cast<std::int64_t>(i_ - frac_start);
        }
        ++i_;
      }
      if (i_ == frac_start) return Err(peek_error(i_ < s_.size() ? kInvalidNumber : kEofValue));
      is_float = true;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      bool positive_exp = true;
      if (peek() == '+' || peek() == '-') positive_exp = s_[i_++] == '+';
      if (i_ == s_.size()) return Err(error_at(kEofValue));
      if (!is_digit(s_[i_++])) return Err(error_at(kInvalidNumber));
      std::int64_t exp = s_[i_ - 1] - '0';
      bool exp_overflow = false;
      while (is_digit(peek())) {
        const int digit = s_[i_++] - '0';
        if (!exp_overflow && exp * 10 + digit > std::numeric_limits<std::int32_t>::max()) {
          if (nonzero && positive_exp) return Err(error_at(kNumberOutOfRange));
          exp_overflow = true;
        }
        if (!exp_overflow) exp = exp * 10 + digit;
      }
      if (exp_overflow) {
        Tree::float_value(out, positive ? 0.0 : -0.0);
        return Ok();
      }
      leading_exp += positive_exp ? exp : -exp;
      is_float = true;
    }
    const char* b = s_.data() + start;
    const char* e = s_.data() + i_;
    if (!is_float) {
      if (positive) {
        std::uint64_t u = 0;
        if (std::from_chars(b, e, u).ec == std::errc()) {
          Tree::uint_value(out, u);
          return Ok();
        }
      } else {
        std::int64_t v = 0;
        if (std::from_chars(b, e, v).ec == std::errc()) {
          // serde keeps a negative zero as a float.
          if (v == 0) {
            Tree::float_value(out, -0.0);
          } else {
            Tree::int_value(out, v);
          }
          return Ok();
        }
      }
    }
    double d = 0.0;
    const auto res = std::from_chars(b, e, d);
    if (res.ec == std::errc::result_out_of_range) {
      if (leading_exp > 0) return Err(error_at(kNumberOutOfRange));
      d = positive ? 0.0 : -0.0;
    } else if (res.ec != std::errc() || res.ptr != e) {
      return Err(error_at(kInvalidNumber));
    }
    Tree::float_value(out, d);
    return Ok();
  }

  std::string_view s_;
  std::optional<std::span<const std::string_view>> kept_;
  std::string escaped_;  // the escapes of strings that are checked but not kept
  std::string decoded_;  // the text of the last string kept that had escapes
  // What each array and object holds, in the order they open, and the next.
  std::vector<std::uint32_t> counts_;
  std::size_t next_container_ = 0;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  int depth_ = 0;
};

// A text the way Rust's `{:?}` shows it (serde quotes strings so).
std::string debug_quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::uint32_t control = 0x110000;
    switch (c) {
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      control = c;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      control = static_cast<unsigned char>(text[++i]);  // the C1 controls U+0080..U+009F
    }
    if (control != 0x110000) {
      out += "\\u{";
      if (control >= 0x10) out.push_back(kHex[control >> 4]);
      out.push_back(kHex[control & 0xF]);
      out.push_back('}');
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

// serde's "unexpected" wording for the value a reader did not want.
std::string unexpected(const JsonNode& node) {
  switch (node.kind()) {
    case JsonNode::Kind::Null:
      return "null";
    case JsonNode::Kind::Bool:
      return node.boolean() ? "boolean `true`" : "boolean `false`";
    case JsonNode::Kind::Int:
      return "integer `" + std::to_string(node.int_value()) + "`";
    case JsonNode::Kind::Uint:
      return "integer `" + std::to_string(node.uint_value()) + "`";
    case JsonNode::Kind::Float:
      return "floating point `" + format_json_number(node.float_value()) + "`";
    case JsonNode::Kind::String:
      return "string " + debug_quoted(node.string());
    case JsonNode::Kind::Array:
      return "sequence";
    case JsonNode::Kind::Object:
      return "map";
  }
  return "null";
}

// serde reports a wrong array or object before its first byte (it never
// consumed it) and a wrong scalar after its last.
JsonPosition type_error_position(const JsonNode& node) {
  const bool container = node.kind() == JsonNode::Kind::Array || node.kind() == JsonNode::Kind::Object;
  return container ? node.before() : node.after();
}

Error invalid_value(const JsonNode& node, std::string_view expected) {
  return json_error("invalid value: " + unexpected(node) + ", expected " + std::string(expected),
                    type_error_position(node));
}

std::string one_of(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() > 2) out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() == 2 ? " or " : ", ";
    out += "`";
    out += names[i];
    out += "`";
  }
  return out;
}

}  // namespace

double JsonNode::as_double() const {
  switch (kind_) {
    case Kind::Int:
      return static_cast<double>(payload_.int_value);
    case Kind::Uint:
      return static_cast<double>(payload_.uint_value);
    case Kind::Float:
      return payload_.float_value;
    default:
      return 0.0;
  }
}

const JsonNode* JsonNode::find(std::string_view key) const {
  const std::span<const JsonMember> all = members();
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (it->key() == key) return &it->value();
  }
  return nullptr;
}

Result<JsonNode> parse_json_document(std::string_view text) {
  Parser<NodeTree> parser(text);
  TRY(parser.within_budget());
  return parser.document();
}

Result<JsonNode> parse_json_document(std::string_view text, std::span<const std::string_view> kept) {
  Parser<NodeTree> parser(text, kept);
  TRY(parser.within_budget());
  return parser.document();
}

Status for_each_json_item(std::string_view text, std::span<const std::string_view> kept,
                          const std::function<Status(const JsonNode&)>& take) {
  Parser<NodeTree> parser(text, kept);
  // No counts: they would cost a little for every container of the text,
  // and an item alone is small.
  TRY(parser.within_budget(false));
  return parser.each_item(take);
}

// Built straight from the text: a tree of nodes beside the value would
// double what a reply costs while it is read.
Result<Json> parse_json(std::string_view text) {
  Parser<ValueTree> parser(text);
  TRY(parser.within_budget());
  return parser.document();
}

namespace {

template <typename J>
J convert_node(const JsonNode& node) {
  switch (node.kind()) {
    case JsonNode::Kind::Null:
      return nullptr;
    case JsonNode::Kind::Bool:
      return node.boolean();
    case JsonNode::Kind::Int:
      return node.int_value();
    case JsonNode::Kind::Uint:
      return node.uint_value();
    case JsonNode::Kind::Float:
      return node.float_value();
    case JsonNode::Kind::String:
      return std::string(node.string());
    case JsonNode::Kind::Array: {
      J out = J::array();
      for (const JsonNode& item : node.items()) out.push_back(convert_node<J>(item));
      return out;
    }
    case JsonNode::Kind::Object: {
      J out = J::object();
      for (const JsonMember& m : node.members()) out[std::string(m.key())] = convert_node<J>(m.value());
      return out;
    }
  }
  return nullptr;
}

}  // namespace

Json to_json(const JsonNode& node) { return convert_node<Json>(node); }

OrderedJson to_ordered_json(const JsonNode& node) { return convert_node<OrderedJson>(node); }

JsonNode to_json_node(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary:
      return JsonNode();
    case Json::value_t::boolean:
      return JsonNode::of_bool(value.get<bool>());
    case Json::value_t::number_integer: {
      const auto v = value.get<std::int64_t>();
      return v >= 0 ? JsonNode::of_uint(static_cast<std::uint64_t>(v)) : JsonNode::of_int(v);
    }
    case Json::value_t::number_unsigned:
      return JsonNode::of_uint(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return JsonNode::of_float(value.get<double>());
    case Json::value_t::string:
      return JsonNode::of_string(value.get_ref<const std::string&>());
    case Json::value_t::array: {
      std::vector<JsonNode> items;
      items.reserve(value.size());
      for (const Json& item : value) items.push_back(to_json_node(item));
      return JsonNode::of_array(std::move(items));
    }
    case Json::value_t::object: {
      std::vector<JsonMember> members;
      members.reserve(value.size());
      for (const auto& [key, item] : value.items()) members.emplace_back(key, to_json_node(item));
      return JsonNode::of_object(std::move(members));
    }
  }
  return JsonNode();
}

Error json_error(std::string_view message, JsonPosition at) {
  std::string text(message);
  if (at.known()) text += " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
  return Error(std::move(text));
}

Error json_invalid_type(const JsonNode& node, std::string_view expected) {
  return json_error("invalid type: " + unexpected(node) + ", expected " + std::string(expected),
                    type_error_position(node));
}

Status read_json_value(const JsonNode& node, std::string& out) {
  if (node.kind() != JsonNode::Kind::String) return Err(json_invalid_type(node, "a string"));
  out = std::string(node.string());
  return Ok();
}

Status read_json_value(const JsonNode& node, double& out) {
  if (!node.is_number()) return Err(json_invalid_type(node, "f64"));
  out = node.as_double();
  return Ok();
}

Status read_json_value(const JsonNode& node, bool& out) {
  if (node.kind() != JsonNode::Kind::Bool) return Err(json_invalid_type(node, "a boolean"));
  out = node.boolean();
  return Ok();
}

Status read_json_value(const JsonNode& node, std::int64_t& out) {
  switch (node.kind()) {
    case JsonNode::Kind::Int:
      out = node.int_value();
      return Ok();
    case JsonNode::Kind::Uint:
      if (node.uint_value() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return Err(invalid_value(node, "i64"));
      }
      out = static_cast<std::int64_t>(node.uint_value());
      return Ok();
    default:
      return Err(json_invalid_type(node, "i64"));
  }
}

Status read_json_value(const JsonNode& node, std::uint64_t& out) {
  switch (node.kind()) {
    case JsonNode::Kind::Uint:
      out = node.uint_value();
      return Ok();
    case JsonNode::Kind::Int:
      return Err(invalid_value(node, "u64"));
    default:
      return Err(json_invalid_type(node, "u64"));
  }
}

Status read_json_value(const JsonNode& node, std::uint32_t& out) {
  switch (node.kind()) {
    case JsonNode::Kind::Uint:
      if (node.uint_value() > std::numeric_limits<std::uint32_t>::max()) return Err(invalid_value(node, "u32"));
      out = static_cast<std::uint32_t>(node.uint_value());
      return Ok();
    case JsonNode::Kind::Int:
      return Err(invalid_value(node, "u32"));
    default:
      return Err(json_invalid_type(node, "u32"));
  }
}

Status read_json_value(const JsonNode& node, Json& out) {
  out = to_json(node);
  return Ok();
}

Result<std::size_t> read_json_variant(const JsonNode& node, std::span<const std::string_view> names) {
  if (node.kind() != JsonNode::Kind::String) {
    // serde's text reader only looks for a string or an object here; reading
    // from a value it names both.
    if (!node.after().known()) return Err(json_invalid_type(node, "string or map"));
    JsonPosition at = node.before();
    ++at.column;
    return Err(json_error(kExpectedValue, at));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == node.string()) return i;
  }
  std::string message = "unknown variant `" + std::string(node.string()) + "`, ";
  message += names.empty() ? "there are no variants" : "expected " + one_of(names);
  return Err(json_error(message, node.after()));
}

Status RecordReader::finish() {
  if (node_.kind() != JsonNode::Kind::Object) return Err(json_invalid_type(node_, "struct " + type_name_));
  for (const JsonMember& member : node_.members()) {
    Field* field = nullptr;
    for (Field& f : fields_) {
      if (f.key == member.key()) {
        field = &f;
        break;
      }
    }
    if (field == nullptr) continue;
    if (field->seen) return Err(json_error("duplicate field `" + field->key + "`", member.key_end()));
    field->seen = true;
    TRY(field->read(member.value()));
  }
  for (const Field& f : fields_) {
    if (f.required && !f.seen) return Err(json_error("missing field `" + f.key + "`", node_.after()));
  }
  return Ok();
}

}  // namespace orlavine
