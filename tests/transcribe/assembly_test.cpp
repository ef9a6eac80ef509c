#include "transcribe/assembly.h"

#include <gtest/gtest.h>

#include "config/paths.h"
#include "core/log.h"
#include "session/participants.h"
#include "support/temp_home.h"

namespace orlavine::transcribe {
namespace {

using session::ChannelResult;
using session::Corrections;
using session::Participants;
using session::Segment;


Segment seg(double start, std::string channel, std::string text = "x", double end = -1) {
  return Segment{start, end < 0 ? start + 1 : end, channel == "voce" ? "Você" : "Outros", channel, std::move(text)};
}

TEST(ApplyCorrections, CaseRulesBoundariesAndLiteralKeys) {
  struct Case {
    Corrections corrections;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {{{"api", "API"}}, "Api e api", "API e API"},
      {{{"api", "API"}}, "rapidamente", "rapidamente"},  // no boundary inside a word
      {{{"vc", "você"}}, "vc Vc VC", "você Você VOCÊ"},
      {{{"a", "bc"}}, "A a", "Bc bc"},  // one byte is capitalised, never all upper case
      {{{"teams", "Teams"}}, "TEAMS teams", "TEAMS Teams"},
      {{{"rua", "straße"}}, "RUA Rua rua", "STRASSE Straße straße"},  // full upper-case mapping
      {{{"node.js", "Node.js"}}, "node.js NODE.JS nodexjs", "Node.js NODE.JS nodexjs"},
      {{{"c++", "C++"}}, "c++ é", "c++ é"},  // the trailing boundary needs a word character
      {{{"c++", "C++"}}, "c++x", "C++x"},
      {{{"a b", "x"}, {"x", "y"}}, "a b", "y"},  // in key order, each on the previous result
      {{{"joao", "João"}}, "JOAO joao joaozinho", "JOÃO João joaozinho"},
      {{{"está", "esta"}}, "Está ESTÁ estável", "Esta ESTA estável"},  // accents in the key
      {{{"x", "$1 \\0"}}, "x", "$1 \\0"},  // the replacement is literal
      {{{"ok", ""}}, "OK, Ok ok", ",  "},
      {{{"", "!"}, {"  ", "!"}}, "a b", "a b"},  // blank keys never match
      {{{"42", "quarenta e dois"}}, "42 é 420", "quarenta e dois é 420"},
      // One character of two bytes counts as longer than one byte.
      {{{"ω", "omega"}}, "Ω ω", "OMEGA omega"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(apply_corrections(c.text, c.corrections), c.expected) << c.text;
  }
}

TEST(ApplyCorrections, NoCorrectionsLeaveTheTextAlone) {
  EXPECT_EQ(apply_corrections("Olá, mundo", {}), "Olá, mundo");
  EXPECT_EQ(apply_corrections("Olá, mundo", {{"xyz", "abc"}}), "Olá, mundo");
}

TEST(MergeChannelResults, ChannelErrorsAreReportedAndTheSegmentsKept) {
  LogCapture log;
  std::vector<ChannelResult> results;
  results.emplace_back(Error("B").context("A"));
  results.emplace_back(std::vector<Segment>{seg(5, "voce"), seg(1, "voce")});
  results.emplace_back(Error("inner").context("canal 'outros'"));
  auto merged = merge_channel_results(std::move(results), {});
  ASSERT_TRUE(merged.ok());
  ASSERT_EQ(merged->size(), 2u);
  EXPECT_EQ((*merged)[0].start, 1);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[transcribe] A: B", "[transcribe] canal 'outros': inner"}));
}

TEST(MergeChannelResults, FailsWithTheLastErrorOnlyWhenNothingWasTranscribed) {
  LogCapture log;
  std::vector<ChannelResult> failing;
  failing.emplace_back(Error("A"));
  failing.emplace_back(std::vector<Segment>{});
  failing.emplace_back(Error("inner").context("B"));
  auto merged = merge_channel_results(std::move(failing), {});
  ASSERT_FALSE(merged.ok());
  EXPECT_EQ(merged.error().full_text(), "B: inner");

  std::vector<ChannelResult> empty;
  empty.emplace_back(std::vector<Segment>{});
  empty.emplace_back(std::vector<Segment>{});
  auto nothing = merge_channel_results(std::move(empty), {});
  ASSERT_TRUE(nothing.ok());
  EXPECT_TRUE(nothing->empty());
}

TEST(MergeChannelResults, SortsStablyAndCorrectsEverySegment) {
  std::vector<ChannelResult> results;
  results.emplace_back(std::vector<Segment>{seg(3, "voce", "vc viu"), seg(2, "voce", "a")});
  results.emplace_back(std::vector<Segment>{seg(2, "outros", "b"), seg(0.5, "outros", "VC")});
  auto merged = merge_channel_results(std::move(results), {{"vc", "você"}});
  ASSERT_TRUE(merged.ok());
  std::vector<std::string> order;
  for (const auto& s : *merged) order.push_back(s.channel + ":" + s.text);
  EXPECT_EQ(order, (std::vector<std::string>{"outros:VOCÊ", "voce:a", "outros:b", "voce:você viu"}));
}

// Which earlier segments a stretch whose new piece is missing keeps: those of
// its channel that lie in it even in part, each once; only pieces that keep
// something are marked.
TEST(KeepEarlierText, TheChannelsSegmentsInTheStretchAreKeptOnceAndThePieceMarked) {
  const std::vector<Segment> earlier = {
      seg(0.0, "outros", "before", 1.0),      // ends where the stretch starts
      seg(0.5, "outros", "straddles", 2.5),   // starts before, ends inside
      seg(3.0, "outros", "inside", 4.0),
      seg(3.0, "voce", "other channel", 4.0),
      seg(5.0, "outros", "no length", 5.0),   // an instant inside
      seg(5.5, "outros", "both", 8.5),        // reaches into the next stretch too
      seg(9.0, "outros", "after", 9.5),       // starts where the last stretch ends
      Segment{3.0, 4.0, "?", "", "no channel"},
  };
  std::vector<session::FailedPiece> pieces = {
      {"outros", 1.0, 6.0, "e"},
      {"outros", 8.0, 9.0, "e"},
      {"voce", 20.0, 30.0, "e"},  // nothing earlier there
  };
  const std::vector<Segment> kept = keep_earlier_text(earlier, pieces);
  std::vector<std::string> texts;
  for (const Segment& s : kept) texts.push_back(s.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"straddles", "inside", "no length", "both"}));
  EXPECT_EQ(kept[0], earlier[1]);
  EXPECT_TRUE(pieces[0].kept_earlier_text);
  EXPECT_TRUE(pieces[1].kept_earlier_text);
  EXPECT_FALSE(pieces[2].kept_earlier_text);
}

TEST(AttributeOtherSpeakers, TheLargestWidenedOverlapNamesTheSegment) {
  struct Case {
    std::vector<session::SpeakingSpan> spans;
    double start, end;
    std::string expected;
  };
  const Case cases[] = {
      {{{"Ana", 11.0, 20.0}, {"Bruno", 5.0, 10.5}}, 10.0, 12.0, "Ana"},  // 1.5 against 1.0
      {{{"Ana", 1.0, 9.6}}, 10.0, 12.0, "Ana"},                           // ends 0.4 s before: 0.1
      {{{"Ana", 1.0, 9.5}}, 10.0, 12.0, "Outros"},                        // ends 0.5 s before: 0
      {{{"Ana", 12.6, 20.0}}, 10.0, 12.0, "Outros"},
      // Spans of one name add up.
      {{{"Ana", 10.0, 10.5}, {"Bruno", 10.0, 11.0}, {"Ana", 11.0, 11.5}}, 10.0, 12.0, "Ana"},
  };
  for (const Case& c : cases) {
    std::vector<Segment> segments{seg(c.start, "outros", "x", c.end), seg(c.start, "voce", "x", c.end)};
    attribute_other_speakers(Participants{{}, c.spans}, segments);
    EXPECT_EQ(segments[0].speaker, c.expected) << c.start << "-" << c.end;
    EXPECT_EQ(segments[1].speaker, "Você");  // the microphone is never renamed
  }
}

TEST(AttributeOtherSpeakers, NoSpansChangeNothing) {
  std::vector<Segment> segments{seg(0, "outros")};
  attribute_other_speakers(Participants{{"Ana"}, {}}, segments);
  EXPECT_EQ(segments[0].speaker, "Outros");
}

}  // namespace
}  // namespace orlavine::transcribe

namespace orlavine::transcribe {
namespace {

class StoredAssembly : public orlavine::testing::TempHomeTest {};

TEST_F(StoredAssembly, TheMergeUsesTheCorrectionsFileAndAttributionTheParticipantsFile) {
  orlavine::testing::write_file(config::corrections_path(), R"({"ola": "olá", "bad": 3})");
  ASSERT_TRUE(session::write_participants("m1", session::Participants{{"Ana"}, {{"Ana", 0.0, 5.0}}}).ok());

  std::vector<session::ChannelResult> results;
  results.emplace_back(std::vector<session::Segment>{{1, 2, "Outros", "outros", "Ola bad"}});
  auto merged = merge_channel_results(std::move(results));
  ASSERT_TRUE(merged.ok());
  attribute_other_speakers("m1", *merged);
  EXPECT_EQ((*merged)[0].text, "Olá bad");
  EXPECT_EQ((*merged)[0].speaker, "Ana");

  // No participants file: nothing changes.
  attribute_other_speakers("m2", *merged);
  EXPECT_EQ((*merged)[0].speaker, "Ana");
}

}  // namespace
}  // namespace orlavine::transcribe
