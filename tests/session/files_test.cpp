// Ids that come from outside (the web interface, assistants, the service,
// packages) must never reach a file that is not one of the meeting's own.
#include "session/files.h"

#include <gtest/gtest.h>

#include "config/paths.h"
#include "helpers.h"
#include "session/detail.h"
#include "session/participants.h"
#include "session/store.h"
#include "session/transcript.h"
#include "support/temp_home.h"

namespace orlavine::session {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using orlavine::testing::write_file;

// The s suffix keeps the whole of "a\0b": as a plain literal it would end at the null byte and be
// stored as "a", an id with nothing wrong in it.
const std::string kBadIds[] = {"..", ".", "", "a/b", "../notes/x", "a\\b", "c:x", "a\0b"s, "a\nb", "\x7f"};

class UnsafeIdTest : public orlavine::testing::TempHomeTest {
 protected:
  // Valid files wherever a careless join of each bad id would land, so a
  // read that gets through shows up as a meeting that was found.
  void SetUp() override {
    SessionRecord r;
    r.title = "planted";
    r.state = SessionState::Done;
    const std::string record = session_record_to_json(r);
    const std::string segments = segments_to_json({Segment{1, 2, "Você", "voce", "oi"}});
    const std::string participants = participants_to_json({{"Ana"}, {}});
    const std::string audio(2048, 'w');
    const char* names[] = {"...json", "a/b.json", "a\\b.json", "c:x.json", "a", "x.json", "..md",
                           "...participants.json", ".._voce.wav", "a/b_voce.wav", "c:x_voce.wav",
                           "a\\b_voce.wav", "c:x.participants.json", "a/b.participants.json"};
    for (const fs::path& folder : {config::notes_dir(), config::transcripts_dir(), config::recordings_dir(),
                                   config::data_dir(), home_.path()}) {
      for (std::string_view name : names) {
        // The order of the tests decides the content. The recordings folder comes first, so even a
        // participants name there holds audio bytes; the participants test comes before the
        // transcripts one, so such a file in the transcripts folder still holds participants JSON
        // rather than segments.
        const std::string* body = &record;
        if (folder == config::recordings_dir()) {
          body = &audio;
        } else if (name.find("participants") != std::string_view::npos) {
          body = &participants;
        } else if (folder == config::transcripts_dir()) {
          body = &segments;
        }
        write_file(folder / name, *body);
      }
    }
  }
};

TEST_F(UnsafeIdTest, PathsAreRefusedAsMissingFiles) {
  for (const std::string& id : kBadIds) {
    auto path = record_path(id);
    // Stops the test here on success, because the next line reads an error that a successful
    // result does not hold.
    ASSERT_FALSE(path.ok()) << id;
    EXPECT_EQ(path.error().full_text(), "No such file or directory (os error 2)");
    EXPECT_FALSE(recording_path(id, "voce", ".wav").ok()) << id;
    EXPECT_FALSE(participants_path(id).ok()) << id;
  }
  // The id is acceptable here, so the refusal has to come from the channel part: it goes into the
  // file name too and must not carry a separator.
  EXPECT_FALSE(recording_path("a", "../x", ".wav").ok());
  EXPECT_EQ(*record_path("20240101-100000"), config::notes_dir() / "20240101-100000.json");
  EXPECT_EQ(*recording_path("m", "outros", ".mp3"), config::recordings_dir() / "m_outros.mp3");
}

TEST_F(UnsafeIdTest, ReadsFindNothing) {
  // The messages compared below are the English ones.
  testing::UiLanguage english(true);
  for (const std::string& id : kBadIds) {
    EXPECT_FALSE(load_session_record(id).ok()) << id;
    auto detail = load_session_detail(id);
    ASSERT_FALSE(detail.ok()) << id;
    EXPECT_EQ(detail.error().full_text(), "Session '" + id + "' not found.");
    EXPECT_TRUE(load_segments(id).empty()) << id;
    EXPECT_EQ(load_participants(id), std::nullopt) << id;
    EXPECT_TRUE(find_recoverable_channels(id).empty()) << id;
  }
}

TEST_F(UnsafeIdTest, WritesTouchNoFile) {
  // Taken after SetUp has planted its files, so the comparison at the end shows a planted file
  // overwritten as well as a new one left anywhere under the home folder.
  const auto before = testing::snapshot(home_.path());
  for (const std::string& id : kBadIds) {
    SessionRecord r;
    r.id = id;
    r.title = "overwritten";
    EXPECT_FALSE(save_session_record(r).ok()) << id;
    EXPECT_FALSE(set_session_title(id, "overwritten").ok()) << id;
    // The callback accepts the change, so a failure can only come from the id or the record's
    // lookup, not from the update itself.
    EXPECT_FALSE(update_session_record(id, [](SessionRecord&) { return Ok(); }).ok()) << id;
    EXPECT_FALSE(write_transcript(id, {Segment{0, 1, "x", "", "overwritten"}}).ok()) << id;
    EXPECT_FALSE(replace_transcript(id, {Segment{0, 1, "x", "", "overwritten"}}).ok()) << id;
    EXPECT_FALSE(write_participants(id, {{"overwritten"}, {}}).ok()) << id;
  }
  EXPECT_EQ(testing::snapshot(home_.path()), before);
}

}  // namespace
}  // namespace orlavine::session
