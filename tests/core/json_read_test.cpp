/*
 * Checks the JSON readers against tables of texts: each text goes in, and the tree, the error text
 * or the refusal that comes out is compared with the table. The JsonParse tests cover syntax,
 * positions, depth, numbers and the limits on values, and compare the strict reader with
 * nlohmann's. The RecordReader tests go one step further, from a JsonNode to the small structs
 * Item and Log, whose parse functions take the fields one by one and hand out a failure at
 * finish(). Columns in the expected errors count bytes, so an edit to an input moves them.
 */
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_read.h"
#include "core/json_tree_budget.h"

namespace orlavine {
namespace {

// A text that parses gives "(parsed)", which matches no expected error, so a wrongly accepted
// input shows up as a readable mismatch and error() is asked for only when there is one.
std::string parse_error(std::string_view text) {
  auto doc = parse_json_document(text);
  return doc.ok() ? "(parsed)" : doc.error().full_text();
}

TEST(JsonParse, SyntaxErrorsCarrySerdeTextsAndPositions) {
  struct Case {
    std::string_view in;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"\xFF", "expected value at line 1 column 1"},
      {"\n\n  }", "expected value at line 3 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{\"a\":1}\n\n x", "trailing characters at line 3 column 2"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1\n,]", "trailing comma at line 2 column 2"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\", "EOF while parsing a string at line 1 column 3"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"[\"ok\", \"\xC3\x28\"]", "invalid unicode code point at line 1 column 11"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1.\n", "invalid number at line 2 column 0"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {".5", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1.5e309]", "number out of range at line 1 column 9"},
      {"1e99999999999", "number out of range at line 1 column 12"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"True", "expected value at line 1 column 1"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"NaN", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_error(c.in), c.error) << "input: " << c.in;
  }
}

TEST(JsonParse, NestingStopsAtDepth128) {
  // The limit counts containers that are open at once: 127 pass, and the 128th opening bracket is
  // refused where it stands, at column 128.
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse_json_document(ok).ok());
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 128");
  // Each level takes 5 bytes, so the 127 accepted ones fill 635 and the next brace is byte 636.
  // Nothing is closed here: the depth error has to come before the end of the text is noticed.
  std::string objects;
  for (int i = 0; i < 200; ++i) objects += "{\"a\":";
  EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 636");
}

// A value costs far more held than the byte or two it can take in the text:
// every reader refuses a text with more values than its length allows, before
// it builds any of them, and reads the same text a little longer.
TEST(JsonParse, TextsWithMoreValuesThanTheirLengthAllowsAreRefusedBeforeAnythingIsBuilt) {
  // "[item,item,...]": n items, one value more with the array itself.
  const auto list = [](std::size_t n, std::string_view item, std::string_view brackets = "[]") {
    // The first item goes in without a comma, and the loop adds a comma before each later one. So
    // n must be at least 1: a 0 would still give one item.
    std::string t = brackets[0] + std::string(item);
    for (std::size_t i = 1; i < n; ++i) (t += ',') += item;
    return t + brackets[1];
  };
  // The padding goes before every zero. White space makes the text longer without adding a value,
  // so the same count can fall within the budget.
  const auto zeros = [&](std::size_t n, std::string_view pad = "") { return list(n, std::string(pad) + "0"); };
  // The most items of `width` bytes (comma included) a list may hold.
  const auto most_of = [](std::size_t width) {
    // Tries one item more for as long as it fits. A list of n + 1 items takes width * (n + 1) + 1
    // bytes, the last comma being absent and two brackets added, and holds n + 2 values with the
    // container. For width 2 and n = 1 that is "[0,0]": 5 bytes, 3 values.
    std::size_t n = 1;
    while (n + 2 <= json_value_budget(width * (n + 1) + 1)) ++n;
    return n;
  };
  const std::size_t most = most_of(2);
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // The widths given to most_of are the item plus its comma: 2 for a zero, 5 for a member with an
  // empty key, 3 for an empty container. They must follow the item texts, or the pairs no longer
  // sit on either side of the limit.
  const Case cases[] = {
      {"as many as the length allows", zeros(most), true},
      {"one more", zeros(most + 1), false},
      {"one more, a little longer", zeros(most + 1, "  "), true},
      {"members count as values", list(most_of(5), R"("":0)", "{}"), true},
      {"members count as values, one more", list(most_of(5) + 1, R"("":0)", "{}"), false},
      {"empty containers are one value each", list(most_of(3), "{}"), true},
      {"empty containers are one value each, one more", list(most_of(3) + 1, "[]"), false},
      {"commas in a text are no values", "[\"" + std::string(100'000, ',') + "\"]", true},
      {"a megabyte of [0,0,...]", zeros(500'000), false},
      {"transcript segments", [] {
         std::string t = "[";
         // A segment is 80 bytes and a comma, and counts as six values: the object and its five
         // members. The whole is 300,001 values in about four million bytes, and has to be read.
         for (int i = 0; i < 50'000; ++i) {
           t += (i ? "," : "") + std::string(R"({"start":1.0,"end":2.5,"speaker":"Ana","channel":"voce","text":"Sim, pode ser."})");
         }
         return t + "]";
       }(), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_json_document(c.text).ok(), c.accepted) << c.name;
    // With false as its second argument parse_json_text returns a discarded value on failure.
    // Without it the call throws, which is checked below for the refused texts.
    EXPECT_EQ(!parse_json_text(c.text, false).is_discarded(), c.accepted) << c.name;
    // The item reader refuses an object for its type, so only arrays can show whether the budget
    // lets a text pass.
    if (c.text[0] == '[') {
      EXPECT_EQ(for_each_json_item(c.text, {}, [](const JsonNode&) { return Ok(); }).ok(), c.accepted) << c.name;
    }
    if (!c.accepted) {
      EXPECT_THROW((void)parse_json_text(c.text), Json::parse_error) << c.name;
    }
  }
  // Refused at the comma that starts the value past the budget.
  const std::string over = zeros(most + 1);
  const std::size_t past = json_value_budget(over.size()) + 1;  // document, first item, then one a comma
  // Items are one byte, so the comma that starts value v is at column 2 * (v - 2) + 1. In "[0,0,0"
  // the third value's comma is byte 3 and the fourth's is byte 5.
  EXPECT_EQ(parse_json_document(over).error().full_text(),
            "too many values for the length of the text at line 1 column " + std::to_string(2 * (past - 2) + 1));
}

// Within the count of values, a text may still hold values that cost far more
// as a tree than the bytes they take (a member is a node of a map, an empty
// object a map of its own): every reader refuses a text whose values would
// cost more than ten times its length beyond the first mebibyte, and takes
// real documents, the densest of them included.
TEST(JsonParse, TextsWhoseValuesWouldCostTooMuchAsATreeAreRefused) {
  // About `bytes` of "[item,item,...]" (or "{...}"), each item with its comma
  // padded to `width` bytes; "@" in an item is its number, so keys differ.
  const auto filled = [](std::size_t bytes, std::string_view item, std::size_t width, std::string_view brackets) {
    std::string t(1, brackets[0]);
    // The size is tested before an item is added, so the text ends slightly above `bytes`, never
    // below it.
    for (std::size_t i = 0; t.size() < bytes; ++i) {
      if (i > 0) t += ',';
      std::string one(item);
      if (const auto at = one.find('@'); at != std::string::npos) one.replace(at, 1, std::to_string(i));
      t += one;
      // The width is a minimum: a longer item is left as it is, and a width of 0 means no padding.
      // With width 10, member 9999 fits exactly with its comma, while member 10000 takes 11 bytes.
      // The comparison also keeps the unsigned subtraction from wrapping round.
      if (one.size() + 1 < width) t.append(width - 1 - one.size(), ' ');
    }
    return t + brackets[1];
  };
  const auto segment = [](std::string_view speaker, std::string_view text, bool spaced) {
    // Doubled braces are how fmt writes a literal brace. Both forms carry the same five members,
    // so only the white space and the digits of the numbers set them apart in length.
    return spaced ? fmt::format("{{\n    \"start\": 1234.5,\n    \"end\": 1236.0,\n    \"speaker\": \"{}\",\n"
                                "    \"channel\": \"voce\",\n    \"text\": \"{}\"\n  }}",
                                speaker, text)
                  : fmt::format(R"({{"start":1.0,"end":2.5,"speaker":"{}","channel":"voce","text":"{}"}})", speaker,
                                text);
  };
  // Two mebibytes, 2,097,152 bytes: far enough past the first mebibyte that the cost per byte of
  // text decides the outcome.
  constexpr std::size_t kSize = 2u << 20;
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // At 17 bytes a member about 123,000 fit, and at 160 bytes each they cost some 19.7 million,
  // under ten times the text. At the narrower width about 184,000 fit and cost some 29 million,
  // well over it. The small text holds about 6,000 members, or 960,000 bytes: sixteen times its
  // length, but still less than a mebibyte. The members with an empty key all share that key, so a
  // map would keep just one, yet both readers must refuse them.
  const Case cases[] = {
      // A member and its empty object cost 160 bytes, for 10 of text.
      {"members whose values are empty objects", filled(kSize, R"("@":{})", 10, "{}"), false},
      {"the same with room to spare", filled(kSize, R"("@":{})", 17, "{}"), true},
      {"members whose values are empty texts", filled(kSize, R"("":"")", 8, "{}"), false},
      {"empty objects in 8 bytes each", filled(kSize, "{}", 8, "[]"), false},
      {"empty objects in 10 bytes each", filled(kSize, "{}", 10, "[]"), true},
      {"one-word segments, as a transcript file holds them", filled(kSize, segment("Você", "Sim.", true), 0, "[]"),
       true},
      {"one-word segments without white space", filled(kSize, segment("Você", "Sim.", false), 0, "[]"), true},
      {"empty segments without white space", filled(kSize, segment("", "", false), 0, "[]"), false},
      {"a small text may cost more", filled(60'000, R"("@":{})", 10, "{}"), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_json_document(c.text).ok(), c.accepted) << c.name;
    EXPECT_EQ(!parse_json_text(c.text, false).is_discarded(), c.accepted) << c.name;
    if (c.text[0] == '[') {
      EXPECT_EQ(for_each_json_item(c.text, {}, [](const JsonNode&) { return Ok(); }).ok(), c.accepted) << c.name;
    }
    if (!c.accepted) {
      const auto refused = parse_json_document(c.text);
      // The start of the message shows that the text was refused for its values and not for a slip
      // in how it was generated. Testing ok() first keeps error() from being asked of a success.
      EXPECT_TRUE(!refused.ok() && refused.error().full_text().starts_with(JSON_TOO_MANY_VALUES)) << c.name;
    }
  }
}

// nlohmann's reader takes exactly what the strict one takes: it would skip a
// byte-order mark and end the text at a NUL byte.
TEST(JsonParse, BothReadersTakeTheSameTexts) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    // A std::string, because its length is stored: a plain C string would end at the first NUL
    // byte.
    std::string text;
    bool accepted;
  };
  // The s suffix keeps the bytes after a NUL in the literal. The two numbers show that overflow
  // and underflow differ: 1e309 is refused, while 1e-400 is taken. A repeated key is accepted by
  // both readers, though they need not build the same tree from it.
  const Case cases[] = {
      {"an object", R"({"a":[1,2]})", true},
      {"a byte-order mark before it", "\xEF\xBB\xBF{}", false},
      {"a byte-order mark after it", "{}\xEF\xBB\xBF", false},
      {"a NUL byte and more after it", "{\"a\":1}\0junk"s, false},
      {"a NUL byte at the end", "[1]\0"s, false},
      {"a NUL byte where white space may be", "[1,\0 2]"s, false},
      {"a NUL byte in a text", "[\"a\0b\"]"s, false},
      {"an escaped NUL in a text", R"(["a\u0000b"])", true},
      {"trailing characters", "{} x", false},
      {"white space around it", " \t\r\n{}\n ", true},
      {"a lone surrogate", R"(["\ud800"])", false},
      {"a byte that is no UTF-8 in a text", "[\"\xC0\xAF\"]", false},
      {"a number past a double", "[1e309]", false},
      {"a number below a double's least", "[1e-400]", true},
      {"a key given twice", R"({"a":1,"a":2})", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_json_document(c.text).ok(), c.accepted) << c.name;
    EXPECT_EQ(!parse_json_text(c.text, false).is_discarded(), c.accepted) << c.name;
    if (!c.accepted) {
      // The base class is expected here, since nlohmann reports a number too large for a double as
      // out_of_range and not as parse_error.
      EXPECT_THROW((void)parse_json_text(c.text), Json::exception) << c.name;
    }
  }
}

// nlohmann's reader, used for messages and replies, stops where the strict one does.
TEST(JsonParse, TheLenientReaderRefusesWhatTheStrictOneFindsTooDeep) {
  // `inside` stands at the innermost level, so it can add to the depth or, as a string full of
  // brackets, leave it alone.
  const auto nested = [](int depth, std::string_view inside = "") {
    return std::string(static_cast<size_t>(depth), '[') + std::string(inside) +
           std::string(static_cast<size_t>(depth), ']');
  };
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // Brackets within a string must not be counted in either direction. In "deep after a text" one
  // open array and 127 more make 128; if the bracket in the string closed a level, the count would
  // stop at 127. In the last case the backslashes pair up, so the quote after them does end the
  // string. Taken as escaped, it would hide the brackets that follow.
  const Case cases[] = {
      {"127 levels", nested(127), true},
      {"128 levels", nested(128), false},
      {"50,000 levels", nested(50'000), false},
      {"objects 200 deep", [] {
         std::string t;
         for (int i = 0; i < 200; ++i) t += "{\"a\":";
         return t + "1" + std::string(200, '}');
       }(), false},
      {"brackets inside a text", nested(2, "\"" + std::string(300, '[') + "\""), true},
      {"an escaped quote keeps the text open", nested(2, R"("\"[[[[[[")"), true},
      {"deep after a text", "[\"]\"," + nested(127) + "]", false},
      {"deep after a text ending in an escaped backslash", R"(["a\\\\",)" + nested(127) + "]", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!parse_json_text(c.text, false).is_discarded(), c.accepted) << c.name;
    EXPECT_EQ(parse_json_document(c.text).ok(), c.accepted) << c.name;
    if (!c.accepted) {
      EXPECT_THROW((void)parse_json_text(c.text), Json::parse_error) << c.name;
    }
  }
}

TEST(JsonParse, IntegersStayIntegersAndTheRestAreDoubles) {
  using K = JsonNode::Kind;
  struct Case {
    std::string_view in;
    K kind;
    double value;  // compared through as_double()
  };
  // A fraction or an exponent makes a Float even when the value is whole, as in 1E2. A plain
  // integer becomes a Float only outside its range: above 18446744073709551615 or below
  // -9223372036854775808. Too small a value becomes 0.0, and a zero stays zero whatever its
  // exponent, so neither is out of range.
  const Case cases[] = {
      {"0", K::Uint, 0},
      {"17", K::Uint, 17},
      {"-17", K::Int, -17},
      {"18446744073709551615", K::Uint, 18446744073709551615.0},
      {"18446744073709551616", K::Float, 18446744073709551616.0},
      {"-9223372036854775808", K::Int, -9223372036854775808.0},
      {"-9223372036854775809", K::Float, -9223372036854775809.0},
      {"1.0", K::Float, 1.0},
      {"2.5e3", K::Float, 2500.0},
      {"1E2", K::Float, 100.0},
      {"0.1", K::Float, 0.1},
      {"1734567890.123456", K::Float, 1734567890.123456},
      {"1.7976931348623157e308", K::Float, 1.7976931348623157e308},
      {"5e-324", K::Float, 5e-324},
      {"1e-400", K::Float, 0.0},
      {"1e-99999999999", K::Float, 0.0},
      {"0e99999999999", K::Float, 0.0},
  };
  for (const auto& c : cases) {
    auto doc = parse_json_document(c.in);
    ASSERT_TRUE(doc.ok()) << c.in << ": " << doc.error().full_text();
    EXPECT_EQ(doc->kind(), c.kind) << c.in;
    EXPECT_EQ(doc->as_double(), c.value) << c.in;
  }
  // As doubles the largest uint64_t and the number after it are equal, so the table cannot see a
  // lost last digit. These two lines compare the integers themselves.
  EXPECT_EQ(parse_json_document("18446744073709551615")->uint_value(), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(parse_json_document("-9223372036854775808")->int_value(), std::numeric_limits<int64_t>::min());
  // Minus zero is kept as a Float because an integer has no sign for zero. It compares equal to
  // 0.0, hence the check of the sign bit.
  auto neg_zero = parse_json_document("-0");
  EXPECT_EQ(neg_zero->kind(), JsonNode::Kind::Float);
  EXPECT_TRUE(std::signbit(neg_zero->float_value()));
}

TEST(JsonParse, EscapesDecodeIncludingSurrogatePairs) {
  // The pair d83d de00 joins to 0x10000 + 0x3d * 0x400 + 0x200 = 0x1F600, which is the four bytes
  // F0 9F 98 80 in UTF-8.
  auto doc = parse_json_document(R"("\ud83d\ude00 \u00e9\u20AC \"\\\/\b\f\n\r\t \u0000")");
  ASSERT_TRUE(doc.ok()) << doc.error().full_text();
  // The length is given because the expected text ends in a NUL byte, which would otherwise be cut
  // off: 21 bytes with it.
  EXPECT_EQ(doc->string(), std::string("\xF0\x9F\x98\x80 \xC3\xA9\xE2\x82\xAC \"\\/\b\f\n\r\t \0", 21));
  EXPECT_EQ(parse_json_document("\"Voc\xC3\xAA\"")->string(), "Voc\xC3\xAA");
}

TEST(JsonParse, GenericValuesSortKeysAndLetTheLastDuplicateWin) {
  auto value = parse_json(" {\"b\": 1, \"a\": [true, null, \"x\", -2, 0.5], \"b\": {\"z\": 1.0, \"y\": 2}}\r\n\t");
  ASSERT_TRUE(value.ok()) << value.error().full_text();
  // The second "b" replaces the first, and keys come out sorted. 1.0 keeps its fraction and 2
  // stays an integer, so the kind of a number survives reading and writing.
  EXPECT_EQ(json_compact(*value), R"({"a":[true,null,"x",-2,0.5],"b":{"y":2,"z":1.0}})");
  EXPECT_TRUE((*value)["a"][3].is_number_integer());
  EXPECT_TRUE((*value)["b"]["y"].is_number_unsigned());
  EXPECT_EQ(parse_json("[1,]").error().full_text(), "trailing comma at line 1 column 4");
  // Going to a JsonNode and back must lose nothing that the compact text shows.
  EXPECT_EQ(json_compact(to_json(to_json_node(*value))), json_compact(*value));
}

TEST(JsonParse, DocumentKeepsDuplicateMembersInOrder) {
  auto doc = parse_json_document(R"({"k": 1, "j": 2, "k": 3})");
  ASSERT_TRUE(doc.ok());
  ASSERT_EQ(doc->members().size(), 3u);
  EXPECT_EQ(doc->members()[0].key(), "k");
  EXPECT_EQ(doc->members()[2].key(), "k");
  // All three members are kept in the order of the text, but a lookup by name gives the last one,
  // the same winner as in a generic value.
  EXPECT_EQ(doc->find("k")->uint_value(), 3u);
  EXPECT_EQ(doc->find("missing"), nullptr);
}

// A node keeps a text of up to eight bytes within itself and a longer one, or
// a container's items, in a block of its own: every length reads back, and a
// copy owns its blocks apart from the original.
TEST(JsonParse, TextsOfEveryLengthAndCopiesOfATreeReadBack) {
  // The keys and texts of 8 and 9 bytes sit on both sides of the length a node can hold within
  // itself, and the empty one is the lower end.
  std::string text = R"({"":"","12345678":"12345678","123456789":"123456789","a\u00e9":["\n",[],{}],)"
                     R"("long key of many bytes":"a text of more than sixteen bytes","n":[1,-2,0.5,true,null]})";
  auto doc = parse_json_document(text);
  ASSERT_TRUE(doc.ok()) << doc.error().full_text();
  const std::string expected = to_json(*doc).dump();
  // The generic reader serves as the reference, so both must agree on every text in the tree.
  EXPECT_EQ(expected, parse_json(text)->dump());
  EXPECT_EQ(doc->find("123456789")->string(), "123456789");
  EXPECT_EQ(doc->find("a\xC3\xA9")->items()[0].string(), "\n");
  // Held in an optional so that the copy can be destroyed while the moved tree lives on. If the
  // two shared a block, the dump after reset() would read freed memory.
  std::optional<JsonNode> copy(*doc);
  JsonNode moved = std::move(*doc);
  // Moving leaves the source as a null node, which holds no blocks.
  EXPECT_TRUE(doc->is_null());
  EXPECT_EQ(to_json(*copy).dump(), expected);
  copy.reset();
  EXPECT_EQ(to_json(moved).dump(), expected);
  // Positions travel with the nodes. The text is one line and 12 bytes follow the 0.5, namely
  // ",true,null]}", so its end is at size - 12.
  EXPECT_EQ(moved.find("n")->items()[2].after().column, text.size() - 12);
  // The target already holds a text longer than eight bytes, so the assignment has to replace a
  // block and not just fill an empty node.
  JsonNode assigned = JsonNode::of_string("replaced by a tree");
  assigned = moved;
  EXPECT_EQ(to_json(assigned).dump(), expected);
}

// A small record with one field of each kind the readers support.
enum class Mood { Calm, Busy, Done };
// In the order of Mood's enumerators, since the reader pairs names and values by position: "done"
// at index 2 reads as Mood::Done. Error texts list the names in this order too.
constexpr std::array<std::string_view, 3> kMoodNames{"calm", "busy", "done"};

struct Item {
  std::string name;
  double at = 0.0;
  std::optional<std::string> note;
  // Not zero, so a test can tell a default that was kept from a field that was cleared.
  uint64_t count = 7;
  int64_t delta = 0;
  bool flag = false;
  Mood mood = Mood::Calm;
  std::vector<std::string> tags;
};

// The field calls report nothing themselves: a failure is held by the reader until finish(), where
// TRY passes it to the caller. Returning r without that step would hand out a half-filled record
// as a success. A defaulted field whose key is absent keeps its initial value.
Result<Item> parse_item(const JsonNode& node) {
  Item r;
  RecordReader f(node, "Item");
  f.required("name", r.name);
  f.required("at", r.at);
  f.defaulted("note", r.note);
  f.defaulted("count", r.count);
  f.defaulted("delta", r.delta);
  f.defaulted("flag", r.flag);
  f.defaulted("mood", r.mood, kMoodNames);
  f.defaulted("tags", r.tags);
  TRY(f.finish());
  return r;
}

struct Log {
  std::string title;
  std::vector<Item> items;
  std::optional<Item> pinned;
  std::optional<Mood> mood;
};

// parse_item is handed over as the reader for a single element, so the list and the optional go
// through the same checks as an Item read on its own, and its errors come out unchanged.
Result<Log> parse_log(const JsonNode& node) {
  Log r;
  RecordReader f(node, "Log");
  f.required("title", r.title);
  f.defaulted("items", r.items, parse_item);
  f.defaulted("pinned", r.pinned, parse_item);
  f.defaulted("mood", r.mood, kMoodNames);
  TRY(f.finish());
  return r;
}

// A syntax error returns here through TRY, before any field is looked at. The Item owns its
// strings, so it may outlive the local document.
Result<Item> item_from_text(std::string_view text) {
  const JsonNode doc = TRY(parse_json_document(text));
  return parse_item(doc);
}

std::string item_error(std::string_view text) {
  auto item = item_from_text(text);
  return item.ok() ? "(read)" : item.error().full_text();
}

TEST(RecordReader, FieldErrorsReadLikeSerde) {
  struct Case {
    std::string_view in;
    std::string_view error;
  };
  // A scalar of the wrong type is reported at its last byte and a container just before its
  // opening bracket, which is column 0 for an array that starts the text. A missing field is
  // reported at the closing brace, and a duplicate at the byte before its colon, so two spaces
  // there move it from 18 to 20. A wrong first value is reported ahead of a later duplicate. A
  // mood that is neither text nor container is reported at its first byte: column 27 for null, not
  // 30.
  const Case cases[] = {
      {R"({"at":1})", "missing field `name` at line 1 column 8"},
      {R"({"name":"a"})", "missing field `at` at line 1 column 12"},
      {"{\n  \"name\": \"a\"\n}", "missing field `at` at line 3 column 1"},
      {R"({"name":"a","name":"b","at":1})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":"a","name"  :"b","at":1})", "duplicate field `name` at line 1 column 20"},
      {R"({"name":1,"name":"b","at":1})", "invalid type: integer `1`, expected a string at line 1 column 9"},
      {R"({"name":null,"at":1})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"name":["a"],"at":1})", "invalid type: sequence, expected a string at line 1 column 8"},
      {R"({"name": {"a":1},"at":1})", "invalid type: map, expected a string at line 1 column 9"},
      {R"({"name":"a","at":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 20"},
      {R"({"name":"a","at":true})", "invalid type: boolean `true`, expected f64 at line 1 column 21"},
      {R"({"name":"a","at":null})", "invalid type: null, expected f64 at line 1 column 21"},
      {R"({"name":"a","at":1,"count":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 29"},
      {R"({"name":"a","at":1,"count":2.5})",
       "invalid type: floating point `2.5`, expected u64 at line 1 column 30"},
      {R"({"name":"a","at":1,"count":3.0})",
       "invalid type: floating point `3.0`, expected u64 at line 1 column 30"},
      {R"({"name":"a","at":1,"count":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 47"},
      {R"({"name":"a","at":1,"delta":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 46"},
      {R"({"name":"a","at":1,"delta":1e2})",
       "invalid type: floating point `100.0`, expected i64 at line 1 column 30"},
      {R"({"name":"a","at":1,"flag":1})", "invalid type: integer `1`, expected a boolean at line 1 column 27"},
      {R"({"name":"a","at":1,"note":5})", "invalid type: integer `5`, expected a string at line 1 column 27"},
      {R"({"name":"a","at":1,"mood":"Done"})",
       "unknown variant `Done`, expected one of `calm`, `busy`, `done` at line 1 column 32"},
      {R"({"name":"a","at":1,"mood":3})", "expected value at line 1 column 27"},
      {R"({"name":"a","at":1,"mood":null})", "expected value at line 1 column 27"},
      {R"({"name":"a","at":1,"tags":"x"})", "invalid type: string \"x\", expected a sequence at line 1 column 29"},
      {R"({"name":"a","at":1,"tags":["x",1]})", "invalid type: integer `1`, expected a string at line 1 column 32"},
      {R"({"name":"a\"b\n\u0001\u0085","at":1,"tags":"a\"b\n\u0001\u0085"})",
       R"(invalid type: string "a\"b\n\u{1}\u{85}", expected a sequence at line 1 column 63)"},
      {"[1]", "invalid type: sequence, expected struct Item at line 1 column 0"},
      {" \"x\"", "invalid type: string \"x\", expected struct Item at line 1 column 4"},
      {"null", "invalid type: null, expected struct Item at line 1 column 4"},
      // Syntax is checked over the whole text before any field is read.
      {R"({"name":1,"at":})", "expected value at line 1 column 16"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(item_error(c.in), c.error) << "input: " << c.in;
  }
}

TEST(RecordReader, ReadsFieldsDefaultsAndSkipsUnknownKeys) {
  // Keys the record does not know are passed over with all they contain, and may even repeat, as
  // "extra" does. Fields are found by name, so their order is free, and the integer 5 is accepted
  // for a double.
  auto item = item_from_text(R"({"zz":[{"deep":[1,{"x":null}]}],"at":5,"name":"Você","extra":"x","extra":1})");
  ASSERT_TRUE(item.ok()) << item.error().full_text();
  EXPECT_EQ(item->name, "Você");
  EXPECT_EQ(item->at, 5.0);
  EXPECT_EQ(item->note, std::nullopt);
  EXPECT_EQ(item->count, 7u);  // defaulted keeps what the record already held
  EXPECT_EQ(item->mood, Mood::Calm);
  EXPECT_TRUE(item->tags.empty());

  // Each field gets a value other than its default, with both integers at the end of their range,
  // so a field that is not read, or is read through a double, shows up.
  item = item_from_text(R"({"name":"","at":-2.5,"note":"n","count":18446744073709551615,"delta":-9223372036854775808,
      "flag":true,"mood":"done","tags":["x","y"]})");
  ASSERT_TRUE(item.ok()) << item.error().full_text();
  EXPECT_EQ(item->at, -2.5);
  EXPECT_EQ(item->note, "n");
  EXPECT_EQ(item->count, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(item->delta, std::numeric_limits<int64_t>::min());
  EXPECT_TRUE(item->flag);
  EXPECT_EQ(item->mood, Mood::Done);
  EXPECT_EQ(item->tags, (std::vector<std::string>{"x", "y"}));

  // null is an absent optional, the same as no key at all.
  item = item_from_text(R"({"name":"a","at":1,"note":null})");
  ASSERT_TRUE(item.ok());
  EXPECT_EQ(item->note, std::nullopt);
}

TEST(RecordReader, NestedRecordsReportTheirOwnPositions) {
  struct Case {
    std::string_view in;
    std::string_view error;
  };
  // Positions count from the start of the whole text, not of the nested record. In the first case
  // the second item closes at byte 50, and that is where its missing name is reported.
  const Case cases[] = {
      {R"({"title":"t","items":[{"name":"a","at":1},{"at":2}]})", "missing field `name` at line 1 column 50"},
      {R"({"title":"t","items":{}})", "invalid type: map, expected a sequence at line 1 column 21"},
      {R"({"title":"t","pinned":[]})", "invalid type: sequence, expected struct Item at line 1 column 22"},
      {R"({"title":"t","pinned":{"name":"a","at":"x"}})",
       "invalid type: string \"x\", expected f64 at line 1 column 42"},
      {R"({"title":"t","mood":"Busy"})", "unknown variant `Busy`, expected one of `calm`, `busy`, `done` at line 1 column 26"},
  };
  for (const auto& c : cases) {
    auto doc = parse_json_document(c.in);
    // The text itself must parse, so that the error compared below can only come from reading the
    // record.
    ASSERT_TRUE(doc.ok()) << c.in;
    auto log = parse_log(*doc);
    ASSERT_FALSE(log.ok()) << c.in;
    EXPECT_EQ(log.error().full_text(), c.error) << "input: " << c.in;
  }

  auto doc = parse_json_document(R"({"title":"t","items":[{"name":"a","at":1}],"pinned":null,"mood":"busy"})");
  ASSERT_TRUE(doc.ok());
  auto log = parse_log(*doc);
  ASSERT_TRUE(log.ok()) << log.error().full_text();
  ASSERT_EQ(log->items.size(), 1u);
  EXPECT_EQ(log->items[0].name, "a");
  // A null leaves an optional record empty, where an empty array is refused as the wrong type.
  EXPECT_FALSE(log->pinned.has_value());
  EXPECT_EQ(log->mood, Mood::Busy);
}

TEST(RecordReader, TopLevelArrayOfRecords) {
  auto doc = parse_json_document("[\n  {\"name\": \"a\", \"at\": 0.4},\n  {\"name\": \"b\", \"at\": 3725.9}\n]");
  ASSERT_TRUE(doc.ok());
  std::vector<Item> items;
  // read_json takes a list without a record around it, with the same element reader that a field
  // would use.
  ASSERT_TRUE(read_json(*doc, items, parse_item).ok());
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].name, "b");
  EXPECT_EQ(items[1].at, 3725.9);

  doc = parse_json_document("[{\"name\":\"a\",\"at\":1},\n{\"name\":\"b\"}]");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(read_json(*doc, items, parse_item).error().full_text(), "missing field `at` at line 2 column 12");
  doc = parse_json_document("{}");
  EXPECT_EQ(read_json(*doc, items, parse_item).error().full_text(),
            "invalid type: map, expected a sequence at line 1 column 0");
}

TEST(RecordReader, ValuesInMemoryReadWithoutPositions) {
  struct Case {
    Json in;
    std::string_view error;
  };
  // The same faults as in the tables above, but in values that were never text, so the messages
  // end without a line and column. A mood of 3 gets a type error here, where a parsed text gives
  // "expected value".
  const Case cases[] = {
      {Json{{"at", 1}}, "missing field `name`"},
      {Json{{"name", 3}, {"at", 1}}, "invalid type: integer `3`, expected a string"},
      {Json{{"name", "a"}, {"at", 1}, {"count", -1}}, "invalid value: integer `-1`, expected u64"},
      {Json{{"name", "a"}, {"at", 1}, {"mood", 3}}, "invalid type: integer `3`, expected string or map"},
      {Json::array(), "invalid type: sequence, expected struct Item"},
  };
  for (const auto& c : cases) {
    auto item = parse_item(to_json_node(c.in));
    ASSERT_FALSE(item.ok()) << c.in.dump();
    EXPECT_EQ(item.error().full_text(), c.error) << c.in.dump();
  }
  // nlohmann turns a braced list of pairs that start with a string into an object, while {1, 2}
  // stays an array, here under a key the record ignores. It stores the literal 3 as a signed
  // integer, which must still read into the unsigned count.
  auto item = parse_item(to_json_node(Json{{"name", "a"}, {"at", 2}, {"count", 3}, {"other", {1, 2}}}));
  ASSERT_TRUE(item.ok());
  EXPECT_EQ(item->at, 2.0);
  EXPECT_EQ(item->count, 3u);
}

}  // namespace
}  // namespace orlavine
