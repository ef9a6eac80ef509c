#include "core/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace orlavine {
namespace {

std::string show(std::string_view bytes) { return ::testing::PrintToString(std::string(bytes)); }

TEST(TextDecode, LossyReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string_view bytes;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", ""},
      {"ação 😀", "ação 😀"},
      {"a\xFF" "b", "a\uFFFD" "b"},
      // A truncated sequence is one replacement, whatever its length.
      {"\xE2\x82", "\uFFFD"},
      {"\xF0\x9F\x98" "x", "\uFFFD" "x"},
      {"\xE2\x82" "A\xE2", "\uFFFD" "A\uFFFD"},
      // Lead bytes that can never start a sequence, and overlongs: one per byte.
      {"\xC0\xAF", "\uFFFD\uFFFD"},
      {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},
      // Surrogates and values past U+10FFFF: the second byte is already wrong.
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\x80\x80", "\uFFFD\uFFFD"},
      // The highest code point and a real U+FFFD pass through.
      {"\xF4\x8F\xBF\xBF\uFFFD", "\xF4\x8F\xBF\xBF\uFFFD"},
      {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.expected) << show(c.bytes);
    // Counting and decoding see the same code points as the lossy text.
    EXPECT_EQ(count_chars(c.bytes), count_chars(c.expected)) << show(c.bytes);
    EXPECT_EQ(to_utf32(c.bytes), to_utf32(c.expected)) << show(c.bytes);
  }
}

TEST(TextDecode, EncodingRoundTripsAtEveryLengthBoundary) {
  const char32_t chars[] = {0x0, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF};
  for (char32_t c : chars) {
    std::string encoded;
    append_utf8(encoded, c);
    EXPECT_TRUE(is_valid_utf8(encoded)) << std::hex << static_cast<uint32_t>(c);
    const DecodedChar d = decode_utf8(encoded);
    EXPECT_EQ(d.c, c);
    EXPECT_EQ(d.length, encoded.size());
  }
  // What UTF-8 cannot hold is written as U+FFFD.
  EXPECT_EQ(to_utf8(U"a\xD800" U"b"), "a\uFFFD" "b");
  EXPECT_EQ(to_utf8(std::u32string(1, char32_t{0x110000})), "\uFFFD");
  EXPECT_EQ(to_utf8(U"ação 😀"), "ação 😀");
}

TEST(TextDecode, CharBoundary) {
  const std::string_view text = "aç😀";  // bytes: a | C3 A7 | F0 9F 98 80
  const bool expected[] = {true, true, false, true, false, false, false, true};
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(is_char_boundary(text, i), expected[i]) << i;
  EXPECT_FALSE(is_char_boundary(text, 8));
}

TEST(TextCount, CountsAndCutsByCodePoint) {
  struct Case {
    std::string_view text;
    std::size_t count;
    std::size_t take;
    std::string_view taken;
  };
  const Case cases[] = {
      {"", 0, 3, ""},
      {"abc", 3, 0, ""},
      {"ação", 4, 2, "aç"},
      {"ação", 4, 9, "ação"},
      // A thumbs-up with a skin tone is two code points; cutting keeps the first whole.
      {"👍🏽x", 3, 1, "👍"},
      // A combining accent counts on its own and may be cut away from its letter.
      {"e\u0301", 2, 1, "e"},
      // man ZWJ woman ZWJ girl
      {"👨\u200D👩\u200D👧", 5, 3, "👨\u200D👩"},
      {"\xFF\xFE" "a", 3, 2, "\xFF\xFE"},
      {"\xF0\x9F\x98" "a", 2, 1, "\xF0\x9F\x98"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(count_chars(c.text), c.count) << show(c.text);
    EXPECT_EQ(take_chars(c.text, c.take), c.taken) << show(c.text) << " take " << c.take;
  }
}

TEST(TextWhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view text;
    std::string_view both;
    std::string_view start;
    std::string_view end;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {" \t\r\n\v\f", "", "", ""},
      {"  Projetos  ", "Projetos", "Projetos  ", "  Projetos"},
      {"\u3000x y\u3000", "x y", "x y\u3000", "\u3000x y"},  // ideographic space
      {"\u00A0x\u00A0", "x", "x\u00A0", "\u00A0x"},          // no-break space
      {"\u0085x\u0085", "x", "x\u0085", "\u0085x"},          // next line
      {"\u2028\u2029\u1680\u205F\u202F\u2000\u200Ax\u2009", "x", "x\u2009", "\u2028\u2029\u1680\u205F\u202F\u2000\u200Ax"},
      // Not White_Space: zero-width space, byte-order mark, Mongolian vowel separator.
      {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},
      {"\uFEFFx\uFEFF", "\uFEFFx\uFEFF", "\uFEFFx\uFEFF", "\uFEFFx\uFEFF"},
      {"\u180Ex", "\u180Ex", "\u180Ex", "\u180Ex"},
      // Invalid bytes are not white space; trimming stops at them and keeps them whole.
      {" \x80 ", "\x80", "\x80 ", " \x80"},
      {"x \xE3\x80", "x \xE3\x80", "x \xE3\x80", "x \xE3\x80"},
      {"\x80\x80\x80\x80 ", "\x80\x80\x80\x80", "\x80\x80\x80\x80 ", "\x80\x80\x80\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.text), c.both) << show(c.text);
    EXPECT_EQ(trim_start(c.text), c.start) << show(c.text);
    EXPECT_EQ(trim_end(c.text), c.end) << show(c.text);
  }
}

TEST(TextWhiteSpace, SplitsOnRunsOfWhiteSpace) {
  using Words = std::vector<std::string_view>;
  struct Case {
    std::string_view text;
    Words words;
  };
  const Case cases[] = {
      {"", {}},
      {" \u3000 ", {}},
      {"reuniao  de vendas", {"reuniao", "de", "vendas"}},
      {"\ta\u00A0b\u3000\u3000c\n", {"a", "b", "c"}},
      {"one", {"one"}},
      {"x\u200By", {"x\u200By"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_whitespace(c.text), c.words) << show(c.text);
}

TEST(TextCase, StringMappingsFollowFullUnicodeCaseRules) {
  struct Case {
    std::string_view text;
    std::string_view lower;
    std::string_view upper;
  };
  const Case cases[] = {
      {"", "", ""},
      {"Reunião ÉQUIPE", "reunião équipe", "REUNIÃO ÉQUIPE"},
      {"tschüß", "tschüß", "TSCHÜSS"},
      {"ẞ", "ß", "ẞ"},
      // Turkish letters take their language-neutral mappings.
      {"İ", "i\u0307", "İ"},
      {"ı", "ı", "I"},
      {"Iİiı", "ii\u0307iı", "IİII"},
      // Final sigma: only at the end of a word, and only lower-casing looks at context.
      {"ὈΔΥΣΣΕΎΣ", "ὀδυσσεύς", "ὈΔΥΣΣΕΎΣ"},
      {"Σ", "σ", "Σ"},
      {"ΣΑΣ ΣΑΣ.", "σας σας.", "ΣΑΣ ΣΑΣ."},
      {"ΑΣ'Β", "ασ'β", "ΑΣ'Β"},    // an apostrophe is skipped: a letter follows
      {"Α'Σ", "α'ς", "Α'Σ"},       // and skipped looking back too
      {"ΑΣ1", "ας1", "ΑΣ1"},       // a digit is neither cased nor ignorable
      {"1Σ", "1σ", "1Σ"},
      {"A\u0301Σ", "a\u0301ς", "A\u0301Σ"},
      // Mappings that change length or need several code points.
      {"ΐ", "ΐ", "\u0399\u0308\u0301"},
      {"ﬃ", "ﬃ", "FFI"},
      {"ŉ", "ŉ", "\u02BCN"},
      {"ᾳ ᾼ", "ᾳ ᾳ", "ΑΙ ΑΙ"},
      {"Ǆǅǆ", "ǆǆǆ", "ǄǄǄ"},
      {"𐐀𐐨", "𐐨𐐨", "𐐀𐐀"},  // Deseret, outside the BMP
      {"中文 123", "中文 123", "中文 123"},
      {"A\xFF", "a\uFFFD", "A\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lowercase(c.text), c.lower) << show(c.text);
    EXPECT_EQ(to_uppercase(c.text), c.upper) << show(c.text);
  }
}

TEST(TextCase, PerCodePointMappingsHaveNoContext) {
  struct Case {
    char32_t c;
    std::u32string lower;
    std::u32string upper;
  };
  const Case cases[] = {
      {U'A', U"a", U"A"},
      {U'z', U"z", U"Z"},
      {U'1', U"1", U"1"},
      {U'Ç', U"ç", U"Ç"},
      {U'ß', U"ß", U"SS"},
      {U'İ', U"i\u0307", U"İ"},
      {U'ı', U"ı", U"I"},
      {U'Σ', U"σ", U"Σ"},
      {U'ς', U"ς", U"Σ"},
      {U'ΐ', U"ΐ", U"\u0399\u0308\u0301"},
      {U'ǅ', U"ǆ", U"Ǆ"},
      {U'𐐀', U"𐐨", U"𐐀"},
      {0xD800, U"\xD800", U"\xD800"},
      {0x110000, std::u32string(1, 0x110000), std::u32string(1, 0x110000)},
  };
  for (const auto& c : cases) {
    const CaseMapping lower = char_to_lowercase(c.c);
    const CaseMapping upper = char_to_uppercase(c.c);
    EXPECT_EQ(std::u32string(lower.begin(), lower.end()), c.lower) << std::hex << static_cast<uint32_t>(c.c);
    EXPECT_EQ(std::u32string(upper.begin(), upper.end()), c.upper) << std::hex << static_cast<uint32_t>(c.c);
  }
}

TEST(TextCase, LetterProperties) {
  struct Case {
    char32_t c;
    bool alphabetic;
    bool uppercase;
  };
  const Case cases[] = {
      {U'a', true, false}, {U'Z', true, true},  {U'1', false, false}, {U'_', false, false},
      {U'É', true, true},  {U'ß', true, false}, {U'Σ', true, true},   {U'ǅ', true, false},  // titlecase
      {U'中', true, false}, {U'Ⅷ', true, true},  {U'\u0301', false, false}, {U'\u0345', true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_alphabetic(c.c), c.alphabetic) << std::hex << static_cast<uint32_t>(c.c);
    EXPECT_EQ(is_uppercase(c.c), c.uppercase) << std::hex << static_cast<uint32_t>(c.c);
  }
}

TEST(TextUrl, PercentEncodesSegmentsAndDecodesEscapes) {
  struct Case {
    std::string plain;
    std::string encoded;
  } cases[] = {
      {"20250105-143000-123", "20250105-143000-123"},
      {"a b/c?d#e%f", "a%20b%2Fc%3Fd%23e%25f"},
      {"reunião", "reuni%C3%A3o"},
      {"~._-", "~._-"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_encode_segment(c.plain), c.encoded) << c.plain;
    EXPECT_EQ(percent_decode(c.encoded), c.plain) << c.encoded;
  }
  // Escapes that are not two hex digits stay as written.
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("%4a%4A"), "JJ");
}

}  // namespace
}  // namespace orlavine
