// A recording whose channel can no longer be written (a full disk), and the
// room a recording keeps for its stopped record.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "commands/recording_fixture.h"
#include "config/paths.h"
#include "session/files.h"
#include "session/store.h"
#include "support/eventually.h"
#include "support/file_size_limit.h"

namespace orlavine::commands {
namespace {

using namespace std::chrono_literals;
using testing::FakeReply;
using testing::RecordingFixture;

class RecordingFaultTest : public RecordingFixture {
 protected:
  // Collects what the channels report instead of acting on it.
  void collect_faults() {
    app_->on_capture_fault = [this](const audio::CaptureFault& fault) {
      std::lock_guard lock(mutex_);
      faults_.push_back(fault);
    };
  }
  std::vector<audio::CaptureFault> faults() {
    std::lock_guard lock(mutex_);
    return faults_;
  }

  std::mutex mutex_;
  std::vector<audio::CaptureFault> faults_;
};

TEST_F(RecordingFaultTest, AChannelThatCannotWriteIsStoppedKeptAndAnnounced) {
  collect_faults();
  FakeReply started = call("start_recording");
  ASSERT_TRUE(started.ok) << started.value;
  const std::string id = started.value["id"];
  {
    // The microphone's first two seconds (192000 bytes at 48 kHz) land in part.
    orlavine::testing::FileSizeLimit limit(100'000);
    mic_->deliver(std::vector<float>(200'000, 0.25f));
    ASSERT_TRUE(orlavine::testing::eventually([&]() { return !faults().empty(); }, 60s));
  }
  const audio::CaptureFault fault = faults()[0];
  EXPECT_EQ(fault.id, id);
  EXPECT_EQ(fault.channel, "voce");
  EXPECT_NE(fault.error.find("File too large"), std::string::npos) << fault.error;

  EXPECT_TRUE(end_recording_after_fault(*app_, *sessions_, fault));
  EXPECT_EQ(status()["state"], "idle");
  auto job = worker_rx_->try_recv();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->record.state, session::SessionState::Processing);
  ASSERT_FALSE(job->channels.empty());
  EXPECT_EQ(job->channels[0].first, "voce");
  auto stored = session::load_session_record(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->state, session::SessionState::Processing);
  const auto events = events_->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().first, "recording:fault");
  EXPECT_EQ(events.back().second, (Json{{"id", id}, {"channel", "voce"}, {"error", fault.error}}));
  EXPECT_EQ(faults().size(), 1u) << "a channel says it once";
}

TEST_F(RecordingFaultTest, AFaultOfARecordingAlreadyEndedOnlyLogs) {
  FakeReply started = call("start_recording");
  ASSERT_TRUE(started.ok);
  const std::string id = started.value["id"];
  ASSERT_TRUE(call("stop_recording").ok);
  ASSERT_TRUE(worker_rx_->try_recv());
  const size_t announced = events_->events().size();
  clock_.advance(1s);
  ASSERT_TRUE(call("start_recording").ok);
  // A late fault of the first meeting leaves the second one recording.
  EXPECT_FALSE(end_recording_after_fault(*app_, *sessions_, {id, "outros", "No space left on device (os error 28)"}));
  EXPECT_EQ(status()["state"], "recording");
  EXPECT_FALSE(worker_rx_->try_recv());
  EXPECT_EQ(events_->events().size(), announced + 1);  // the second start's update only
}

TEST_F(RecordingFaultTest, TheRoomKeptWhileRecordingIsGivenBackAtTheEnd) {
  const auto reserve = config::data_dir() / DISK_RESERVE_NAME;
  for (const char* end : {"stop_recording", "cancel_recording"}) {
    SCOPED_TRACE(end);
    ASSERT_TRUE(call("start_recording").ok);
    struct stat st {};
    ASSERT_EQ(::stat(reserve.c_str(), &st), 0);
    // Allocated, not a sparse promise of room.
    EXPECT_GE(static_cast<uint64_t>(st.st_blocks) * 512, DISK_RESERVE_BYTES);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(call(end).ok);
    EXPECT_FALSE(std::filesystem::exists(reserve));
    clock_.advance(1s);
  }
}

}  // namespace
}  // namespace orlavine::commands
