#include "session/transcript.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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
  };
  for (const auto& c : cases) EXPECT_EQ(transcript_timestamp(c.start), c.stamp) << c.start;
}

TEST(TranscriptText, OneLinePerSegmentWithoutFinalLineFeed) {
  EXPECT_EQ(transcript_text({{0.4, 1, "Você", "voce", "A"}, {3725.9, 3727, "Outros", "outros", "B"}}),
            "[00:00:00] Você: A\n[01:02:05] Outros: B");
  // A line feed inside a text breaks the line; the last text's own line feed stays.
  EXPECT_EQ(transcript_text({{1, 2, "Ana", "", "um\ndois"}, {2, 3, "Bia", "", "fim\n"}}),
            "[00:00:01] Ana: um\ndois\n[00:00:02] Bia: fim\n");
  EXPECT_EQ(transcript_text({}), "");
}

TEST(TranscriptJson, PrettyArrayInDeclarationOrder) {
  EXPECT_EQ(segments_to_json({}), "[]");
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

  ASSERT_TRUE(write_transcript("m", {}).ok());
  EXPECT_EQ(read_file(config::transcripts_dir() / "m.txt"), "");
  EXPECT_EQ(read_file(config::transcripts_dir() / "m.json"), "[]");
  EXPECT_TRUE(load_segments("m").empty());
}

TEST_F(TranscriptFilesTest, SegmentsWithoutChannelReadAsEmptyAndAreWrittenBackWithIt) {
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
  EXPECT_EQ(load_transcript_speakers("m"), (std::vector<std::string>{"Você", "Ana Souza", "Outros"}));
  EXPECT_TRUE(load_transcript_speakers("missing").empty());
}

TEST_F(TranscriptFilesTest, AnyBadSegmentMakesTheWholeFileEmpty) {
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
  EXPECT_EQ(detail->transcript, "[00:00:09] B: depois\n[00:00:00] A: antes");
}

TEST_F(TranscriptFilesTest, ReplaceWritesEvenWhenTheRecordDoesNotParse) {
  testing::UiLanguage portuguese(false);
  write_file(config::notes_dir() / "m.json", "not a record");
  auto r = replace_transcript("m", {{0, 1, "A", "voce", "x"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().full_text(), "Sessão 'm' não encontrada.");
  EXPECT_EQ(read_file(config::transcripts_dir() / "m.txt"), "[00:00:00] A: x");
  EXPECT_EQ(load_segments("m").size(), 1u);
}

}  // namespace
}  // namespace orlavine::session
