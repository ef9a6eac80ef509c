// The raw-byte test the transcript search runs before it parses a file: it may
// let through a file without a match, never drop one with a match.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/text.h"
#include "search/fold.h"
#include "session/transcript.h"

namespace orlavine::search {
namespace {

// Whether some utterance of the transcript matches some group, as the search
// decides it after parsing.
bool parsed_match(std::string_view json, const std::vector<KeywordGroup>& groups) {
  for (const session::Segment& s : session::segments_of(json)) {
    if (count_matched_groups(fold_text(s.text), groups) > 0) return true;
  }
  return false;
}

std::string fmt_hex(char32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(v));
  return buf;
}

std::string transcript(std::string_view escaped_text) {
  return std::string(R"([{"start": 0.0, "end": 1.0, "speaker": "Ana", "channel": "outros", "text": ")") +
         std::string(escaped_text) + "\"}]";
}

TEST(JsonMayMatch, FindsWhatTheParsedTextHoldsHoweverItIsWritten) {
  struct Case {
    const char* text;  // as it stands between the quotes of the file
    std::vector<std::string> keywords;
  };
  const Case cases[] = {
      {R"(A\u00e7\u00e3o)", {"ação"}},             // escaped accents
      {R"(A\u00C7\u00C3O)", {"acao"}},             // escaped capitals, upper-case hex
      {"AÇÃO", {"ação"}},                         // capitals with accents
      {"cafe\u0301", {"cafe\u0301"}},             // decomposed, typed decomposed
      {"cafe\u0301", {"café"}},                   // decomposed, typed composed: folds to "cafe"
      {R"(cafe\u0301)", {"cafe"}},                // the combining mark escaped
      {"İSTANBUL", {"İstanbul"}},                 // one capital becomes two characters
      {"5 \u212A", {"5 k"}},                      // the Kelvin sign lowercases to ASCII
      {R"(\u212a)", {"k"}},
      {R"(\u0041\u0042)", {"ab"}},                // ASCII escaped
      {R"(\ud83d\ude00 Z\u00e9)", {"😀 ze"}},     // a surrogate pair
      {R"(say \"hi\" \\ a\/b)", {"\"hi\" \\ a/b"}},  // quote, backslash, solidus
      {R"(linha1\nLinha2\tfim)", {"linha2"}},     // control escapes
      {"ΟΔΟΣ", {"οδοσ"}},
      {"Preço", {"preco"}},
      {"banana", {"ana"}},
      {"plano 2025", {"nada", "2025 plano"}},     // the second group matches
  };
  std::string scratch;
  for (const Case& c : cases) {
    const std::string json = transcript(c.text);
    const auto groups = keyword_groups(c.keywords);
    ASSERT_TRUE(parsed_match(json, groups)) << c.text;  // the case is a real match
    EXPECT_TRUE(json_may_match(json, groups, scratch)) << c.text;
  }
}

TEST(JsonMayMatch, SkipsAFileWhereAWordOfEveryGroupIsNowhere) {
  struct Case {
    const char* text;
    std::vector<std::string> keywords;
  };
  const Case cases[] = {
      {"Ação de vendas", {"xilofone"}},
      {"Ñandú", {"nandu"}},                   // ñ is not in the table: it keeps its tilde
      {"plano 2024", {"plano 2025", "orcamento"}},
      {"İSTANBUL", {"istanbul"}},             // the fold keeps the dot above after the i
      {"cafe\u0301s", {"cafes"}},           // the combining mark stays between e and s
  };
  std::string scratch;
  for (const Case& c : cases) {
    const std::string json = transcript(c.text);
    const auto groups = keyword_groups(c.keywords);
    ASSERT_FALSE(parsed_match(json, groups)) << c.text;
    EXPECT_FALSE(json_may_match(json, groups, scratch)) << c.text;
  }
}

TEST(JsonMayMatch, BytesItCannotDecodeAreLeftToTheParser) {
  const std::string texts[] = {"ok\xFF", "\xC3", R"(\ud800)", R"(\udc00)", R"(\u00g1)", R"(\q)"};
  std::string scratch;
  for (const std::string& text : texts) {
    EXPECT_TRUE(json_may_match(transcript(text), keyword_groups({"xilofone"}), scratch)) << text;
  }
}

// Texts drawn from letters whose folds differ from their bytes, each character
// written raw or escaped at random; the keyword is a piece of one utterance's
// folded text, so it always matches: the byte test must always let it through.
TEST(JsonMayMatch, NeverDropsAMatchOfRandomTexts) {
  const std::vector<char32_t> alphabet = {U'a', U'A', U'ç', U'Ç', U'é', U'É', U'İ', U'\u212A', U'ß', U'\u1E9E',
                                          U'Σ', U'σ', U'\u0301', U'"', U'\\', U'/', U'\n', U' ', U'x', U'\U0001F600',
                                          U'Ã', U'ı', U'Ω', U'\u2126'};
  std::mt19937 random(20260728);
  std::string scratch;
  for (int round = 0; round < 400; ++round) {
    std::string json = "[";
    std::vector<std::string> folded;
    const int utterances = 1 + static_cast<int>(random() % 3);
    for (int u = 0; u < utterances; ++u) {
      std::string text, escaped;
      const int length = 1 + static_cast<int>(random() % 12);
      for (int i = 0; i < length; ++i) {
        const char32_t c = alphabet[random() % alphabet.size()];
        std::string raw;
        append_utf8(raw, c);
        text += raw;
        if (c == U'"' || c == U'\\') {
          escaped += '\\';
          escaped += static_cast<char>(c);
        } else if (c == U'\n') {
          escaped += "\\n";
        } else if (random() % 2 == 0) {
          escaped += raw;
        } else if (c > 0xFFFF) {
          const char32_t v = c - 0x10000;
          escaped += fmt_hex(0xD800 + (v >> 10)) + fmt_hex(0xDC00 + (v & 0x3FF));
        } else {
          escaped += fmt_hex(c);
        }
      }
      if (u > 0) json += ',';
      json += R"({"start": 0, "end": 1, "speaker": "A", "text": ")" + escaped + "\"}";
      folded.push_back(fold_text(text));
    }
    json += ']';
    const std::string& pick = folded[random() % folded.size()];
    const std::size_t from = random() % pick.size();
    std::string word = pick.substr(from, 1 + random() % (pick.size() - from));
    const auto groups = keyword_groups({word});
    if (groups.empty() || !parsed_match(json, groups)) continue;  // a cut through a character, or only blanks
    EXPECT_TRUE(json_may_match(json, groups, scratch)) << json << " / " << word;
  }
}

}  // namespace
}  // namespace orlavine::search
