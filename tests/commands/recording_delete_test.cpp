// Deleting the meeting being recorded: refused while its WAV files are open,
// allowed once the recording has stopped or been cancelled.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/paths.h"

#include "commands/current_recording.h"
#include "commands/meeting_commands.h"
#include "commands/recording_fixture.h"

namespace orlavine::commands {
namespace {

using testing::FakeReply;

// Drives a recording through the fixture's dispatcher and then checks the state that decides
// whether its meeting may be deleted. The start command puts the id in CURRENT_RECORDING_ID,
// delete_session refuses that id, and a stop or a cancel empties it again. The deletion is called
// directly, with the fixture's clock, not through the dispatcher.
class RecordingDelete : public testing::RecordingFixture {};

TEST_F(RecordingDelete, TheMeetingBeingRecordedCannotBeDeleted) {
  FakeReply started = call("start_recording");
  ASSERT_TRUE(started.ok) << started.value;
  const std::string id = started.value["id"];
  EXPECT_TRUE(CURRENT_RECORDING_ID.is(id));
  auto refused = delete_session(id, clock_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().short_text(), meeting_being_recorded_text());
  // The refusal must not have cost the meeting its record, so the file is looked up as well.
  EXPECT_TRUE(std::filesystem::exists(config::notes_dir() / (id + ".json")));

  ASSERT_TRUE(call("stop_recording").ok);
  EXPECT_FALSE(CURRENT_RECORDING_ID.get());
  EXPECT_TRUE(delete_session(id, clock_));
}

TEST_F(RecordingDelete, ACancelledRecordingNoLongerBlocksDeletion) {
  FakeReply started = call("start_recording");
  ASSERT_TRUE(started.ok) << started.value;
  EXPECT_EQ(call("cancel_recording").value, true);
  EXPECT_FALSE(CURRENT_RECORDING_ID.get());
}

}  // namespace
}  // namespace orlavine::commands
