// A recording from the start command to the transcript the worker writes,
// with the fake audio devices and the fake service.
#include <gtest/gtest.h>

#include <cmath>

#include "commands/recording_fixture.h"
#include "fakes/fake_service.h"
#include "session/store.h"
#include "session/transcript.h"
#include "transcribe/worker.h"

namespace orlavine::commands {
namespace {

using namespace std::chrono_literals;
using testing::FakeReply;

class RecordingWorkerTest : public testing::RecordingFixture {
 protected:
  RecordingWorkerTest() {
    app_->account_token = [] { return Result<std::string>(std::string("tok")); };
  }
  // `seconds` of a loud 440 Hz tone at the microphone's 48 kHz.
  void speak_tone(double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 48000));
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = 0.25f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 48000.0));
    }
    mic_->deliver(samples);
  }
};

TEST_F(RecordingWorkerTest, AStoppedRecordingIsTranscribedByTheWorker) {
  orlavine::testing::FakeService service;
  Task worker = transcribe::spawn_worker(
      std::move(*worker_rx_),
      transcribe::WorkerContext{config_, app_->account_token, sessions_, events_, &clock_});

  FakeReply started = call("start_recording");
  ASSERT_TRUE(started.ok) << started.value;
  const std::string id = started.value["id"];
  {
    auto manager = session::lock_session_manager(*sessions_);
    EXPECT_TRUE(manager->live_transcription);
  }
  speak_tone(3);
  EXPECT_EQ(status()["state"], "recording");
  EXPECT_EQ(call("keep_recording").value, nullptr);
  clock_.advance(5s);
  FakeReply stopped = call("stop_recording");
  ASSERT_TRUE(stopped.ok) << stopped.value;
  EXPECT_EQ(stopped.value["state"], "processing");

  // The worker lets go of the meeting once it is done with it, whatever the outcome.
  ASSERT_TRUE(orlavine::testing::eventually(
      [&] { return !session::lock_session_manager(*sessions_)->transcribing.contains(id); }, 60s));
  auto record = session::load_session_record(id);
  EXPECT_EQ(record->state, session::SessionState::Done) << record->error.value_or("");
  auto segments = session::load_segments(id);
  ASSERT_FALSE(segments.empty());
  EXPECT_EQ(segments[0].text, "Olá mundo.");
  EXPECT_EQ(segments[0].channel, "voce");
  EXPECT_GE(service.request_count(), 1u);
}

}  // namespace
}  // namespace orlavine::commands
