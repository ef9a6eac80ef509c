/*
 * Checks how load_session_detail gathers a session from its record and the files beside it, and
 * how session_detail_to_json lays out the result. SetUp saves the record first, because without a
 * readable one there is no detail; the tests then add companion files or none. Companions are
 * optional: in these tests a missing or damaged one gives an empty value and does not fail the
 * load. The JSON is compared as whole text, which also fixes the order of its keys and the form of
 * its numbers.
 */
#include "session/detail.h"

#include <gtest/gtest.h>

#include "config/paths.h"
#include "helpers.h"
#include "session/participants.h"
#include "session/store.h"
#include "support/temp_home.h"

namespace orlavine::session {
namespace {

using orlavine::testing::write_file;

class SessionDetailTest : public orlavine::testing::TempHomeTest {
 protected:
  void SetUp() override {
    record_.id = "20240305-090703-042";
    record_.title = "Reunião";
    record_.state = SessionState::Done;
    record_.started_at = 1709630823.042;
    record_.ended_at = 1709630883.5;
    // Matches the two times above: 1709630883.5 - 1709630823.042 = 60.458.
    record_.duration_seconds = 60.458;
    ASSERT_TRUE(save_session_record(record_).ok());
  }
  SessionRecord record_;
};

TEST_F(SessionDetailTest, OnlyTheRecordGivesEmptyValues) {
  auto d = load_session_detail(record_.id);
  ASSERT_TRUE(d.ok()) << d.error().full_text();
  // Absence has two forms that readers of the JSON must tell apart: the note and the transcript
  // are null, while private notes are an empty string and the lists are empty arrays.
  EXPECT_EQ(session_detail_to_json(*d),
            "{\"id\":\"20240305-090703-042\",\"title\":\"Reunião\",\"state\":\"done\",\"started_at\":1709630823.042,"
            "\"ended_at\":1709630883.5,\"duration_seconds\":60.458,\"has_summary\":false,\"summary_backend\":null,"
            "\"summary\":null,\"error\":null,\"progress\":\"\",\"note_markdown\":null,\"transcript\":null,"
            "\"segments\":[],\"audio_channels\":[],\"participants\":[],\"private_notes\":\"\"}");
}

TEST_F(SessionDetailTest, GathersEveryFileAsStored) {
  const std::string& id = record_.id;
  // Mixed line ends and outer blanks show that neither note is trimmed or converted.
  write_file(config::notes_dir() / (id + ".md"), "# Nota\r\n\n");
  write_file(config::notes_dir() / (id + ".private.md"), "  minhas notas\n");
  ASSERT_TRUE(write_transcript(id, {{1, 2, "Você", "voce", "oi"}, {3, 4.5, "Ana", "outros", "tchau \"x\""}}).ok());
  ASSERT_TRUE(write_participants(id, {{"Ana", "Bia"}, {{"Ana", 0, 1}}}).ok());
  // A bare WAV header still counts as a recorded channel here.
  write_file(config::recordings_dir() / (id + "_voce.wav"), std::string(44, '\0'));
  // An mp3 alone does not make a channel: "outros" is listed only once its wav exists, even an
  // empty one.
  write_file(config::recordings_dir() / (id + "_outros.mp3"), "mp3");

  auto d = load_session_detail(id);
  ASSERT_TRUE(d.ok()) << d.error().full_text();
  EXPECT_EQ(session_detail_to_json(*d),
            "{\"id\":\"20240305-090703-042\",\"title\":\"Reunião\",\"state\":\"done\",\"started_at\":1709630823.042,"
            "\"ended_at\":1709630883.5,\"duration_seconds\":60.458,\"has_summary\":false,\"summary_backend\":null,"
            "\"summary\":null,\"error\":null,\"progress\":\"\",\"note_markdown\":\"# Nota\\r\\n\\n\","
            "\"transcript\":\"[00:00:01] Você: oi\\n[00:00:03] Ana: tchau \\\"x\\\"\","
            "\"segments\":[{\"start\":1.0,\"end\":2.0,\"speaker\":\"Você\",\"channel\":\"voce\",\"text\":\"oi\"},"
            "{\"start\":3.0,\"end\":4.5,\"speaker\":\"Ana\",\"channel\":\"outros\",\"text\":\"tchau \\\"x\\\"\"}],"
            "\"audio_channels\":[\"voce\"],\"participants\":[\"Ana\",\"Bia\"],"
            "\"private_notes\":\"  minhas notas\\n\"}");

  write_file(config::recordings_dir() / (id + "_outros.wav"), "");
  EXPECT_EQ(load_session_detail(id)->audio_channels, (std::vector<std::string>{"voce", "outros"}));
}

TEST_F(SessionDetailTest, BrokenCompanionFilesGiveEmptyValues) {
  const std::string& id = record_.id;
  // Valid JSON, but without the members that are expected, as is the segment below. The two text
  // files each hold a byte that is not valid UTF-8.
  write_file(config::transcripts_dir() / (id + ".participants.json"), "{\"roster\": [\"Ana\"]}");
  write_file(config::transcripts_dir() / (id + ".json"), "[{\"start\": 1}]");
  write_file(config::transcripts_dir() / (id + ".txt"), "kept \xff as is");
  write_file(config::notes_dir() / (id + ".md"), "not utf-8 \xff");
  auto d = load_session_detail(id);
  ASSERT_TRUE(d.ok()) << d.error().full_text();
  EXPECT_TRUE(d->participants.empty());
  EXPECT_TRUE(d->segments.empty());
  EXPECT_EQ(d->note_markdown, std::nullopt);
  // The text is not repaired: one bad byte makes the whole transcript absent.
  EXPECT_EQ(d->transcript, std::nullopt);
  EXPECT_EQ(d->record, record_);
}

TEST_F(SessionDetailTest, NotFoundInTheInterfaceLanguage) {
  // This record exists but has nothing except its id, and it must be reported just like an id with
  // no file.
  write_file(config::notes_dir() / "broken.json", "{\"id\": \"broken\"}");
  for (const char* id : {"20990101-000000-000", "broken"}) {
    {
      // The inner block ends before the second UiLanguage is made, so the two settings do not
      // overlap.
      testing::UiLanguage english(true);
      auto d = load_session_detail(id);
      ASSERT_FALSE(d.ok());
      EXPECT_EQ(d.error().full_text(), fmt::format("Session '{}' not found.", id));
    }
    testing::UiLanguage portuguese(false);
    auto d = load_session_detail(id);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().full_text(), fmt::format("Sessão '{}' não encontrada.", id));
  }
}

}  // namespace
}  // namespace orlavine::session
