// Recordings through the dispatcher on the fake audio devices with the
// detection hooks filled: the silence stop, and the roster that names the
// remote speakers of the transcript.
#include <gtest/gtest.h>

#include <cmath>

#include "app/tasks.h"
#include "commands/detect_hooks.h"
#include "commands/recording_fixture.h"
#include "core/log.h"
#include "detect/roster.h"
#include "detect/step_clock.h"
#include "fakes/fake_service.h"
#include "platform/fake/fake_detect.h"
#include "session/store.h"
#include "session/transcript.h"
#include "support/eventually.h"
#include "transcribe/worker.h"

namespace orlavine::detect {
namespace {

using namespace std::chrono_literals;
using namespace platform::fake;
using commands::testing::FakeReply;

class DetectRecordingTest : public commands::testing::RecordingFixture {
 protected:
  // The application, the detector and the hooks all run on the one step clock, so it is set before
  // the detector is built. Tasks the hooks start land in `tasks_`, where the destructor can stop
  // them.
  explicit DetectRecordingTest(Json config) : RecordingFixture(std::move(config)) {
    app_->clock = &clock_;
    detector_ = std::make_shared<CallDetector>(DetectorBackends{connect_to(tree_), sessions_fake_, processes_fake_},
                                               clock_);
    commands::install_detect_hooks(app_, {detector_, connect_to(tree_), sessions_,
                                          [this](std::string name, std::function<void(std::stop_token)> body) {
                                            tasks_.spawn(std::move(name), std::move(body));
                                          }});
  }
  // The hooks hold the detector, whose thread sleeps on this clock: both go
  // before the clock does.
  ~DetectRecordingTest() override {
    dispatcher_->wait_idle();
    tasks_.stop_all();
    // A roster reader of a recording still running ends before its clock.
    std::optional<session::TeamsWatchHandle> roster;
    {
      // The handle is moved out under the session lock but joined only after the lock is released,
      // so the join does not block other users of the manager.
      auto manager = session::lock_session_manager(*sessions_);
      if (manager->teams_watch_handle) roster.emplace(std::move(*manager->teams_watch_handle));
      manager->teams_watch_handle.reset();
    }
    if (roster && roster->thread) {
      // The flag is set before time moves: the reader then wakes from its sleep of one period and
      // finds it. The other way round it could go back to sleep on a clock nobody moves again.
      roster->stop->store(true);
      clock_.manual.advance(ROSTER_PERIOD);
      (void)roster->thread->join();
    }
    // Both the hooks and the fixture own a share of the detector, so both must let go for it to be
    // destroyed here.
    app_->detect = {};
    detector_.reset();
  }

  bool recording() { return session::lock_session_manager(*sessions_)->current.has_value(); }

  testing::StepClock clock_;
  std::shared_ptr<FakeAutomationTree> tree_ = std::make_shared<FakeAutomationTree>();
  std::shared_ptr<FakeAudioSessions> sessions_fake_ = std::make_shared<FakeAudioSessions>();
  std::shared_ptr<FakeProcessTable> processes_fake_ = std::make_shared<FakeProcessTable>();
  std::shared_ptr<CallDetector> detector_;
  app::TaskGroup tasks_;
};

class SilenceStopTest : public DetectRecordingTest {
 protected:
  // No silence minutes are configured, so the default of 5 applies; the end of a call is kept from
  // stopping the recording first.
  SilenceStopTest() : DetectRecordingTest(Json{{"recording", {{"auto_stop_on_call_end", false}}}}) {
    // The roster reader of this test reads nothing and keeps off the clock.
    app_->detect.teams_watch = nullptr;
  }
};

TEST_F(SilenceStopTest, SilenceOnBothChannelsStopsTheRecordingSevenMinutesIn) {
  LogCapture log;
  const Clock::time_point t0 = clock_.now();
  FakeReply started = call("start_recording");
  ASSERT_TRUE(started.ok) << started.value;
  const std::string id = started.value["id"];
  // The bound is manual time: if the stop does not come by 600 s the loop ends and the check after
  // it fails, instead of the test hanging.
  while (clock_.now() - t0 < 600s) {
    ASSERT_TRUE(clock_.settle(1, [this] { return !recording(); }));
    // `settle` returns true both for a sleeping watcher and for an ended recording, so the two are
    // told apart here.
    if (!recording()) break;
    // Steps of 2 s land exactly on 300 s. The 5 minute limit has then passed, and 420 - 300 = 120
    // s of the grace remain.
    if (clock_.now() - t0 == 300s) {
      // The prompt's countdown, as the call prompt sees it.
      EXPECT_EQ(status()["silence_stop_in"], 120);
    }
    // A sleeper whose deadline has passed no longer counts for `settle`, so the next round waits
    // until the watcher has scanned and gone back to sleep, or has stopped the recording.
    clock_.manual.advance(2s);
  }
  EXPECT_FALSE(recording());
  EXPECT_TRUE(log.contains(fmt::format("[silence] sem fala há 420s; parando {}", id))) << ::testing::PrintToString(log.lines());
  // The queued job is awaited in real time before the record is read. No worker runs in this test,
  // so the state stays at Processing.
  ASSERT_TRUE(orlavine::testing::eventually([&] { return worker_rx_->try_recv().has_value(); }, 60s));
  EXPECT_EQ(session::load_session_record(id)->state, session::SessionState::Processing);
  EXPECT_EQ(status()["state"], "idle");
}

class RosterRecordingTest : public DetectRecordingTest {
 protected:
  // Zero minutes turn the silence watcher off. It would otherwise sleep on the same clock and
  // satisfy a `settle(1)` that is meant for the roster reader or the detector.
  RosterRecordingTest()
      : DetectRecordingTest(
            Json{{"recording", {{"silence_prompt_minutes", 0}, {"auto_stop_on_call_end", false}}}}) {}

  // Two seconds of a loud tone played to the speakers.
  void play_to_speakers() {
    std::vector<int16_t> tone(2 * 48000);
    for (std::size_t i = 0; i < tone.size(); ++i) {
      tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 48000.0));
    }
    speakers_->capture->push({std::move(tone), 0, 0});
  }
};

TEST_F(RosterRecordingTest, TheRosterGivesAParticipantsFileAndNamesTheRemoteSpeakers) {
  orlavine::testing::FakeService service;
  // Only Ana's entry carries the occlusion element, which marks her as speaking; Bruno is listed
  // without it and so gets into the roster but gets no span.
  tree_->set_windows({{{button("hangup-button"),
                        menu_item("Ana Souza, Em reunião", {element_with_class("vdi-frame-occlusion"),
                                                            text_element("Ana Souza")}),
                        menu_item("Bruno Lima", {text_element("Bruno Lima")})},
                       {}}});
  FakeReply started = call("start_recording");
  ASSERT_TRUE(started.ok) << started.value;
  const std::string id = started.value["id"];
  play_to_speakers();
  // Polls at 0, 0.25, ..., 3 s.
  for (int i = 0; i < 12; ++i) {
    // The predicate is always false, so only a sleeping reader satisfies the wait; a reader that
    // ended early fails the test after a minute.
    ASSERT_TRUE(clock_.settle(1, [] { return false; }));
    clock_.manual.advance(250ms);
  }
  ASSERT_TRUE(clock_.settle(1, [] { return false; }));
  // The stop waits for the reader, which sees the stop after its next sleep.
  auto stopping = shell_.invoke("stop_recording");
  // Two sleepers are expected: the reader and the stop's own wait for it. Moving time before the
  // stop has begun could let the reader poll once more and sleep again.
  ASSERT_TRUE(clock_.settle(2, [] { return false; }));
  clock_.manual.advance(250ms);
  FakeReply stopped = commands::testing::await(std::move(stopping));
  ASSERT_TRUE(stopped.ok) << stopped.value;

  auto participants = session::load_participants(id);
  ASSERT_TRUE(participants);
  EXPECT_EQ(participants->roster, (std::vector<std::string>{"Ana Souza", "Bruno Lima"}));
  ASSERT_EQ(participants->speaking.size(), 1u);
  EXPECT_EQ(participants->speaking[0].name, "Ana Souza");
  EXPECT_DOUBLE_EQ(participants->speaking[0].start, 0.0);
  // The last flush comes at 3.25 s, after the 12 steps and the one that releases the stop. Edges
  // lie 0.9 s before their poll, so the end is 3.25 - 0.9 = 2.35, while the start is held at 0.
  EXPECT_NEAR(participants->speaking[0].end, 2.35, 1e-9);

  // The worker takes over the receiver, where the stopped recording is already queued, and gets a
  // fixed token, so no sign-in is needed.
  Task worker = transcribe::spawn_worker(
      std::move(*worker_rx_),
      transcribe::WorkerContext{config_, [] { return Result<std::string>(std::string("tok")); }, sessions_, events_,
                                &clock_});
  ASSERT_TRUE(orlavine::testing::eventually(
      [&] { return !session::lock_session_manager(*sessions_)->transcribing.contains(id); }, 60s));
  auto record = session::load_session_record(id);
  EXPECT_EQ(record->state, session::SessionState::Done) << record->error.value_or("");
  // Without this flag the loop would also pass on a transcript that has no segment on the remote
  // channel.
  bool named = false;
  for (const auto& segment : session::load_segments(id)) {
    if (segment.channel != "outros") continue;
    EXPECT_EQ(segment.speaker, "Ana Souza");
    named = true;
  }
  EXPECT_TRUE(named);
}

TEST_F(RosterRecordingTest, TheStatusOffersACallOnlyWhileNothingRecords) {
  EXPECT_EQ(status()["call_active"], false);  // starts the detector
  ASSERT_TRUE(clock_.settle(1, [] { return false; }));
  // The same process id 7 appears in the audio sessions and in the process table; that match is
  // what makes it a call.
  sessions_fake_->set({7});
  processes_fake_->set({{7, "ms-teams.exe"}});
  clock_.manual.advance(DETECT_PERIOD);
  // The detector is asleep again only after its poll, so the status below reflects the new call
  // and not the previous result.
  ASSERT_TRUE(clock_.settle(1, [] { return false; }));
  EXPECT_EQ(status()["call_active"], true);
  ASSERT_TRUE(call("start_recording").ok);
  // The audio session and the process are still there; only the running recording turns the offer
  // off.
  EXPECT_EQ(status()["call_active"], false);
}

TEST_F(RosterRecordingTest, AStopGoesOnWithoutAReaderThatHangs) {
  LogCapture log;
  // The count before the reader starts is the baseline: the reader has let go of the tree when the
  // count is back to it.
  const long holders = tree_.use_count();
  // The reader will block inside a listing, not on the clock, so moving time cannot wake it.
  tree_->hold_listings();
  FakeReply started = call("start_recording");
  ASSERT_TRUE(started.ok) << started.value;
  const std::string id = started.value["id"];
  // The stop must find the reader already stuck. If it came earlier, the reader could see the flag
  // and end in time.
  ASSERT_TRUE(orlavine::testing::eventually([&] { return tree_->listings() == 1; }));

  auto stopping = shell_.invoke("stop_recording");
  // The stop's wait for the reader is the only thing on the clock.
  ASSERT_TRUE(clock_.settle(1, [] { return false; }));
  clock_.manual.advance(commands::ROSTER_JOIN_LIMIT);
  FakeReply stopped = commands::testing::await(std::move(stopping));
  ASSERT_TRUE(stopped.ok) << stopped.value;
  EXPECT_EQ(stopped.value["state"], "processing");
  EXPECT_TRUE(log.contains("[teams-watch] leitor não terminou em 5 s; seguindo sem participantes"));
  EXPECT_FALSE(session::load_participants(id));
  // The recording is still handed to the worker, only without a participants file.
  ASSERT_TRUE(worker_rx_->try_recv());

  // Once the application answers again the reader sees the stop and ends.
  tree_->release_listings();
  EXPECT_TRUE(orlavine::testing::eventually([&] { return tree_.use_count() == holders; }));
}

}  // namespace
}  // namespace orlavine::detect
