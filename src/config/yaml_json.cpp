/*
 * Turns YAML text into a JSON tree in two calls. parse_single_yaml_document accepts a text with
 * exactly one document and gives its node tree; yaml_to_json then walks that tree through convert,
 * which counts depth and nodes against fixed limits. Scalars get their JSON type from their tag,
 * or from their spelling when they are plain, and map keys are brought to text the same way.
 * Refusals and standard exceptions, the YAML library's among them, come back as error results.
 */
#include "config/yaml_json.h"

#include <yaml-cpp/eventhandler.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

namespace orlavine::config {

namespace {

// What the shorthand `!!` stands for: `!!int` arrives as this prefix followed by `int`.
constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";
// Anchors can make a node its own descendant; nothing sane nests this deep.
constexpr int kMaxDepth = 256;
// Aliases let a few hundred bytes stand for billions of nodes (nine levels of
// nine aliases each); a settings file has a few dozen.
constexpr long kMaxNodes = 100'000;

// Only counts documents: the stream is walked once more to build the one it holds.
class DocumentCounter : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

bool all_of(std::string_view s, bool (*pred)(char)) {
  // An empty run is no number; this is what refuses a lone "-" in int_value.
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_null_text(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

// Only these spellings are booleans: `yes`, `no`, `on` and `off` stay text.
std::optional<bool> bool_text(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

// JSON has no form for infinity or NaN, so they become null, which the typed readers treat as
// missing.
Json finite_or_null(double d) { return std::isfinite(d) ? Json(d) : Json(nullptr); }

// [-+]? [0-9]+ | 0o [0-7]+ | 0x [0-9a-fA-F]+
std::optional<Json> int_value(std::string_view s) {
  // The prefix is lower case and takes no sign: `0X1F` and `-0x1F` stay text. `0x1F` gives 31, and
  // a value past 64 bits is refused here and by float_value, so it ends as text.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'x')) {
    const std::string_view digits = s.substr(2);
    const int base = s[1] == 'o' ? 8 : 16;
    if (!all_of(digits, base == 8 ? is_octal : is_hex)) return std::nullopt;
    uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    return Json(v);
  }
  // Leading zeros don't mean octal: `007` is 7.
  std::string_view digits = s;
  const bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) digits.remove_prefix(1);
  if (!all_of(digits, is_digit)) return std::nullopt;
  if (negative) {
    int64_t v = 0;
    // Parses from the sign on, because from_chars takes a '-' itself; this way the lowest int64_t
    // fits too.
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc() && ptr == s.data() + s.size()) return Json(v);
  } else {
    uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec == std::errc() && ptr == digits.data() + digits.size()) {
      // Signed up to 9223372036854775807, unsigned from there up to 18446744073709551615. A reader
      // of the tree has to expect both kinds.
      if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Json(static_cast<int64_t>(v));
      return Json(v);
    }
  }
  // Too many digits for a 64-bit integer: the float pattern matches it too.
  return std::nullopt;
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
// [-+]? ( \.inf | \.Inf | \.INF ) | \.nan | \.NaN | \.NAN
std::optional<Json> float_value(std::string_view s) {
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return Json(nullptr);
  std::string_view body = s;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) body.remove_prefix(1);
  if (body == ".inf" || body == ".Inf" || body == ".INF") return Json(nullptr);

  size_t i = 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < body.size() && is_digit(body[i])) ++i;
    return i - from;
  };
  // Counts the digits on each side of the point, as either side may be empty but not both: `5.`
  // and `.5` are numbers, `.` is not.
  const size_t whole = digits();
  size_t fraction = 0;
  if (i < body.size() && body[i] == '.') {
    ++i;
    fraction = digits();
  }
  if (whole == 0 && fraction == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '-' || body[i] == '+')) ++i;
    // An exponent mark needs digits after it, so `1e` stays text.
    if (digits() == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;

  // from_chars takes no leading '+'.
  std::string_view number = s[0] == '+' ? s.substr(1) : s;
  double d = 0;
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), d);
  if (ptr != number.data() + number.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Past the double range: the infinity of that sign, or a zero below it.
    return Json(nullptr);
  }
  return finite_or_null(d);
}

// Integers are tried before floats because the float pattern matches them too, and 47823 would
// turn into a double. Twenty nines overflow int_value and go on to float_value, which gives about
// 1e20. What fits no pattern is text.
Result<Json> plain_scalar(std::string_view s) {
  if (is_null_text(s)) return Json(nullptr);
  if (auto b = bool_text(s)) return Json(*b);
  if (auto i = int_value(s)) return *i;
  if (auto f = float_value(s)) return *f;
  return Json(std::string(s));
}

// The YAML library tags a plain scalar "?", and only that one has its type guessed from its
// spelling. Quoting is thus how a user keeps `"123"` or `"true"` as text.
Result<Json> tagged_scalar(const std::string& tag, const std::string& text) {
  if (tag == "?") return plain_scalar(text);
  // "!" marks a quoted or block scalar: always a text.
  if (tag == "!") return Json(text);
  // Without a colon rfind gives npos, and npos + 1 wraps to 0, so the whole tag is the name.
  const std::string_view name = std::string_view(tag).substr(tag.rfind(':') + 1);
  if (tag.starts_with(kTagPrefix)) {
    if (name == "str") return Json(text);
    if (name == "null" && is_null_text(text)) return Json(nullptr);
    if (name == "bool") {
      if (auto b = bool_text(text)) return Json(*b);
    }
    if (name == "int") {
      if (auto i = int_value(text)) return *i;
    }
    if (name == "float") {
      // An integer is fine under this tag but is stored as a double: `!!float 3` gives 3.0.
      if (auto i = int_value(text)) return finite_or_null(i->get<double>());
      if (auto f = float_value(text)) return *f;
    }
    // Reached when the tag is known but the text doesn't fit it, as in `!!int abc`; an unknown tag
    // gets the other error below.
    if (name == "str" || name == "null" || name == "bool" || name == "int" || name == "float") {
      return Err("invalid value `" + text + "` for tag `" + tag + "`");
    }
  }
  return Err("unsupported tag `" + tag + "`");
}

// JSON keys are text, so typed keys are written out: `True` becomes "true" and `0x10` becomes
// "16". Two spellings of one integer therefore meet as a duplicate key in convert. A null key is
// refused.
Result<std::string> key_name(const YAML::Node& key) {
  if (!key.IsScalar()) return Err(std::string("key must be a string"));
  Json value = TRY(tagged_scalar(key.Tag(), key.Scalar()));
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return std::string(value.get<bool>() ? "true" : "false");
  if (value.is_number_integer()) return value.dump();
  // A float key keeps its own spelling, so `1.50` doesn't turn into "1.5".
  if (value.is_number_float()) return std::string(key.Scalar());
  return Err(std::string("key must be a string"));
}

bool container_tag_ok(const std::string& tag, std::string_view kind) {
  return tag == "?" || tag == "!" || tag == std::string(kTagPrefix) + std::string(kind);
}

// depth belongs to one path from the root, while nodes_left is one budget shared by the whole
// walk. A node reached through several aliases is converted, and paid for, each time.
Result<Json> convert(const YAML::Node& node, int depth, long& nodes_left) {
  if (depth > kMaxDepth) return Err(std::string("YAML nested too deeply"));
  if (--nodes_left < 0) return Err(std::string("YAML expands to too many values"));
  switch (node.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
      return Json(nullptr);
    case YAML::NodeType::Scalar:
      return tagged_scalar(node.Tag(), node.Scalar());
    case YAML::NodeType::Sequence: {
      if (!container_tag_ok(node.Tag(), "seq")) return Err("unsupported tag `" + node.Tag() + "`");
      Json out = Json::array();
      for (const auto& item : node) out.push_back(TRY(convert(item, depth + 1, nodes_left)));
      return out;
    }
    case YAML::NodeType::Map: {
      if (!container_tag_ok(node.Tag(), "map")) return Err("unsupported tag `" + node.Tag() + "`");
      Json out = Json::object();
      for (const auto& member : node) {
        std::string name = TRY(key_name(member.first));
        // Compared after key_name, so it catches keys that are equal only as text. Without it the
        // later value would silently replace the earlier one.
        if (out.contains(name)) return Err("duplicate key `" + name + "`");
        out[name] = TRY(convert(member.second, depth + 1, nodes_left));
      }
      return out;
    }
  }
  return Json(nullptr);
}

}  // namespace

Result<YAML::Node> parse_single_yaml_document(const std::string& text) {
  try {
    // Not LoadAll: on some malformed streams (a lone ",") the parser yields
    // empty documents without end, so counting stops at the second.
    std::istringstream stream(text);
    // This pass only counts and uses up the stream, so the document is built from the text again
    // below.
    YAML::Parser parser(stream);
    DocumentCounter counter;
    int documents = 0;
    while (documents < 2 && parser.HandleNextDocument(counter)) ++documents;
    if (documents == 0) return Err(std::string("no YAML document in the stream"));
    if (documents > 1) return Err(std::string("more than one YAML document in the stream"));
    // Load builds just the first document; the count above keeps a second one from being dropped
    // without a word. An empty text has already been refused.
    return YAML::Load(text);
  } catch (const std::exception& e) {
    return Err(std::string(e.what()));
  }
}

Result<Json> yaml_to_json(const YAML::Node& node) {
  try {
    // A fresh budget for each call; convert takes it by reference down the recursion.
    long nodes_left = kMaxNodes;
    return convert(node, 0, nodes_left);
  } catch (const std::exception& e) {
    return Err(std::string(e.what()));
  }
}

}  // namespace orlavine::config
