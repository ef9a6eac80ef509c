// The recording tools on the fake audio devices: the same cores as the
// window's commands and the tray.
#include <gtest/gtest.h>

#include "audio/capture.h"
#include "audio/capture_support.h"
#include "commands/recording.h"
#include "core/i18n.h"
#include "mcp/tools_recording.h"
#include "platform/fake/fake_audio.h"
#include "session/store.h"
#include "support/temp_home.h"

namespace orlavine::mcp {
namespace {

using platform::fake::FakeAudioHost;
using platform::fake::FakeInputDevice;
using platform::fake::FakeLoopbackSource;
using platform::fake::FakeRenderDevice;

// Wires the tools to fake devices, a manual clock and a real session manager. The tests keep
// pointers to the same fakes the recorder uses, so they can feed it sound and read the events it
// sends.
class RecordingToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UI_ENGLISH = true;
    host_->devices = {mic_};
    host_->default_device = mic_;
    loopback_->devices = {speakers_};
    loopback_->default_device = speakers_;
    recording_->events = events_;
    recording_->clock = &clock_;
    recording_->devices = {host_, loopback_, &testing::capture_clock()};
    auto created = session::create_session_manager();
    // The receiving end of the job queue is kept here and no test reads from it, so a stopped
    // recording stays queued and its "processing" state can be checked without a race.
    worker_rx_.emplace(std::move(created.worker_rx));
    context_.config = std::make_shared<config::Config>();
    context_.clock = &clock_;
    context_.events = events_;
    context_.sessions = created.manager;
    context_.recording = recording_;
  }
  // stop_capture takes no handle, so the capture is shared by the whole process. Stopping it here
  // keeps a test that failed in mid-recording from leaving it running for the next one.
  void TearDown() override {
    (void)audio::stop_capture();
    UI_ENGLISH = false;
  }
  // Turns a refusal into a JSON string, so one comparison works for both messages and objects.
  static Json reply(const ToolOutcome& o) { return o.is_error ? Json(o.text) : Json::parse(o.text); }

  testing::TempHome home_;
  ManualClock clock_;
  std::shared_ptr<FakeAudioHost> host_ = std::make_shared<FakeAudioHost>();
  std::shared_ptr<FakeLoopbackSource> loopback_ = std::make_shared<FakeLoopbackSource>();
  std::shared_ptr<FakeInputDevice> mic_ = std::make_shared<FakeInputDevice>(std::string("Microfone"));
  std::shared_ptr<FakeRenderDevice> speakers_ = std::make_shared<FakeRenderDevice>(std::string("Alto-falantes"));
  std::shared_ptr<platform::RecordingEventSink> events_ = std::make_shared<platform::RecordingEventSink>();
  std::shared_ptr<commands::RecordingApp> recording_ = std::make_shared<commands::RecordingApp>();
  std::optional<Receiver<session::WorkerJob>> worker_rx_;
  McpContext context_;
};

TEST_F(RecordingToolsTest, StatusStartStatusStopAndTheRefusals) {
  EXPECT_EQ(reply(get_recording_status(context_, {})),
            Json::parse(R"({"processing":[],"recording":null,"state":"idle","teams_call_detected":false})"));
  // Stopping with nothing running is refused with a message.
  EXPECT_EQ(reply(stop_recording(context_, {})), "Nenhuma captura em andamento.");

  const ToolOutcome started = start_recording(context_, {});
  ASSERT_FALSE(started.is_error) << started.text;
  // The one reply that keeps its declared field order.
  const std::vector<std::string> order = {"id", "title", "state", "started_at", "ended_at", "duration_seconds",
                                          "has_summary", "summary_backend", "summary", "error", "progress",
                                          "capture_mic", "capture_system", "mic_started", "system_started",
                                          "mic_error", "system_error"};
  std::vector<std::string> keys;
  // Json sorts its keys, which would hide the order being tested, so the reply is parsed here into
  // the type that keeps them as written.
  const OrderedJson in_order = OrderedJson::parse(started.text);
  for (const auto& [k, v] : in_order.items()) keys.push_back(k);
  EXPECT_EQ(keys, order);
  EXPECT_TRUE(started.text.starts_with("{\n  \"id\": \""));
  const Json start = Json::parse(started.text);
  EXPECT_EQ(start["state"], "recording");
  EXPECT_EQ(start["mic_started"], true);

  const Json live = reply(get_recording_status(context_, {}));
  EXPECT_EQ(live["state"], "recording");
  EXPECT_EQ(live["recording"]["id"], start["id"]);
  EXPECT_EQ(live["recording"]["state"], "recording");
  EXPECT_EQ(live["teams_call_detected"], false);
  // The second start is refused while the first recording goes on: the stop below still answers
  // with the first one's id.
  EXPECT_EQ(reply(start_recording(context_, {})), "A recording is already in progress.");

  // Some signal on both channels, so both count as captured.
  mic_->deliver(std::vector<float>(480, 0.25f));
  speakers_->capture->push({std::vector<int16_t>(480, 1200), 0, 0});
  const Json stopped = reply(stop_recording(context_, {}));
  ASSERT_TRUE(stopped.is_object()) << stopped;
  EXPECT_EQ(stopped["id"], start["id"]);
  EXPECT_EQ(stopped["state"], "processing");
  const Json after = reply(get_recording_status(context_, {}));
  // The state follows the capture alone: it is idle again at once, although the meeting just
  // stopped is still listed as processing.
  EXPECT_EQ(after["state"], "idle");
  EXPECT_EQ(after["processing"],
            Json::array({{{"id", start["id"]}, {"title", start["title"]}, {"progress", "Na fila para transcrição…"}}}));
  // Only the cores announce a start or a stop.
  for (const auto& name : events_->names()) EXPECT_EQ(name, "session:update");
}

// While the start still reads the library, the status names the meetings
// this process is transcribing, each read from its own record, rather than
// wait for that reading; a record an earlier process left "processing" is
// not being transcribed until recovery queues it again. Once the library is
// read, the records decide, as always.
TEST_F(RecordingToolsTest, WhileTheLibraryIsStillReadTheStatusListsTheTranscriptionsOfThisProcess) {
  // Every record gets the queued progress text, even the finished one, so it is the state that
  // must decide what is listed.
  const auto stored = [](const std::string& id, session::SessionState state) {
    session::SessionRecord r;
    r.id = id;
    r.title = "Reunião " + id;
    r.state = state;
    r.progress = "Na fila para transcrição…";
    EXPECT_TRUE(session::save_session_record(r).ok());
  };
  stored("20250301-090000-000", session::SessionState::Processing);  // left by an earlier process
  stored("20250301-100000-000", session::SessionState::Processing);
  stored("20250301-110000-000", session::SessionState::Processing);
  stored("20250301-120000-000", session::SessionState::Done);  // its transcription just ended
  {
    // The inner block releases the manager's lock before the status calls below, which work on the
    // same manager.
    auto manager = session::lock_session_manager(*context_.sessions);
    manager->transcribing = {"20250301-100000-000", "20250301-110000-000", "20250301-120000-000",
                             "20250301-130000-000" /* no record */};
  }
  const auto ids = [&](bool warm) {
    // The flag is captured by value because the callback stays in context_ after this lambda has
    // returned.
    context_.library_warm = [warm] { return warm; };
    std::vector<std::string> out;
    const Json status = reply(get_recording_status(context_, {}));
    EXPECT_TRUE(status.is_object()) << status;
    for (const Json& entry : status["processing"]) out.push_back(entry["id"]);
    return out;
  };
  // Of the four ids being transcribed, the one at 12:00 is dropped because its record says done
  // and the one at 13:00 because it has no record. The rest come newest first.
  EXPECT_EQ(ids(false), (std::vector<std::string>{"20250301-110000-000", "20250301-100000-000"}));
  // Once warm, the stored state decides, so the 09:00 record appears although it isn't among the
  // ids being transcribed.
  EXPECT_EQ(ids(true),
            (std::vector<std::string>{"20250301-110000-000", "20250301-100000-000", "20250301-090000-000"}));
}

TEST_F(RecordingToolsTest, NothingToRecordWhenBothChannelsAreOff) {
  // The fixture's devices are still present, so the refusal comes from the settings and not from
  // missing hardware.
  context_.config = std::make_shared<config::Config>(Json::parse(R"({"audio":{"capture_mic":false,"capture_system":false}})"));
  EXPECT_EQ(reply(start_recording(context_, {})),
            "Nothing to record: enable capture_mic and/or capture_system in Settings.");
}

}  // namespace
}  // namespace orlavine::mcp
