/*
 * Covers the two files written for a transcript, a text with one stamped line per segment and a
 * JSON array, and the way segments are read back. transcript_text and transcript_timestamp must
 * agree on every stamp, so they are compared over a table of edge values and the text also over
 * many generated starts. Loading is all or nothing: a fault anywhere in the JSON gives an empty
 * list, while segments_from_value reports what was wrong. replace_transcript joins this to the
 * store, since it needs a record file before it writes.
 */
#include "session/transcript.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "config/paths.h"
#include "core/json.h"
#include "helpers.h"
#include "session/detail.h"
#include "session/store.h"
#include "support/temp_home.h"

namespace orlavine::session {
namespace {

namespace fs = std::filesystem;
using orlavine::testing::read_file;
using orlavine::testing::write_file;

// Fractions are cut, not rounded: 3725.9 becomes 3725 s, which is 1 h, 2 min and 5 s. NaN, zero
// and negative starts give 00:00:00. Starts of 2^64 or more are held at 2^64 - 1, which is
// 5124095576030431 hours and 15 seconds; the last double below 2^64 is 2048 less than 2^64, hence
// its smaller stamp.
TEST(TranscriptTimestamp, WholeSecondsOfTheStart) {
  const struct {
    double start;
    const char* stamp;
  } cases[] = {
      {0.4, "00:00:00"},
      {59.999, "00:00:59"},
      {3725.9, "01:02:05"},
      {-3.0, "00:00:00"},
      {-0.5, "00:00:00"},
      {std::nan(""), "00:00:00"},
      {-std::numeric_limits<double>::infinity(), "00:00:00"},
      {359999.0, "99:59:59"},
      {360000.0, "100:00:00"},
      {1e30, "5124095576030431:00:15"},
      {std::numeric_limits<double>::infinity(), "5124095576030431:00:15"},
      // The text file writes its stamps in place; its text must be this one
      // at every edge of the layout.
      {0.0, "00:00:00"},
      {-0.0, "00:00:00"},
      {5e-324, "00:00:00"},
      {9.99, "00:00:09"},
      {60.0, "00:01:00"},
      {3599.5, "00:59:59"},
      {3600.0, "01:00:00"},
      {35999.99, "09:59:59"},
      {36000.0, "10:00:00"},
      {360061.0, "100:01:01"},
      {36000000.0, "10000:00:00"},
      {1e15, "277777777777:46:40"},
      {4503599627370497.0, "1250999896491:48:17"},
      {18446744073709549568.0, "5124095576030430:26:08"},  // the last double below 2^64
      {18446744073709551616.0, "5124095576030431:00:15"},  // 2^64
      {-1e30, "00:00:00"},
      {-std::nan(""), "00:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transcript_timestamp(c.start), c.stamp) << c.start;
    // The same start goes through transcript_text, which writes the stamp with code of its own, so
    // both paths are tied to one expected value.
    EXPECT_EQ(transcript_text({{c.start, c.start, "Ana", "", "oi"}}), fmt::format("[{}] Ana: oi", c.stamp)) << c.start;
  }
}

// The stamp as it was written with fmt before the text file wrote it in place.
std::string reference_timestamp(double start) {
  std::uint64_t seconds = 0;
  // NaN needs its own test because every ordered comparison with it is false, and it would fall
  // through to the cast. Converting NaN, or a value of -1 or below, to an unsigned integer is
  // undefined.
  if (std::isnan(start) || start <= 0.0) {
    seconds = 0;
  } else if (start >= 18446744073709551616.0) {
    seconds = std::numeric_limits<std::uint64_t>::max();
  } else {
    seconds = static_cast<std::uint64_t>(start);
  }
  const std::uint64_t hours = seconds / 3600;
  const std::uint64_t minutes = (seconds - hours * 3600) / 60;
  // {:02} sets a minimum width, so hours grow past two digits: 360000 s gives 100:00:00.
  return fmt::format("{:02}:{:02}:{:02}", hours, minutes, seconds % 60);
}

TEST(TranscriptTimestamp, TheTextFileWritesTheOldStampForManyStarts) {
  std::vector<Segment> segments;
  std::string expected;
  const auto add = [&](double start) {
    // The line feed goes before every line but the first, which matches a text file without a
    // final one.
    if (!segments.empty()) expected += '\n';
    expected += "[" + reference_timestamp(start) + "] S: t";
    segments.push_back({start, start, "S", "", "t"});
  };
  // Steps of 0.07 s from -1 s to just under 4000 s, crossing zero, every minute change and the
  // first full hour.
  for (std::int64_t k = -100; k < 400000; k += 7) add(static_cast<double>(k) * 0.01);
  // The fixed seed makes the generator give the same numbers on each run.
  std::mt19937_64 random(51);
  // Any 64-bit pattern is a double, so this brings in negative, huge, tiny and NaN starts.
  for (int i = 0; i < 20000; ++i) add(std::bit_cast<double>(random()));
  // The shift leaves 53 bits, which a double holds exactly. Scaling by 2^(e - 53), with e from 0
  // to 63, gives starts below 2^e; e = 12, for instance, stays under 4096 s. That fills the range
  // where real digits are printed, which raw bit patterns seldom hit.
  for (int i = 0; i < 20000; ++i) add(std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 64) - 53));
  const std::string text = transcript_text(segments);
  EXPECT_EQ(text.size(), expected.size());
  // One line at a time, so a fault names its start.
  std::size_t at = 0;
  int mismatches = 0;
  for (const Segment& s : segments) {
    // The last line has no line feed, so find returns npos there and min turns it into the end of
    // the text.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::size_t want_end = std::min(expected.find('\n', at), expected.size());
    // Every differing line is counted, but only the first five are printed.
    if (text.compare(at, end - at, expected, at, want_end - at) != 0 && ++mismatches <= 5) {
      // The bits identify the start exactly, even for a NaN or for neighbours that print alike.
      ADD_FAILURE() << "start bits " << std::bit_cast<std::uint64_t>(s.start) << ": " << text.substr(at, end - at)
                    << " != " << expected.substr(at, want_end - at);
    }
    // Both texts are walked with the one offset, so once their lines end at different places the
    // later ones can no longer be paired.
    if (end != want_end) break;
    at = end + 1;
  }
  // EXPECT_EQ would print both texts, tens of thousands of lines, on a mismatch. This check also
  // covers whatever the loop did not reach after a break.
  EXPECT_TRUE(text == expected);
}

TEST(TranscriptText, OneLinePerSegmentWithoutFinalLineFeed) {
  // Neither the end time nor the channel appears in the line, only the start, the speaker and the
  // text.
  EXPECT_EQ(transcript_text({{0.4, 1, "Você", "voce", "A"}, {3725.9, 3727, "Outros", "outros", "B"}}),
            "[00:00:00] Você: A\n[01:02:05] Outros: B");
  // A line feed inside a text breaks the line; the last text's own line feed stays.
  EXPECT_EQ(transcript_text({{1, 2, "Ana", "", "um\ndois"}, {2, 3, "Bia", "", "fim\n"}}),
            "[00:00:01] Ana: um\ndois\n[00:00:02] Bia: fim\n");
  EXPECT_EQ(transcript_text({}), "");
}

TEST(TranscriptJson, PrettyArrayInDeclarationOrder) {
  EXPECT_EQ(segments_to_json({}), "[]");
  // Whole numbers keep a decimal part, so 0 is written as 0.0. JSON has no NaN, so that end time
  // becomes null.
  EXPECT_EQ(segments_to_json({{0, 2.5, "Você", "voce", "olá \"x\""}, {3, std::nan(""), "Outros", "", "b\n"}}),
            "[\n"
            "  {\n"
            "    \"start\": 0.0,\n"
            "    \"end\": 2.5,\n"
            "    \"speaker\": \"Você\",\n"
            "    \"channel\": \"voce\",\n"
            "    \"text\": \"olá \\\"x\\\"\"\n"
            "  },\n"
            "  {\n"
            "    \"start\": 3.0,\n"
            "    \"end\": null,\n"
            "    \"speaker\": \"Outros\",\n"
            "    \"channel\": \"\",\n"
            "    \"text\": \"b\\n\"\n"
            "  }\n"
            "]");
}

class TranscriptFilesTest : public orlavine::testing::TempHomeTest {};

TEST_F(TranscriptFilesTest, WritesBothFilesAndReadsTheSegmentsBack) {
  const std::vector<Segment> segments = {{0.4, 1.2, "Você", "voce", "A"}, {3725.9, 3727, "Outros", "outros", "B"}};
  ASSERT_TRUE(write_transcript("m", segments).ok());
  EXPECT_EQ(read_file(config::transcripts_dir() / "m.txt"), "[00:00:00] Você: A\n[01:02:05] Outros: B");
  EXPECT_EQ(read_file(config::transcripts_dir() / "m.json"), segments_to_json(segments));
  EXPECT_EQ(load_segments("m"), segments);

  // Writing no segments replaces both files with their empty forms instead of removing them or
  // keeping the old lines.
  ASSERT_TRUE(write_transcript("m", {}).ok());
  EXPECT_EQ(read_file(config::transcripts_dir() / "m.txt"), "");
  EXPECT_EQ(read_file(config::transcripts_dir() / "m.json"), "[]");
  EXPECT_TRUE(load_segments("m").empty());
}

TEST_F(TranscriptFilesTest, SegmentsWithoutChannelReadAsEmptyAndAreWrittenBackWithIt) {
  // The missing channel and the unknown "confidence" are both accepted; only the segment's own
  // fields survive, so a rewrite would not carry the extra one.
  write_file(config::transcripts_dir() / "m.json",
             R"( [{"start": 1, "end": 2, "speaker": "Ana", "text": "oi", "confidence": 0.9}] )");
  const auto segments = load_segments("m");
  ASSERT_EQ(segments, (std::vector<Segment>{{1, 2, "Ana", "", "oi"}}));
  EXPECT_NE(segments_to_json(segments).find("\"channel\": \"\""), std::string::npos);
}

TEST_F(TranscriptFilesTest, SpeakersComeOnceEachInTheOrderTheyFirstSpeak) {
  ASSERT_TRUE(write_transcript("m", {{0, 1, "Você", "voce", "A"},
                                     {1, 2, "Ana Souza", "outros", "B"},
                                     {2, 3, "Você", "voce", "C"},
                                     {3, 4, "Outros", "outros", "D"}})
                  .ok());
  // "Você" speaks first and third but keeps only its first place.
  EXPECT_EQ(load_transcript_speakers("m"), (std::vector<std::string>{"Você", "Ana Souza", "Outros"}));
  EXPECT_TRUE(load_transcript_speakers("missing").empty());
}

TEST_F(TranscriptFilesTest, AnyBadSegmentMakesTheWholeFileEmpty) {
  // In order: a good segment followed by one without text, a null text, a number given as a
  // string, a repeated key, a second value after the array, an object instead of an array, a byte
  // that is not UTF-8, and an empty file. In the first case the good segment is dropped as well.
  const char* files[] = {
      R"([{"start": 1, "end": 2, "speaker": "A", "text": "ok"}, {"start": 1, "end": 2, "speaker": "A"}])",
      R"([{"start": 1, "end": 2, "speaker": "A", "text": null}])",
      R"([{"start": "1", "end": 2, "speaker": "A", "text": "x"}])",
      R"([{"start": 1, "start": 1, "end": 2, "speaker": "A", "text": "x"}])",
      R"([{"start": 1, "end": 2, "speaker": "A", "text": "x"}] [])",
      R"({"start": 1, "end": 2, "speaker": "A", "text": "x"})",
      "[{\"start\": 1, \"end\": 2, \"speaker\": \"A\", \"text\": \"\xff\"}]",
      "",
  };
  for (const char* body : files) {
    write_file(config::transcripts_dir() / "m.json", body);
    EXPECT_TRUE(load_segments("m").empty()) << body;
    EXPECT_TRUE(load_transcript_speakers("m").empty()) << body;
  }
  EXPECT_TRUE(load_segments("missing").empty());
}

// load_segments hides a fault behind an empty list; this function returns its text, so the exact
// wording is checked here.
TEST(SegmentsFromValue, ReportsTheFault) {
  auto ok = segments_from_value(Json::parse(R"([{"start": 1, "end": 2.5, "speaker": "A", "text": "x"}])"));
  ASSERT_TRUE(ok.ok()) << ok.error().full_text();
  EXPECT_EQ(*ok, (std::vector<Segment>{{1, 2.5, "A", "", "x"}}));

  const struct {
    const char* value;
    const char* error;
  } cases[] = {
      {R"([{"start": 1, "end": 2, "speaker": "A"}])", "missing field `text`"},
      {R"([{"start": 1, "end": 2, "speaker": "A", "text": 5}])", "invalid type: integer `5`, expected a string"},
      {R"({"start": 1})", "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto r = segments_from_value(Json::parse(c.value));
    ASSERT_FALSE(r.ok()) << c.value;
    EXPECT_EQ(r.error().full_text(), c.error) << c.value;
  }
}

TEST_F(TranscriptFilesTest, ReplaceNeedsTheRecordFileAndReturnsTheDetail) {
  {
    testing::UiLanguage english(true);
    auto missing = replace_transcript("m", {{0, 1, "A", "voce", "x"}});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().full_text(), "Session 'm' not found.");
    // The record file is looked for before anything is written, so not even the transcripts folder
    // appears.
    EXPECT_FALSE(fs::exists(config::transcripts_dir()));
  }

  SessionRecord r;
  r.id = "m";
  r.title = "t";
  ASSERT_TRUE(save_session_record(r).ok());
  // Stored as given: unsorted, end before start, any channel.
  const std::vector<Segment> segments = {{9, 1, "B", "x", "depois"}, {0, 1, "A", "voce", "antes"}};
  auto detail = replace_transcript("m", segments);
  ASSERT_TRUE(detail.ok()) << detail.error().full_text();
  EXPECT_EQ(detail->segments, segments);
  // Lines follow the order given, so the segment at 9 s stays ahead of the one at 0 s, and its end
  // before its start is left as it is.
  EXPECT_EQ(detail->transcript, "[00:00:09] B: depois\n[00:00:00] A: antes");
}

TEST_F(TranscriptFilesTest, ReplaceWritesEvenWhenTheRecordDoesNotParse) {
  testing::UiLanguage portuguese(false);
  write_file(config::notes_dir() / "m.json", "not a record");
  // Only the existence of the record file is checked before writing. The unreadable record is
  // noticed afterwards, so the call fails although the new transcript is already on disk; a caller
  // must not take this error to mean that nothing changed.
  auto r = replace_transcript("m", {{0, 1, "A", "voce", "x"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().full_text(), "Sessão 'm' não encontrada.");
  EXPECT_EQ(read_file(config::transcripts_dir() / "m.txt"), "[00:00:00] A: x");
  EXPECT_EQ(load_segments("m").size(), 1u);
}

}  // namespace
}  // namespace orlavine::session
