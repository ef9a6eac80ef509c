#include "search/fold.h"

#include <gtest/gtest.h>

namespace orlavine::search {
namespace {

TEST(FoldText, LowercasesPerCharacterAndStripsTheCommonAccents) {
  struct Case {
    std::string input, folded;
  };
  const Case cases[] = {
      {"AÇÃO Über Ñandú", "acao uber ñandu"},
      {"àáâãä ç èéêë ìíîï òóôõö ùúûü", "aaaaa c eeee iiii ooooo uuuu"},
      {"ÀÉÎÕÜ", "aeiou"},
      // Outside the table the lowercased letter stays.
      {"å æ ð ñ ø ý ÿ", "å æ ð ñ ø ý ÿ"},
      // Full mapping without context: İ becomes i + combining dot, Σ always σ.
      {"İSTANBUL", "i\u0307stanbul"},
      {"ΟΔΟΣ", "οδοσ"},
      // Decomposed accents keep their combining mark.
      {"Ac\u0327a\u0303o", "ac\u0327a\u0303o"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(fold_text(c.input), c.folded) << c.input;
}

// A long text folds in runs; whatever falls where, it folds as its
// characters do one by one, appended after what the buffer held.
TEST(FoldText, ALongTextFoldsAsItsCharactersDoOneByOne) {
  const std::pair<std::string, std::string> pieces[] = {
      {"ABCDEFGH", "abcdefgh"}, {"xyz", "xyz"}, {"Ç", "c"}, {"@[`{Z", "@[`{z"}, {"ÀÉ", "ae"}, {"İ", "i\u0307"},
      {"ΟΔΟΣ", "οδοσ"}, {"z", "z"}, {"\xff", "\uFFFD"}, {"Ü", "u"}, {"Q", "q"},
  };
  std::string text, expected;
  for (int i = 0; i < 400; ++i) {
    const auto& [piece, folded] = pieces[(i * 7 + i / 3) % std::size(pieces)];
    text += piece;
    expected += folded;
  }
  std::string folded = "kept|";
  fold_text_into(text, folded);
  EXPECT_EQ(folded, "kept|" + expected);
  EXPECT_EQ(fold_text(text), expected);
}

TEST(KeywordGroups, OneGroupPerEntryWithWordsFoldedAndSplitAtWhiteSpace) {
  const auto groups = keyword_groups({"Reunião  de Vendas", "  ", "ORÇAMENTO", "", "\u00a0a\u2003b "});
  const std::vector<KeywordGroup> expected = {{"reuniao", "de", "vendas"}, {"orcamento"}, {"a", "b"}};
  EXPECT_EQ(groups, expected);
}

TEST(KeywordGroups, MatchIsAPlainSubstringTestOfEveryWord) {
  struct Case {
    KeywordGroup group;
    std::string text;
    bool matches;
  };
  const Case cases[] = {
      {{"ana"}, "banana", true},
      {{"plano", "2025"}, "2025: novo plano", true},
      {{"plano", "2025"}, "plano 2024", false},
      {{"ana", "nan"}, "banana", true},  // overlapping occurrences count
  };
  for (const Case& c : cases) EXPECT_EQ(group_matches(c.text, c.group), c.matches) << c.text;
  EXPECT_EQ(count_matched_groups("orcamento 2025 budget", keyword_groups({"orçamento 2025", "budget", "x"})), 2u);
}

}  // namespace
}  // namespace orlavine::search
