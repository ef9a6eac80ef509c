/*
 * Follows a transcription reply from JSON to timed utterances. parse_verbose_json yields words
 * timed in seconds within a chunk, to_recording_time maps such a time to the recording through an
 * index of jumps, and group_utterances applies that mapping while it joins words into sentences.
 * Inputs and expected results are literals, so no file, service or clock takes part. The last test
 * feeds the parser's result straight into the grouping.
 */
#include "transcribe/words.h"

#include <gtest/gtest.h>

namespace orlavine::transcribe {
namespace {

std::vector<TimedWord> parse(const char* json) { return parse_verbose_json(Json::parse(json)); }

TEST(VerboseJson, SegmentsAndWordTimings) {
  struct Case {
    const char* name;
    const char* reply;
    std::vector<TimedWord> expected;
  };
  // Timings go to the segment that holds their midpoint: 0.8 to 1.2 has its midpoint at 1.0, the
  // end of "a", so it counts for "b". That leaves "a" its own 0 to 1, while the single token "b"
  // runs from the first timing's start to the last one's end, 0.8 to 1.7. In the quiet case 0.7
  // with -1.2 is dropped, but a value equal to either limit (0.6 or -1.0), or a missing
  // avg_logprob, keeps the segment. Words cut from segments carry a leading space; the text
  // fallback is trimmed and has none.
  const std::vector<Case> cases = {
      {"one timing per token keeps the service's times",
       R"({"segments":[{"text":" Olá mundo.","start":0,"end":1.2},{"text":"Tudo bem","start":1.2,"end":2}],
           "words":[{"start":0.1,"end":0.5},{"start":0.6,"end":1.1},{"start":1.3,"end":1.5},{"start":1.6,"end":1.9}]})",
       {{" Olá", 0.1, 0.5}, {" mundo.", 0.6, 1.1}, {" Tudo", 1.3, 1.5}, {" bem", 1.6, 1.9}}},
      {"no timings inside: the segment is shared evenly",
       R"({"segments":[{"text":"a b c d","start":0.0,"end":2.0}]})",
       {{" a", 0.0, 0.5}, {" b", 0.5, 1.0}, {" c", 1.0, 1.5}, {" d", 1.5, 2.0}}},
      {"fewer timings than tokens: spread over the selected span",
       R"({"segments":[{"text":"x y z","start":0,"end":3}],"words":[{"start":1.0,"end":1.4},{"start":1.5,"end":1.9}]})",
       {{" x", 1.0, 1.0 + 0.9 / 3}, {" y", 1.0 + 0.9 / 3, 1.0 + 2 * (0.9 / 3)}, {" z", 1.0 + 2 * (0.9 / 3), 1.0 + 3 * (0.9 / 3)}}},
      {"a midpoint on a segment's end belongs to the next segment",
       R"({"segments":[{"text":"a","start":0,"end":1},{"text":"b","start":1,"end":2}],
           "words":[{"start":0.8,"end":1.2},{"start":1.5,"end":1.7}]})",
       {{" a", 0.0, 1.0}, {" b", 0.8, 1.7}}},
      {"a reversed span gives zero-length words at its start",
       R"({"segments":[{"text":"p q","start":5,"end":4}]})", {{" p", 5, 5}, {" q", 5, 5}}},
      {"quiet segments are dropped only when both limits are passed",
       R"({"segments":[{"text":"gone","start":0,"end":1,"no_speech_prob":0.7,"avg_logprob":-1.2},
                       {"text":"p06","start":1,"end":2,"no_speech_prob":0.6,"avg_logprob":-1.2},
                       {"text":"l10","start":2,"end":3,"no_speech_prob":0.7,"avg_logprob":-1.0},
                       {"text":"nolog","start":3,"end":4,"no_speech_prob":0.9}]})",
       {{" p06", 1, 2}, {" l10", 2, 3}, {" nolog", 3, 4}}},
      {"malformed segments and timings are skipped",
       R"({"segments":[1,{"text":5,"start":0,"end":1},{"text":"ok","start":"0","end":1},{"text":"  ","start":0,"end":1},
                       {"text":"fine","start":0,"end":1}],"words":[{"start":0.2},{"start":"a","end":1},7]})",
       {{" fine", 0, 1}}},
      {"without segments the whole text is one word at 0", R"({"text":"  duas palavras  "})",
       {{"duas palavras", 0, 0}}},
      {"segments that are not an array fall back to the text", R"({"segments":{},"text":"x"})", {{"x", 0, 0}}},
      {"an empty text gives nothing", R"({"text":"   "})", {}},
      {"null gives nothing", "null", {}},
      {"an array gives nothing", "[1,2]", {}},
  };
  for (const auto& c : cases) {
    auto got = parse(c.reply);
    // Stops at a wrong count, because the loop below indexes expected by the size of got.
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.expected[i].text) << c.name << " #" << i;
      // Allows a few units in the last place and no more, so the table writes thirds as 0.9 / 3
      // instead of rounded decimals.
      EXPECT_DOUBLE_EQ(got[i].start, c.expected[i].start) << c.name << " #" << i;
      EXPECT_DOUBLE_EQ(got[i].end, c.expected[i].end) << c.name << " #" << i;
    }
  }
}

TEST(RecordingTime, MapsAcrossCutSilences) {
  // Chunk samples 0..15999 are recording 32000..; from chunk 16000 on, recording 160000.
  const std::vector<IndexEntry> map = {{0, 32000}, {16000, 160000}};
  // Both columns count samples at 16000 a second, so 32000 is 2.0 s. Chunk time 0.5 is sample 8000
  // of the first run: 32000 + 8000 = 40000, or 2.5 s.
  EXPECT_DOUBLE_EQ(to_recording_time(map, 0.0), 2.0);
  EXPECT_DOUBLE_EQ(to_recording_time(map, 0.5), 2.5);
  // Sample 16000 already belongs to the second run, hence 10.0 and not 3.0.
  EXPECT_DOUBLE_EQ(to_recording_time(map, 1.0), 10.0);
  EXPECT_DOUBLE_EQ(to_recording_time(map, 1.25), 10.25);
  // A negative time and NaN both land on the first entry.
  EXPECT_DOUBLE_EQ(to_recording_time(map, -3.0), 2.0);
  EXPECT_DOUBLE_EQ(to_recording_time(map, std::nan("")), 2.0);
  // With no index the time passes through unchanged.
  EXPECT_DOUBLE_EQ(to_recording_time({}, 1.5), 1.5);
  EXPECT_GT(to_recording_time(map, 1e300), 1e14);  // saturates instead of wrapping
}

TEST(Utterances, GroupingThresholds) {
  // One entry from 0 to 0 maps times to themselves, so expected times can be read off the words.
  const std::vector<IndexEntry> plain = {{0, 0}};
  struct Case {
    const char* name;
    std::vector<TimedWord> words;
    std::vector<Utterance> expected;
  };
  // "c" starts at 5.5, exactly 2 s after "b" ended at 3.5, and splits; 1 to 2.99 is 1.99 s and
  // does not. The 20 s limit looks at the word's end: "quatro" starts at 19.9 but ends at 20.0, so
  // it opens a new utterance, while "três", ending at 19.9, still fits.
  const std::vector<Case> cases = {
      {"a full stop closes the utterance with its word's end",
       {{" Oi.", 0, 0.5}, {" Tudo", 0.6, 1.0}, {" bem?", 1.0, 1.4}, {" Sim", 1.5, 1.8}},
       {{"Oi.", 0, 0.5}, {"Tudo bem?", 0.6, 1.4}, {"Sim", 1.5, 1.8}}},
      {"a gap of 2 s starts a new utterance, 1.99 s does not",
       {{" a", 0, 1}, {" b", 2.99, 3.5}, {" c", 5.5, 6}},
       {{"a b", 0, 3.5}, {"c", 5.5, 6}}},
      {"20 s after the utterance's start a new one begins",
       {{" um", 0, 1}, {" dois", 2.5, 10}, {" três", 11, 19.9}, {" quatro", 19.9, 20.0}},
       {{"um dois três", 0, 19.9}, {"quatro", 19.9, 20.0}}},
      {"an ellipsis ends a sentence", {{" hmm…", 0, 1}, {" ok", 1, 2}}, {{"hmm…", 0, 1}, {"ok", 1, 2}}},
      {"punctuation alone is dropped", {{" ...", 0, 1}}, {}},
      {"digits count as content", {{" 42", 0, 1}}, {{"42", 0, 1}}},
      {"blank words do not open an utterance", {{"  ", 0, 1}, {" x", 3, 4}}, {{"x", 3, 4}}},
  };
  for (const auto& c : cases) {
    auto got = group_utterances(c.words, plain);
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.expected[i].text) << c.name;
      EXPECT_NEAR(got[i].start, c.expected[i].start, 1e-9) << c.name;
      EXPECT_NEAR(got[i].end, c.expected[i].end, 1e-9) << c.name;
    }
  }
}

TEST(Utterances, WordsAcrossACutStartWhereTheirRunStarts) {
  // One second of speech, then the chunk jumps to recording second 30.
  const std::vector<IndexEntry> map = {{0, 0}, {16000, 480000}};
  auto got = group_utterances({{" antes", 0.2, 0.6}, {" ponte", 0.9, 1.3}}, map);
  // "ponte" starts in the first run and ends in the second: it starts at 30 s,
  // 29.4 s after "antes" ended, so it opens its own utterance.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (Utterance{"antes", 0.2, 0.6}));
  EXPECT_EQ(got[1].text, "ponte");
  EXPECT_DOUBLE_EQ(got[1].start, 30.0);
  // The end, 1.3 s, lies 0.3 s past the jump at 1.0 s.
  EXPECT_DOUBLE_EQ(got[1].end, 30.3);

  // The text-only reply: both ends at the recording position of the chunk's first sample.
  const std::vector<IndexEntry> later = {{0, 32000}, {16000, 480000}};
  // The parser gives one word from 0 to 0, and the first entry puts that at 32000 / 16000 = 2.0 s.
  auto whole = group_utterances(parse_verbose_json(Json::parse(R"({"text":" duas palavras "})")), later);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0], (Utterance{"duas palavras", 2.0, 2.0}));
}

}  // namespace
}  // namespace orlavine::transcribe
