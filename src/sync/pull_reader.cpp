#include "sync/pull_reader.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <bitset>
#include <charconv>
#include <limits>
#include <system_error>
#include <utility>

#include "core/json.h"
#include "core/json_read.h"
#include "core/json_tree_budget.h"
#include "core/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orlavine::sync {
namespace {

// Keys longer than this are none of "items", "next", "more", "id" and "kind".
constexpr std::size_t KEY_CAPTURE = 64;
// A "next" or "more" longer than this is no 64-bit integer and no boolean.
constexpr std::size_t SCALAR_CAPTURE = 64;
// Enough of an id or kind to name a passed-over item in a log line.
constexpr std::size_t NAME_CAPTURE = 1024;
// Significant digits kept of a number too long to keep whole: more than the
// 309 that decide whether a number fits a double.
constexpr std::size_t SIGNIFICANT_KEPT = 400;

// Where a container sits in the reply, which decides what of it is kept.
enum class Role : std::uint8_t { Top, Items, Element, Other };
// The member of the top object or of an item whose value is being read.
enum class Member : std::uint8_t { None, Items, Next, More, Id, Kind };
enum class Expect : std::uint8_t { FirstKey, Key, Colon, Value, FirstValue, CommaOrEnd };

struct Frame {
  bool object = false;
  Role role = Role::Other;
  Expect expect = Expect::FirstValue;
  Member member = Member::None;
};

enum class Lex : std::uint8_t { Between, String, Number, Literal };
enum class Str : std::uint8_t { Plain, Escape, Hex, LowBackslash, LowU };
enum class Num : std::uint8_t { Minus, Zero, Int, Dot, Frac, Exp, ExpSign, ExpDigits };

// The raw bytes of one token, up to a length; past it the token counts as
// unusable rather than cut.
struct Capture {
  bool active = false;
  bool overflow = false;
  std::size_t limit = 0;
  std::string raw;

  void start(std::size_t cap) {
    active = true;
    overflow = false;
    limit = cap;
    raw.clear();
  }
  void add(char c) {
    if (!active || overflow) return;
    if (raw.size() == limit) {
      overflow = true;
      raw.clear();
      return;
    }
    raw.push_back(c);
  }
  // The captured text, none when it ran past its length or was not taken.
  std::optional<std::string> take() {
    std::optional<std::string> out;
    if (active && !overflow) out = std::move(raw);
    active = false;
    raw.clear();
    return out;
  }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text of a string token's raw inside, its escapes decoded; empty when
// there is none.
std::string decode_string(const std::optional<std::string>& raw) {
  if (!raw) return {};
  auto value = parse_json("\"" + *raw + "\"");
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::atomic<bool> LANE{true};

// The first byte of `text` from `at` on that may move where an item ends: a
// quote, a backslash or a bracket; the text's end when there is none.
std::size_t lane_mark(std::string_view text, std::size_t at) {
  const char* p = text.data() + at;
  const char* const end = text.data() + text.size();
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // With the 0x20 bit set, '[' reads as '{' and ']' as '}', and no other byte does.
  const __m128i fold = _mm_set1_epi8(0x20);
  const __m128i open = _mm_set1_epi8('{');
  const __m128i close = _mm_set1_epi8('}');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i folded = _mm_or_si128(v, fold);
    const auto marks = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                       _mm_or_si128(_mm_cmpeq_epi8(folded, open), _mm_cmpeq_epi8(folded, close)))));
    if (marks != 0) {
      return static_cast<std::size_t>(p - text.data()) + static_cast<std::size_t>(std::countr_zero(marks));
    }
    p += 16;
  }
#endif
  for (; p != end; ++p) {
    const char c = *p;
    if (c == '"' || c == '\\' || c == '{' || c == '}' || c == '[' || c == ']') break;
  }
  return static_cast<std::size_t>(p - text.data());
}

// Where the lane stands between two bytes of an item: how many containers
// are open, whether in a string, whether the next byte is escaped.
struct LaneState {
  std::size_t depth = 1;
  bool in_string = false;
  bool escape = false;
};

#if defined(__SSE2__)
// The 64 bytes at `p` as bit masks, a bit a byte (the first byte the lowest):
// quotes, backslashes, opening and closing brackets.
struct LaneBlock {
  std::uint64_t quote = 0;
  std::uint64_t backslash = 0;
  std::uint64_t open = 0;
  std::uint64_t close = 0;
};

LaneBlock lane_block(const char* p) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // With the 0x20 bit set, '[' reads as '{' and ']' as '}', and no other byte does.
  const __m128i fold = _mm_set1_epi8(0x20);
  const __m128i open = _mm_set1_epi8('{');
  const __m128i close = _mm_set1_epi8('}');
  const auto bits = [](__m128i equal, int at) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(equal))) << at;
  };
  LaneBlock out;
  for (int at = 0; at < 64; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const __m128i folded = _mm_or_si128(v, fold);
    out.quote |= bits(_mm_cmpeq_epi8(v, quote), at);
    out.backslash |= bits(_mm_cmpeq_epi8(v, backslash), at);
    out.open |= bits(_mm_cmpeq_epi8(folded, open), at);
    out.close |= bits(_mm_cmpeq_epi8(folded, close), at);
  }
  return out;
}

// The bytes a backslash escapes: the one after each run of an odd number of
// them. `carry`: the block's first byte is escaped (by the block before);
// set for the next block likewise.
std::uint64_t escaped_bytes(std::uint64_t backslash, bool& carry) {
  const std::uint64_t in = carry ? 1 : 0;
  if (backslash == 0) {
    carry = false;
    return in;
  }
  // An escaped backslash escapes nothing.
  backslash &= ~in;
  const std::uint64_t follows = (backslash << 1) | in;
  constexpr std::uint64_t EVEN = 0x5555555555555555ULL;
  // Runs that start on an odd bit, carried by the addition to their ends.
  const std::uint64_t odd_starts = backslash & ~EVEN & ~follows;
  std::uint64_t ends = 0;
  carry = __builtin_add_overflow(odd_starts, backslash, &ends);
  return (EVEN ^ (ends << 1)) & follows;
}

// Each bit set from a set bit on up to the next, that one not included.
std::uint64_t between_marks(std::uint64_t marks) {
  for (int shift = 1; shift < 64; shift *= 2) marks ^= marks << shift;
  return marks;
}

// The 64 bytes at `p` for where the item ends: the index of its last byte
// among them, none while it goes on (`state` then stands after them). What
// the text does not allow (a backslash outside a string) may be taken
// otherwise than by the byte-at-a-time lane; the end the lane finds is
// checked whole all the same.
std::optional<std::size_t> lane_block_end(const char* p, LaneState& state) {
  const LaneBlock block = lane_block(p);
  const std::uint64_t quotes = block.quote & ~escaped_bytes(block.backslash, state.escape);
  const std::uint64_t inside = between_marks(quotes) ^ (state.in_string ? ~std::uint64_t{0} : 0);
  state.in_string = (inside >> 63) != 0;
  const std::uint64_t open = block.open & ~inside;
  const std::uint64_t close = block.close & ~inside;
  const auto closes = static_cast<std::size_t>(std::popcount(close));
  if (closes < state.depth) {
    state.depth = state.depth + static_cast<std::size_t>(std::popcount(open)) - closes;
    return std::nullopt;
  }
  for (std::uint64_t marks = open | close; marks != 0; marks &= marks - 1) {
    const int at = std::countr_zero(marks);
    if ((open >> at) & 1) {
      ++state.depth;
    } else if (--state.depth == 0) {
      return static_cast<std::size_t>(at);
    }
  }
  return std::nullopt;
}
#endif

// What an item's inside adds to the reading of the reply: its values (the
// item's own not among them) and what they cost as a tree.
struct ElementScan {
  std::size_t values = 0;
  JsonTreeTally tally;
};

// An item held whole, from its opening brace to its closing one, `outer`
// containers deep, read as the reading byte by byte would read it: none when
// it holds anything that reading refuses, and when it holds what this one
// leaves to it (a number long enough to come near a double's edge, nesting
// near the limit), which then reads it again.
std::optional<ElementScan> scan_element(std::string_view text, std::size_t outer) {
  ElementScan out;
  const char* p = text.data();
  const char* const end = p + text.size();
  if (p == end || *p != '{') return std::nullopt;
  ++p;
  // Whether each container open in the item is an object; the item's own first.
  std::bitset<MAX_JSON_DEPTH> object;
  object[0] = true;
  std::size_t depth = 1;
  enum class Want : std::uint8_t { FirstKey, Key, FirstValue, Value, AfterValue };
  Want want = Want::FirstKey;
  const auto space = [&] {
    while (p != end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  };
  // The string at p's opening quote; its raw length, escapes and all.
  const auto string = [&](std::size_t& raw) {
    const char* const start = ++p;
    for (;;) {
      p += json_plain_run(std::string_view(p, static_cast<std::size_t>(end - p)));
      if (p == end) return false;
      const char c = *p++;
      if (c == '"') {
        raw = static_cast<std::size_t>(p - 1 - start);
        return true;
      }
      if (c != '\\' || p == end) return false;
      switch (*p++) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          continue;
        case 'u':
          break;
        default:
          return false;
      }
      const auto hex4 = [&](std::uint32_t& code) {
        if (end - p < 4) return false;
        code = 0;
        for (int k = 0; k < 4; ++k) {
          const int d = hex_value(p[k]);
          if (d < 0) return false;
          code = code * 16 + static_cast<std::uint32_t>(d);
        }
        p += 4;
        return true;
      };
      std::uint32_t code = 0;
      if (!hex4(code) || (code >= 0xDC00 && code <= 0xDFFF)) return false;
      // A leading surrogate, and the trailing one it must have right after it.
      if (code >= 0xD800 && code <= 0xDBFF &&
          (end - p < 2 || p[0] != '\\' || p[1] != 'u' || !(p += 2, hex4(code)) || code < 0xDC00 || code > 0xDFFF)) {
        return false;
      }
    }
  };
  const auto word = [&](std::string_view w) {
    if (static_cast<std::size_t>(end - p) < w.size() || std::string_view(p, w.size()) != w) return false;
    p += w.size();
    return true;
  };
  const auto digits = [&] {
    const char* const from = p;
    while (p != end && is_digit(*p)) ++p;
    return static_cast<std::size_t>(p - from);
  };
  // Short, with an exponent of two digits at most: far inside a double's range.
  const auto number = [&] {
    const char* const start = p;
    if (*p == '-') ++p;
    if (p == end || !is_digit(*p)) return false;
    if (*p == '0') {
      ++p;
    } else {
      digits();
    }
    if (p != end && *p == '.') {
      ++p;
      if (digits() == 0) return false;
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p != end && (*p == '+' || *p == '-')) ++p;
      const std::size_t exponent = digits();
      if (exponent == 0 || exponent > 2) return false;
    }
    return p - start <= 40;
  };
  for (;;) {
    space();
    if (p == end) return std::nullopt;
    const bool in_object = object[depth - 1];
    const bool closes = (want == Want::FirstKey && *p == '}') || (want == Want::FirstValue && *p == ']') ||
                        (want == Want::AfterValue && *p == (in_object ? '}' : ']'));
    if (closes) {
      ++p;
      if (--depth == 0) {
        if (p != end) return std::nullopt;
        return out;
      }
      want = Want::AfterValue;
      continue;
    }
    switch (want) {
      case Want::FirstKey:
      case Want::Key: {
        std::size_t raw = 0;
        if (*p != '"' || !string(raw)) return std::nullopt;
        out.tally.key(raw);
        space();
        if (p == end || *p != ':') return std::nullopt;
        ++p;
        want = Want::Value;
        continue;
      }
      case Want::AfterValue:
        if (*p != ',') return std::nullopt;
        ++p;
        want = in_object ? Want::Key : Want::Value;
        continue;
      case Want::FirstValue:
      case Want::Value:
        break;
    }
    ++out.values;
    if (in_object) {
      out.tally.member();
    } else {
      out.tally.item();
    }
    want = Want::AfterValue;
    switch (*p) {
      case '{':
      case '[':
        if (outer + depth + 1 >= static_cast<std::size_t>(MAX_JSON_DEPTH)) return std::nullopt;
        object[depth] = *p == '{';
        if (*p == '{') {
          out.tally.object();
          want = Want::FirstKey;
        } else {
          out.tally.array();
          want = Want::FirstValue;
        }
        ++depth;
        ++p;
        break;
      case '"': {
        std::size_t raw = 0;
        if (!string(raw)) return std::nullopt;
        out.tally.string(raw);
        break;
      }
      case 't':
        if (!word("true")) return std::nullopt;
        break;
      case 'f':
        if (!word("false")) return std::nullopt;
        break;
      case 'n':
        if (!word("null")) return std::nullopt;
        break;
      default:
        if (!number()) return std::nullopt;
    }
  }
}

}  // namespace

void set_pull_reader_lane_for_tests(bool on) { LANE = on; }

std::optional<std::size_t> lane_blocks_end_for_tests(std::string_view text) {
#if defined(__SSE2__)
  LaneState state;
  for (std::size_t at = 1; text.size() - at >= 64; at += 64) {
    if (const auto last = lane_block_end(text.data() + at, state)) return at + *last;
  }
#endif
  (void)text;
  return std::nullopt;
}

void BlockText::append(std::string_view bytes) {
  size_ += bytes.size();
  while (!bytes.empty()) {
    if (blocks_.empty() || blocks_.back().size() == BLOCK) {
      blocks_.push_back(std::move(spare_));
      spare_ = std::string();
    }
    std::string& last = blocks_.back();
    const std::size_t n = std::min(bytes.size(), BLOCK - last.size());
    last.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
}

void BlockText::shrink_to_fit() {
  if (!blocks_.empty()) blocks_.back().shrink_to_fit();
}

void BlockText::clear() {
  if (!blocks_.empty()) {
    spare_ = std::move(blocks_.front());
    spare_.clear();
  }
  blocks_.clear();
  size_ = 0;
}

std::optional<std::string_view> BlockText::contiguous() const {
  if (blocks_.empty()) return std::string_view();
  if (blocks_.size() == 1) return std::string_view(blocks_.front());
  return std::nullopt;
}

std::string BlockText::str() const {
  std::string out;
  out.reserve(size_);
  for (const std::string& block : blocks_) out += block;
  return out;
}

struct PullReplyReader::Impl {
  Impl(std::int64_t since, std::size_t bound, PulledElementSink sink)
      : since(since),
        signed_bound(
            static_cast<std::int64_t>(std::min<std::size_t>(bound, std::numeric_limits<std::int64_t>::max() / 2))),
        sink(std::move(sink)) {}

  std::int64_t since;
  // The bound on what the items may weigh, in the reckoning of weigh().
  std::int64_t signed_bound;
  PulledElementSink sink;
  bool sink_stopped = false;

  // Structure.
  std::vector<Frame> stack;
  bool top_done = false;
  // The token being read.
  Lex lex = Lex::Between;
  Str str = Str::Plain;
  int hex_left = 0;
  std::uint32_t hex = 0;
  bool low_surrogate_due = false;
  int utf8_left = 0;
  unsigned char utf8_low = 0x80;
  unsigned char utf8_high = 0xBF;
  bool string_is_key = false;
  Num num = Num::Minus;
  // The number being read, for its range: its text while it is short, and
  // where its first significant digit stands (as a power of ten) for a long one.
  std::string number;
  bool number_long = false;
  bool number_nonzero = false;
  std::int64_t number_digits = 0;  // of the integer part, or of the fraction once in it
  std::int64_t leading_exp = 0;
  bool exp_positive = true;
  std::int64_t exp = 0;
  bool exp_overflow = false;
  std::string_view literal;
  std::size_t literal_at = 0;
  // Captures: a key, "next" or "more", an item's "id" or "kind".
  Capture key;
  Capture scalar;
  Capture name;
  std::optional<std::string> next_raw;
  std::optional<std::string> more_raw;
  std::optional<std::string> id_raw;
  std::optional<std::string> kind_raw;
  // What the whole reply's values would cost held as a tree, judged against
  // its length once it has all come, as every reader of outside text judges.
  JsonTreeTally tally;
  std::size_t text_bytes = 0;
  std::size_t string_bytes = 0;  // of the string being read, as in the text
  // The first significant digits of a long number, enough to tell whether one
  // of a double's largest magnitude still fits it.
  std::string significant;
  // The item being read: its text so far (while it fits), where in the
  // current chunk its bytes not yet copied begin, and its values so far.
  bool in_element = false;
  bool skimming = false;
  BlockText element;
  std::size_t span_from = 0;
  std::size_t element_values = 0;
  // The page so far, and the weight of the items kept.
  std::vector<PulledElement> elements;
  std::size_t kept_weight = 0;
  // Position, for error texts.
  std::size_t line = 1;
  std::size_t column = 0;
  // How reading ended early.
  std::optional<Error> error;
  std::optional<std::size_t> too_large_after;
  // Any of error, too_large_after and sink_stopped: looked at after every byte.
  bool halted = false;

  // The lane: the inside of an item (an object) read only for where it ends,
  // and then checked whole by scan_element, at a fraction of the cost of
  // reading it byte by byte. What the check does not settle is read again
  // byte by byte from the item's first brace, as if there were no lane: the
  // outcome, its errors' places included, is the same either way.
  bool lane_due = false;
  bool lane = false;
  bool replaying = false;
  std::size_t lane_depth = 0;
  bool lane_string = false;
  bool lane_escape = false;
  // What the reading stood at right after the item's brace.
  JsonTreeTally lane_tally;
  std::size_t lane_values = 0;
  std::size_t lane_line = 0;
  std::size_t lane_column = 0;

  bool stopped() const { return halted; }

  void fail(std::string_view message) {
    if (stopped()) return;
    error = json_error(message, JsonPosition{line, column + 1});
    halted = true;
  }

  // ---- The item being read ---------------------------------------------

  void element_start(std::size_t at) {
    in_element = true;
    skimming = false;
    element.clear();
    span_from = at;
    element_values = 0;
    id_raw.reset();
    kind_raw.reset();
    reweigh();
  }

  // The weight of the item being read, its text taken up to `end` of this chunk.
  std::size_t element_weight(std::size_t end) const {
    return pulled_item_weight(element.size() + (end - span_from), element_values);
  }

  // What the items kept and the item being read weigh together, less the
  // place in this chunk its bytes not yet copied begin from: adding the end of
  // its text so far in this chunk gives their weight. Set anew whenever any
  // of them changes, except the copying of the item's bytes, which moves its
  // size and that place alike. Far below any bound while no item is weighed.
  static constexpr std::int64_t UNWEIGHED = std::numeric_limits<std::int64_t>::min() / 2;
  std::int64_t weight_less_place = UNWEIGHED;

  void reweigh() {
    weight_less_place = in_element && !skimming ? static_cast<std::int64_t>(kept_weight + element_weight(span_from)) -
                                                      static_cast<std::int64_t>(span_from)
                                                : UNWEIGHED;
  }

  // Settles an item that, up to `end` of this chunk, no longer fits beside
  // those kept. Past the bound with items kept before it, the page is asked
  // for again with those only (in its own page it may fit); with none kept,
  // it weighs more than the bound alone and is passed over. Called after
  // every byte, so where it stops fitting is the same whatever the pieces.
  [[gnu::always_inline]] void weigh(std::size_t end) {
    if (weight_less_place + static_cast<std::int64_t>(end) > signed_bound) [[unlikely]]
      too_heavy();
  }

  void too_heavy() {
    if (kept_weight == 0) {
      skimming = true;
      element = BlockText();
    } else {
      too_large_after = elements.size();
      halted = true;
    }
    reweigh();
  }

  // Keeps the item's bytes of this chunk up to `end`.
  void copy(std::string_view chunk, std::size_t end) {
    if (in_element && !skimming) element.append(chunk.substr(span_from, end - span_from));
    span_from = end;
  }

  void element_end(std::string_view chunk, std::size_t end) {
    weigh(end);
    if (stopped()) return;
    const std::size_t weight = element_weight(end);
    copy(chunk, end);
    in_element = false;
    reweigh();
    PulledElement done = skimming ? PulledElement{std::nullopt, decode_string(id_raw), decode_string(kind_raw)}
                                  : PulledElement{std::move(element), {}, {}};
    element = BlockText();
    if (sink) {
      // Taken at once: nothing of it stays here, so the bound is the item's own.
      if (!sink(std::move(done))) sink_stopped = halted = true;
      if (done.text) {
        element = std::move(*done.text);
        element.clear();
      }
      return;
    }
    if (done.text) {
      kept_weight += weight;
      done.text->shrink_to_fit();
    }
    elements.push_back(std::move(done));
  }

  // ---- Values ------------------------------------------------------------

  Frame* parent() { return stack.empty() ? nullptr : &stack.back(); }

  void value_start(char c, std::size_t at) {
    Frame* up = parent();
    const Role up_role = up != nullptr ? up->role : Role::Other;
    const Member up_member = up != nullptr ? up->member : Member::None;
    if (up_role == Role::Items) element_start(at);
    if (in_element) {
      ++element_values;
      reweigh();
    }
    if (up != nullptr && up->object) {
      tally.member();
    } else {
      tally.item();
    }
    if (up_role == Role::Top && (up_member == Member::Next || up_member == Member::More)) {
      // Only a number or a literal can be an integer or a boolean.
      if (c == '-' || is_digit(c) || c == 't' || c == 'f' || c == 'n') scalar.start(SCALAR_CAPTURE);
    }
    switch (c) {
      case '{':
      case '[': {
        if (stack.size() + 1 >= static_cast<std::size_t>(MAX_JSON_DEPTH)) return fail("recursion limit exceeded");
        if (c == '{') {
          tally.object();
        } else {
          tally.array();
        }
        Role role = Role::Other;
        if (up == nullptr && c == '{') role = Role::Top;
        if (up_role == Role::Top && up_member == Member::Items && c == '[') role = Role::Items;
        if (up_role == Role::Items && c == '{') {
          role = Role::Element;
          lane_due = LANE && !replaying;
        }
        stack.push_back(Frame{c == '{', role, c == '{' ? Expect::FirstKey : Expect::FirstValue, Member::None});
        return;
      }
      case '"':
        lex = Lex::String;
        str = Str::Plain;
        string_is_key = false;
        string_bytes = 0;
        if (up_role == Role::Element && (up_member == Member::Id || up_member == Member::Kind)) {
          name.start(NAME_CAPTURE);
        }
        return;
      case 't':
        return start_literal("true");
      case 'f':
        return start_literal("false");
      case 'n':
        return start_literal("null");
      case '-':
        start_number();
        num = Num::Minus;
        number_text(c);
        return;
      default:
        if (!is_digit(c)) return fail("expected value");
        start_number();
        first_digit(c);
        number_text(c);
    }
  }

  void start_number() {
    lex = Lex::Number;
    number.clear();
    number_long = false;
    number_nonzero = false;
    number_digits = 0;
    leading_exp = 0;
    exp_positive = true;
    exp = 0;
    exp_overflow = false;
    significant.clear();
  }

  void significant_digit(char c) {
    if (number_nonzero && significant.size() < SIGNIFICANT_KEPT) significant.push_back(c);
  }

  void number_text(char c) {
    scalar.add(c);
    if (number_long) return;
    // Longer numbers than any real reply holds are judged by their magnitude.
    if (number.size() == 1024) {
      number_long = true;
      number.clear();
      return;
    }
    number.push_back(c);
  }

  void first_digit(char c) {
    num = c == '0' ? Num::Zero : Num::Int;
    number_digits = 1;
    number_nonzero = c != '0';
    significant_digit(c);
  }

  // Whether the number fits a double, as the whole reply's reading decides:
  // too large is an error, too small is zero.
  bool number_in_range() const {
    if (exp_overflow) return !(number_nonzero && exp_positive);
    const std::int64_t magnitude = leading_exp + (exp_positive ? exp : -exp);
    // Below 1e308 every number fits (one too small for a double reads as zero).
    if (!number_nonzero || magnitude < 309) return true;
    if (number_long) {
      // From 1e309 none fits; in between the digits decide. The largest
      // double and the halfway point past it are whole numbers of 309
      // digits, so the first SIGNIFICANT_KEPT digits decide as all of them
      // would.
      if (magnitude > 309) return false;
      const std::string edge = significant.substr(0, 1) + "." + significant.substr(1) + "e308";
      double d = 0.0;
      return std::from_chars(edge.data(), edge.data() + edge.size(), d).ec != std::errc::result_out_of_range;
    }
    const char* b = number.data();
    const char* e = number.data() + number.size();
    if (number.find_first_of(".eE") == std::string::npos) {
      std::uint64_t u = 0;
      std::int64_t v = 0;
      if (number[0] != '-' && std::from_chars(b, e, u).ec == std::errc()) return true;
      if (number[0] == '-' && std::from_chars(b, e, v).ec == std::errc()) return true;
    }
    double d = 0.0;
    const auto result = std::from_chars(b, e, d);
    return !(result.ec == std::errc::result_out_of_range && magnitude > 0);
  }

  void start_literal(std::string_view word) {
    lex = Lex::Literal;
    literal = word;
    literal_at = 1;
    scalar.add(word[0]);
  }

  // A value has ended with the byte before `end`.
  void value_done(std::string_view chunk, std::size_t end) {
    Frame* up = parent();
    if (up == nullptr) {
      top_done = true;
      return;
    }
    if (up->role == Role::Items) element_end(chunk, end);
    if (up->role == Role::Top && up->member == Member::Next) next_raw = scalar.take();
    if (up->role == Role::Top && up->member == Member::More) more_raw = scalar.take();
    if (up->role == Role::Element && up->member == Member::Id) id_raw = name.take();
    if (up->role == Role::Element && up->member == Member::Kind) kind_raw = name.take();
    scalar.active = false;
    name.active = false;
    up->expect = Expect::CommaOrEnd;
  }

  void key_done() {
    Frame& frame = stack.back();
    frame.expect = Expect::Colon;
    frame.member = Member::None;
    if (frame.role != Role::Top && frame.role != Role::Element) return;
    const std::string text = decode_string(key.take());
    if (frame.role == Role::Top) {
      if (text == "items") {
        // As in any reading of the reply, the last of repeated keys counts.
        frame.member = Member::Items;
        elements.clear();
        kept_weight = 0;
        reweigh();
      } else if (text == "next") {
        frame.member = Member::Next;
        next_raw.reset();
      } else if (text == "more") {
        frame.member = Member::More;
        more_raw.reset();
      }
    } else if (text == "id") {
      frame.member = Member::Id;
    } else if (text == "kind") {
      frame.member = Member::Kind;
    }
  }

  void close(std::string_view chunk, std::size_t at) {
    stack.pop_back();
    value_done(chunk, at + 1);
  }

  // ---- Bytes ---------------------------------------------------------------

  // One byte between tokens.
  void structure(char c, std::string_view chunk, std::size_t at) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return;
    Frame* frame = parent();
    if (frame == nullptr) {
      if (top_done) return fail("trailing characters");
      return value_start(c, at);
    }
    if (frame->object) {
      switch (frame->expect) {
        case Expect::FirstKey:
          if (c == '}') return close(chunk, at);
          [[fallthrough]];
        case Expect::Key:
          if (c == '}') return fail("trailing comma");
          if (c != '"') return fail("key must be a string");
          lex = Lex::String;
          str = Str::Plain;
          string_is_key = true;
          string_bytes = 0;
          if (frame->role == Role::Top || frame->role == Role::Element) key.start(KEY_CAPTURE);
          return;
        case Expect::Colon:
          if (c != ':') return fail("expected `:`");
          frame->expect = Expect::Value;
          return;
        case Expect::Value:
          return value_start(c, at);
        case Expect::CommaOrEnd:
          if (c == ',') {
            frame->expect = Expect::Key;
            return;
          }
          if (c == '}') return close(chunk, at);
          return fail("expected `,` or `}`");
        case Expect::FirstValue:
          return fail("expected value");
      }
    }
    switch (frame->expect) {
      case Expect::FirstValue:
        if (c == ']') return close(chunk, at);
        return value_start(c, at);
      case Expect::Value:
        if (c == ']') return fail("trailing comma");
        return value_start(c, at);
      case Expect::CommaOrEnd:
        if (c == ',') {
          frame->expect = Expect::Value;
          return;
        }
        if (c == ']') return close(chunk, at);
        return fail("expected `,` or `]`");
      default:
        return fail("expected value");
    }
  }

  void string_byte(char c, std::string_view chunk, std::size_t at) {
    const auto b = static_cast<unsigned char>(c);
    if (c != '"' || str != Str::Plain || utf8_left > 0) ++string_bytes;
    switch (str) {
      case Str::Plain:
        if (utf8_left > 0) {
          if (b < utf8_low || b > utf8_high) return fail("invalid unicode code point");
          --utf8_left;
          utf8_low = 0x80;
          utf8_high = 0xBF;
          break;
        }
        if (c == '"') {
          lex = Lex::Between;
          if (string_is_key) {
            tally.key(string_bytes);
            return key_done();
          }
          tally.string(string_bytes);
          return value_done(chunk, at + 1);
        }
        if (c == '\\') {
          str = Str::Escape;
          break;
        }
        if (b < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
        if (b >= 0x80 && !utf8_lead(b)) return fail("invalid unicode code point");
        break;
      case Str::Escape:
        if (c == 'u') {
          str = Str::Hex;
          hex_left = 4;
          hex = 0;
          break;
        }
        if (c != '"' && c != '\\' && c != '/' && c != 'b' && c != 'f' && c != 'n' && c != 'r' && c != 't') {
          return fail("invalid escape");
        }
        str = Str::Plain;
        break;
      case Str::Hex: {
        const int d = hex_value(c);
        if (d < 0) return fail("invalid escape");
        hex = hex * 16 + static_cast<std::uint32_t>(d);
        if (--hex_left > 0) break;
        const bool trailing = hex >= 0xDC00 && hex <= 0xDFFF;
        // A trailing surrogate only right after a leading one, and always there.
        if (low_surrogate_due != trailing) return fail("lone leading surrogate in hex escape");
        low_surrogate_due = hex >= 0xD800 && hex <= 0xDBFF;
        str = low_surrogate_due ? Str::LowBackslash : Str::Plain;
        break;
      }
      case Str::LowBackslash:
        if (c != '\\') return fail("unexpected end of hex escape");
        str = Str::LowU;
        break;
      case Str::LowU:
        if (c != 'u') return fail("unexpected end of hex escape");
        str = Str::Hex;
        hex_left = 4;
        hex = 0;
        break;
    }
    if (string_is_key) {
      key.add(c);
    } else {
      name.add(c);
    }
  }

  // The first byte of a multi-byte UTF-8 sequence, with the range its first
  // continuation byte must fall in (no overlongs, surrogates or code points
  // past U+10FFFF).
  bool utf8_lead(unsigned char b) {
    const Utf8Lead lead = orlavine::utf8_lead(b);
    utf8_left = lead.left;
    utf8_low = lead.low;
    utf8_high = lead.high;
    return lead.left > 0;
  }

  // One byte of a number; false when it is not part of it (the number ended
  // before it).
  bool number_byte(char c) {
    const bool digit = is_digit(c);
    switch (num) {
      case Num::Minus:
        if (!digit) return invalid_number();
        first_digit(c);
        break;
      case Num::Zero:
        if (digit) return invalid_number();
        [[fallthrough]];
      case Num::Int:
        if (digit) {
          ++number_digits;
          significant_digit(c);
          break;
        }
        if (number_nonzero) leading_exp = number_digits;
        if (c == '.') {
          num = Num::Dot;
          number_digits = 0;
        } else if (c == 'e' || c == 'E') {
          num = Num::Exp;
        } else {
          return false;
        }
        break;
      case Num::Dot:
        if (!digit) return invalid_number();
        num = Num::Frac;
        fraction_digit(c);
        break;
      case Num::Frac:
        if (digit) {
          fraction_digit(c);
          break;
        }
        if (c == 'e' || c == 'E') {
          num = Num::Exp;
          break;
        }
        return false;
      case Num::Exp:
        if (c == '+' || c == '-') {
          num = Num::ExpSign;
          exp_positive = c == '+';
          break;
        }
        [[fallthrough]];
      case Num::ExpSign:
        if (!digit) return invalid_number();
        num = Num::ExpDigits;
        exponent_digit(c);
        break;
      case Num::ExpDigits:
        if (!digit) return false;
        exponent_digit(c);
        break;
    }
    number_text(c);
    return true;
  }

  static std::size_t digit_run(std::string_view chunk, std::size_t at) {
    std::size_t end = at;
    while (end < chunk.size() && is_digit(chunk[end])) ++end;
    return end - at;
  }

  // Digits that continue the integer part (which has a significant digit
  // already) or the fraction: what number_byte does for each of them.
  void number_digits_run(std::string_view digits) {
    if (num == Num::Frac && !number_nonzero) {
      const std::size_t first = digits.find_first_not_of('0');
      if (first == std::string_view::npos) {
        number_digits += static_cast<std::int64_t>(digits.size());
        number_run_text(digits);
        return;
      }
      number_nonzero = true;
      leading_exp = -(number_digits + static_cast<std::int64_t>(first));
      number_digits += static_cast<std::int64_t>(first);
      number_run_text(digits.substr(0, first));
      digits.remove_prefix(first);
    }
    number_digits += static_cast<std::int64_t>(digits.size());
    if (significant.size() < SIGNIFICANT_KEPT) {
      significant.append(digits.substr(0, SIGNIFICANT_KEPT - significant.size()));
    }
    number_run_text(digits);
  }

  // number_text for each of `digits`, none of them captured.
  void number_run_text(std::string_view digits) {
    if (number.size() + digits.size() < 1024) {
      number.append(digits);
      return;
    }
    for (const char c : digits) number_text(c);
  }

  void fraction_digit(char c) {
    if (!number_nonzero && c != '0') {
      number_nonzero = true;
      leading_exp = -number_digits;
    }
    ++number_digits;
    significant_digit(c);
  }

  void exponent_digit(char c) {
    if (exp_overflow) return;
    exp = exp * 10 + (c - '0');
    if (exp > std::numeric_limits<std::int32_t>::max()) exp_overflow = true;
  }

  bool invalid_number() {
    fail("invalid number");
    return true;
  }

  // The number has ended; false when it is out of range.
  bool number_done() {
    lex = Lex::Between;
    if (num == Num::Int || num == Num::Zero) {
      if (number_nonzero) leading_exp = number_digits;
    }
    if (number_in_range()) return true;
    fail("number out of range");
    return false;
  }

  bool number_complete() const {
    return num == Num::Zero || num == Num::Int || num == Num::Frac || num == Num::ExpDigits;
  }

  // How many bytes from `at` on are plain inside a string, which change
  // nothing but the string's length: no quote, backslash or control byte,
  // and only whole, valid UTF-8 characters. A character cut by the chunk's
  // end, or a wrong one, is left to be read a byte at a time.
  static std::size_t plain_run(std::string_view chunk, std::size_t at) { return json_plain_run(chunk.substr(at)); }

  // ---- The lane ----------------------------------------------------------

  // How many bytes an item may have and still weigh no more than the bound
  // whatever it holds (each value takes a byte at least), and fit one block.
  std::size_t lane_room() const {
    const std::int64_t left = signed_bound - static_cast<std::int64_t>(kept_weight + PULLED_ITEM_COST);
    if (left <= 0) return 0;
    return std::min<std::size_t>(static_cast<std::size_t>(left) / (1 + PULLED_VALUE_COST), BlockText::BLOCK);
  }

  void enter_lane() {
    lane = true;
    lane_depth = 1;
    lane_string = false;
    lane_escape = false;
    lane_tally = tally;
    lane_values = element_values;
    lane_line = line;
    lane_column = column;
  }

  // From `i` on in the lane: the index of the first byte left to the reading
  // byte by byte (the chunk's end while the item goes on).
  std::size_t lane_step(std::string_view chunk, std::size_t i) {
    const std::size_t room = lane_room();
    const std::size_t held = element.size() + (i - span_from);
    const std::size_t stop = room <= held ? i : std::min(chunk.size(), i + (room - held));
    const std::string_view part = chunk.substr(0, stop);
    std::size_t depth = lane_depth;
    bool in_string = lane_string;
    bool escape = lane_escape;
#if defined(__SSE2__)
    // The bulk 64 bytes at a time; what is left, a mark at a time.
    if (stop - i >= 64) {
      LaneState state{depth, in_string, escape};
      for (; stop - i >= 64; i += 64) {
        if (const auto last = lane_block_end(chunk.data() + i, state)) return lane_end(chunk, i + *last);
      }
      depth = state.depth;
      in_string = state.in_string;
      escape = state.escape;
    }
#endif
    while (i < stop) {
      if (escape) {
        escape = false;
        ++i;
        continue;
      }
      i = lane_mark(part, i);
      if (i == stop) break;
      const char c = chunk[i++];
      if (c == '\\') {
        // Outside a string it is a fault, which the check finds.
        escape = in_string;
      } else if (c == '"') {
        in_string = !in_string;
      } else if (in_string) {
        continue;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (--depth == 0) {
        return lane_end(chunk, i - 1);
      }
    }
    lane_depth = depth;
    lane_string = in_string;
    lane_escape = escape;
    // Too long to be sure of its weight: byte by byte from its brace on.
    if (stop < chunk.size()) return lane_leave(chunk, stop);
    return stop;
  }

  // The item's last byte is at `last`.
  std::size_t lane_end(std::string_view chunk, std::size_t last) {
    copy(chunk, last + 1);
    const auto text = element.contiguous();
    const auto scan = text ? scan_element(*text, stack.size() - 1) : std::nullopt;
    if (!scan) return lane_leave(chunk, last + 1);
    lane = false;
    // Sums and longest lengths: the same whichever order the values came in.
    tally.values += scan->tally.values;
    tally.json_bytes += scan->tally.json_bytes;
    tally.node_bytes += scan->tally.node_bytes;
    tally.longest_string = std::max(tally.longest_string, scan->tally.longest_string);
    element_values += scan->values;
    // Its line breaks lie between tokens, where the byte-by-byte reading
    // counts them; the brace was counted already.
    const std::string_view inside = text->substr(1);
    const std::size_t breaks = static_cast<std::size_t>(std::count(inside.begin(), inside.end(), '\n'));
    if (breaks == 0) {
      column += inside.size();
    } else {
      line += breaks;
      column = inside.size() - 1 - inside.rfind('\n');
    }
    reweigh();
    close(chunk, last);
    return last + 1;
  }

  // Leaves the lane at `at`: what the item holds up to there is read again
  // byte by byte, from right after its brace.
  std::size_t lane_leave(std::string_view chunk, std::size_t at) {
    copy(chunk, at);
    lane = false;
    std::string inside = element.str().substr(1);
    element.clear();
    element.append("{");
    tally = lane_tally;
    element_values = lane_values;
    line = lane_line;
    column = lane_column;
    replaying = true;
    scan(inside);
    replaying = false;
    span_from = at;
    reweigh();
    return at;
  }

  void feed(std::string_view chunk) {
    text_bytes += chunk.size();
    scan(chunk);
  }

  void scan(std::string_view chunk) {
    span_from = 0;
    reweigh();
    for (std::size_t i = 0; i < chunk.size() && !stopped(); ++i) {
      if (lane) {
        i = lane_step(chunk, i);
        if (i == chunk.size() || stopped()) break;
      }
      // The bulk of a transcript at once, where nothing is captured (its text,
      // and the keys of its segments): each of their bytes would only count,
      // and the weight grows with them alone, so weighing at the run's end
      // stops where weighing each byte would.
      if (lex == Lex::String && str == Str::Plain && utf8_left == 0 && !(string_is_key ? key.active : name.active)) {
        if (const std::size_t run = plain_run(chunk, i); run > 0) {
          string_bytes += run;
          column += run;
          i += run;
          weigh(i);
          if (i == chunk.size() || stopped()) break;
        }
      }
      // The blanks of text laid out with line breaks and indents, at once:
      // between tokens they only move the position.
      if (lex == Lex::Between) {
        const std::size_t from = i;
        for (; i < chunk.size(); ++i) {
          const char b = chunk[i];
          if (b == '\n') {
            ++line;
            column = 0;
          } else if (b == ' ' || b == '\t' || b == '\r') {
            ++column;
          } else {
            break;
          }
        }
        if (i > from) {
          weigh(i);
          if (i == chunk.size() || stopped()) break;
        }
      }
      // The digits of a number's integer part or fraction, at once.
      if (lex == Lex::Number && (num == Num::Int || num == Num::Frac) && !scalar.active && !number_long) {
        if (const std::size_t run = digit_run(chunk, i); run > 0) {
          number_digits_run(chunk.substr(i, run));
          column += run;
          i += run;
          weigh(i);
          if (i == chunk.size() || stopped()) break;
        }
      }
      const char c = chunk[i];
      switch (lex) {
        case Lex::String:
          string_byte(c, chunk, i);
          break;
        case Lex::Literal:
          if (c != literal[literal_at]) {
            fail("expected ident");
            break;
          }
          scalar.add(c);
          if (++literal_at == literal.size()) {
            lex = Lex::Between;
            value_done(chunk, i + 1);
          }
          break;
        case Lex::Number:
          if (number_byte(c)) break;
          if (!number_done()) break;
          value_done(chunk, i);
          if (!stopped()) structure(c, chunk, i);
          break;
        case Lex::Between:
          structure(c, chunk, i);
          break;
      }
      if (c == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
      if (!stopped()) weigh(i + 1);
      if (lane_due) {
        lane_due = false;
        if (!stopped() && lane_room() > 0) enter_lane();
      }
    }
    if (!stopped()) copy(chunk, chunk.size());
  }

  Result<PullReply> finish() {
    // The reply ended inside an item: read byte by byte, it says how.
    if (lane && !stopped()) {
      span_from = 0;
      (void)lane_leave({}, 0);
    }
    if (too_large_after) return PullReply(PageTooLarge{*too_large_after});
    if (sink_stopped) {
      PulledPage page;
      page.next = since;
      page.cut_short = true;
      return PullReply(std::move(page));
    }
    // A number ends only at the byte after it, so one that is the whole
    // reply ends here.
    if (!error && lex == Lex::Number && number_complete() && stack.empty() && number_done()) value_done({}, 0);
    if (!error) {
      if (lex == Lex::String) {
        fail("EOF while parsing a string");
      } else if (lex != Lex::Between || !top_done) {
        fail(stack.empty()         ? "EOF while parsing a value"
             : stack.back().object ? "EOF while parsing an object"
                                   : "EOF while parsing a list");
      }
    }
    // Refused only now, when its length is known, as the whole text would be.
    if (!error && !tally.within(text_bytes)) fail(JSON_TOO_MANY_VALUES);
    if (error) return Err(std::move(*error).context("error decoding response body"));

    PulledPage page;
    page.elements = std::move(elements);
    page.next = since;
    if (next_raw) {
      auto value = parse_json(*next_raw);
      if (!value) return Err(std::move(value).error().context("error decoding response body"));
      if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          page.next = static_cast<std::int64_t>(u);
        }
      } else if (value->is_number_integer()) {
        page.next = value->get<std::int64_t>();
      }
    }
    if (more_raw) {
      auto value = parse_json(*more_raw);
      if (!value) return Err(std::move(value).error().context("error decoding response body"));
      page.more = value->is_boolean() && value->get<bool>();
    }
    return PullReply(std::move(page));
  }
};

PullReplyReader::PullReplyReader(std::int64_t since, std::size_t bound)
    : impl_(std::make_unique<Impl>(since, bound, nullptr)) {}

PullReplyReader::PullReplyReader(std::int64_t since, std::size_t bound, PulledElementSink sink)
    : impl_(std::make_unique<Impl>(since, bound, std::move(sink))) {}

PullReplyReader::~PullReplyReader() = default;

bool PullReplyReader::feed(std::string_view bytes) {
  if (impl_->stopped()) return false;
  impl_->feed(bytes);
  return !impl_->stopped();
}

Result<PullReply> PullReplyReader::finish() { return impl_->finish(); }

}  // namespace orlavine::sync
