// The recording paths through the dispatcher on the fake audio devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "config/paths.h"
#include "commands/current_recording.h"
#include "commands/recording_fixture.h"
#include "core/log.h"
#include "session/files.h"
#include "session/ids.h"
#include "session/store.h"
#include "support/eventually.h"
#include "support/thread_state.h"

namespace orlavine::commands {
namespace {

using namespace std::chrono_literals;
using testing::FakeReply;
using testing::RecordingFixture;

// Runs the recording commands from start to stop or cancel and checks each result in several
// places: the reply, the stored record, the announced events, the worker's queue and the shared
// session manager. A start names the meeting in CURRENT_RECORDING_ID, brings up the channels and
// then saves the record; a stop ends the capture, moves the record to processing and queues a job.
// The failure tests break one of these steps and check what is undone. Time moves only when a test
// moves clock_, so durations and countdowns are compared exactly.
class RecordingTest : public RecordingFixture {};

// Matches by file name prefix, so the record and both channel files, such as the id followed by
// "_voce.wav", are found alike. A folder that does not exist yet is skipped, because iterating
// over it would throw.
bool meeting_files_left(const std::string& id) {
  for (const auto& folder : {config::notes_dir(), config::recordings_dir(), config::transcripts_dir()}) {
    if (!std::filesystem::exists(folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().filename().string().starts_with(id)) return true;
    }
  }
  return false;
}

TEST_F(RecordingTest, StartStatusKeepStopProducesAQueuedMeeting) {
  LogCapture log;
  // The manual clock stands still between this line and the start, so the start arrives at the
  // same id.
  const std::string id = session::session_id_at(clock_.wall_now());
  FakeReply started = call("start_recording");
  ASSERT_TRUE(started.ok) << started.value;
  const double started_at = std::chrono::duration<double>(clock_.wall_now().time_since_epoch()).count();
  EXPECT_EQ(started.value, (Json{{"id", id},
                                 {"title", meeting_title(id)},
                                 {"state", "recording"},
                                 {"started_at", started_at},
                                 {"ended_at", nullptr},
                                 {"duration_seconds", 0.0},
                                 {"has_summary", false},
                                 {"summary_backend", nullptr},
                                 {"summary", nullptr},
                                 {"error", nullptr},
                                 {"progress", "Gravando…"},
                                 {"capture_mic", true},
                                 {"capture_system", true},
                                 {"mic_started", true},
                                 {"system_started", true},
                                 {"mic_error", nullptr},
                                 {"system_error", nullptr}}));
  // Not signed in: the recording goes on without a live transcription.
  EXPECT_TRUE(log.contains("[live] não iniciou: Entre na sua conta orlavine para transcrever e resumir."));
  // Asserted, not just expected, because the next line indexes the first event.
  ASSERT_EQ(events_->names(), std::vector<std::string>{"session:update"});
  EXPECT_EQ(events_->events()[0].second["state"], "recording");
  EXPECT_EQ(session::load_session_record(id)->state, session::SessionState::Recording);

  // This local hides the fixture's method of the same name, hence the this-> here and further
  // down.
  Json status = this->status();
  EXPECT_EQ(status["state"], "recording");
  EXPECT_EQ(status["session"]["id"], id);
  EXPECT_EQ(status["call_active"], false);
  EXPECT_EQ(status["silence_stop_in"], nullptr);
  EXPECT_EQ(status["call_end_stop_in"], nullptr);

  speak();
  EXPECT_EQ(call("keep_recording").value, nullptr);
  // A title edited while recording survives the stop.
  ASSERT_TRUE(session::set_session_title(id, "Planejamento"));
  // These 90 seconds are the only time that passes, so the stop must report a duration of exactly
  // 90.0 and an end 90 after started_at.
  clock_.advance(90s);

  FakeReply stopped = call("stop_recording");
  ASSERT_TRUE(stopped.ok) << stopped.value;
  EXPECT_EQ(stopped.value["id"], id);
  EXPECT_EQ(stopped.value["title"], "Planejamento");
  EXPECT_EQ(stopped.value["state"], "processing");
  EXPECT_EQ(stopped.value["progress"], "Na fila para transcrição…");
  EXPECT_EQ(stopped.value["ended_at"], started_at + 90);
  EXPECT_EQ(stopped.value["duration_seconds"], 90.0);
  auto on_disk = session::load_session_record(id);
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->title, "Planejamento");
  EXPECT_EQ(on_disk->state, session::SessionState::Processing);
  EXPECT_EQ(events_->names(), (std::vector<std::string>{"session:update", "session:update"}));

  // try_recv does not wait: the job has to be in the queue by the time the stop has answered.
  auto job = worker_rx_->try_recv();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->record, *on_disk);
  EXPECT_EQ(job->channels,
            (std::vector<session::ChannelWav>{{"voce", *session::recording_path(id, "voce", ".wav")},
                                              {"outros", *session::recording_path(id, "outros", ".wav")}}));
  // No live transcription was started without an account, so the job carries none.
  EXPECT_FALSE(job->live);
  {
    // The block gives the manager's lock back before the status command below, which works on the
    // same manager.
    auto manager = session::lock_session_manager(*sessions_);
    // The stop itself marks the meeting as being transcribed. No worker runs in this test, so
    // nothing takes the mark away before it is read.
    EXPECT_TRUE(manager->transcribing.contains(id));
    EXPECT_FALSE(manager->current);
    EXPECT_FALSE(manager->teams_watch_handle);
    EXPECT_FALSE(manager->silence_watch);
    EXPECT_FALSE(manager->call_end_watch);
  }
  EXPECT_EQ(this->status()["state"], "idle");
}

TEST_F(RecordingTest, CancelLeavesNoFileBehind) {
  FakeReply started = call("start_recording");
  ASSERT_TRUE(started.ok);
  const std::string id = started.value["id"];
  speak();
  // Shows that there were files to remove; without it the check after the cancel could pass on a
  // recording that wrote nothing.
  ASSERT_TRUE(meeting_files_left(id));
  EXPECT_EQ(call("cancel_recording").value, true);
  EXPECT_FALSE(meeting_files_left(id));
  EXPECT_EQ(status()["state"], "idle");
  EXPECT_FALSE(worker_rx_->try_recv());
  // Cancelling with nothing recording is no error: the reply is still ok in form, and false says
  // that there was nothing to cancel.
  EXPECT_EQ(call("cancel_recording").value, false);
  // The capture is gone as well: a new recording starts.
  clock_.advance(1s);
  // Ids are made from the clock, so the second that has passed gives this meeting an id other than
  // the cancelled one's.
  EXPECT_TRUE(call("start_recording").ok);
}

TEST_F(RecordingTest, RefusalsComeInTheInterfaceLanguage) {
  ASSERT_TRUE(call("start_recording").ok);
  // A copy of the session as it was, compared after the refused starts to show that they changed
  // nothing in it.
  const Json running = status()["session"];
  for (bool english : {false, true}) {
    UI_ENGLISH = english;
    FakeReply again = call("start_recording");
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.value, english ? "A recording is already in progress." : "Já existe uma gravação em andamento.");
  }
  UI_ENGLISH = false;
  EXPECT_EQ(status()["session"], running);
  speak();
  EXPECT_TRUE(call("stop_recording").ok);
  // Nothing recording and no capture: the capture layer's own text.
  FakeReply idle = call("stop_recording");
  EXPECT_FALSE(idle.ok);
  EXPECT_EQ(idle.value, "Nenhuma captura em andamento.");
  // Unlike the stop, keeping a recording that does not exist answers null instead of an error.
  EXPECT_EQ(call("keep_recording").value, nullptr);
}

class ChannelsOffTest : public RecordingFixture {
 protected:
  ChannelsOffTest() : RecordingFixture(Json{{"audio", {{"capture_mic", false}, {"capture_system", false}}}}) {}
};

TEST_F(ChannelsOffTest, NothingToRecord) {
  for (bool english : {false, true}) {
    UI_ENGLISH = english;
    FakeReply r = call("start_recording");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, english ? "Nothing to record: enable capture_mic and/or capture_system in Settings."
                               : "Nada para gravar: ative capture_mic e/ou capture_system nas Configurações.");
  }
  // Either a missing folder or an empty one will do. The order matters: is_empty throws on a path
  // that does not exist, so exists has to be asked first.
  EXPECT_FALSE(std::filesystem::exists(config::notes_dir()) && !std::filesystem::is_empty(config::notes_dir()));
  EXPECT_TRUE(events_->names().empty());
}

class MicOnlyOffTest : public RecordingFixture {
 protected:
  MicOnlyOffTest() : RecordingFixture(Json{{"audio", {{"capture_mic", "no"}, {"capture_system", true}}}}) {}
};

TEST_F(MicOnlyOffTest, AFailedMicrophoneLeavesOnlyTheSystemAudio) {
  // "no" is not a boolean, so the microphone is asked for; its device fails.
  mic_->fail_build("dispositivo ocupado");
  // Stays empty unless the hook below runs, which tells a watcher never started from one started
  // with no channels.
  std::optional<SilenceWatchStart> silence;
  app_->detect.spawn_silence_watcher = [&](SilenceWatchStart s) { silence = std::move(s); };
  FakeReply r = call("start_recording");
  ASSERT_TRUE(r.ok) << r.value;
  // capture_mic says what was asked for and mic_started what came of it, so the two differ when
  // the device fails.
  EXPECT_EQ(r.value["capture_mic"], true);
  EXPECT_EQ(r.value["mic_started"], false);
  EXPECT_TRUE(r.value["mic_error"].is_string());
  EXPECT_EQ(r.value["system_started"], true);
  EXPECT_EQ(r.value["system_error"], nullptr);
  ASSERT_TRUE(silence);
  // A channel that did not start must not be watched for silence; only the one that runs is handed
  // over.
  ASSERT_EQ(silence->channels.size(), 1u);
  EXPECT_EQ(silence->channels[0].first, "outros");
  // The settings name no silence limit here, so this is the default of five minutes.
  EXPECT_EQ(silence->silence_after, 300s);
}

TEST_F(RecordingTest, AStopDuringAStartWaitsForIt) {
  orlavine::testing::Gate gate;
  // The hook holds the start inside the building of the microphone, a point at which the recording
  // is half made.
  mic_->on_build = gate.hook();
  auto start = shell_.invoke("start_recording");
  ASSERT_TRUE(gate.wait_arrived());
  // The capture is coming up and the record is not stored yet, but its files
  // are already out of reach of a deletion or a prune.
  EXPECT_TRUE(CURRENT_RECORDING_ID.get().has_value());
  auto stop = shell_.invoke("stop_recording");
  // The stop's thread waits for the start (or, not waiting, has answered).
  ASSERT_TRUE(orlavine::testing::eventually([&] {
    // A stop that has already answered ends the polling at once, so the failure shows in the check
    // below and not as a timeout here.
    if (stop.wait_for(0s) == std::future_status::ready) return true;
    for (const auto& [id, name] : orlavine::testing::thread_names()) {
      // A stop thread asleep on a futex is taken as one waiting for the start; merely having been
      // created would not show that it got that far.
      if (name.starts_with("cmd-stop") && orlavine::testing::blocked_on_futex(id)) return true;
    }
    return false;
  }));
  EXPECT_EQ(stop.wait_for(0s), std::future_status::timeout);
  // Status answers while the start is held, so it does not wait as the stop does. It says idle
  // because the session is not in place yet.
  EXPECT_EQ(status()["state"], "idle");
  // Has to come before both awaits: the stop waits for the start, and the start waits for this
  // gate.
  gate.open();
  FakeReply started = testing::await(std::move(start));
  ASSERT_TRUE(started.ok) << started.value;
  FakeReply stopped = testing::await(std::move(stop));
  ASSERT_TRUE(stopped.ok) << stopped.value;
  EXPECT_EQ(stopped.value["id"], started.value["id"]);
  EXPECT_EQ(stopped.value["state"], "processing");
  EXPECT_TRUE(worker_rx_->try_recv());
  // A stop that had overtaken the start would have left the capture running with no recording to
  // end it.
  EXPECT_FALSE(audio::STATE.lock_even_if_poisoned()->has_value());
}

TEST_F(RecordingTest, AStartWhoseChannelsBothFailLeavesNoMeetingMarkedAsRecording) {
  mic_->fail_build("dispositivo ocupado");
  speakers_->fail_open("sem saída");
  FakeReply r = call("start_recording");
  EXPECT_FALSE(r.ok);
  // The reply names what each channel met, after the text that says none started.
  const std::string text = r.value.get<std::string>();
  // The reply is built as the general text, then ": ", then each channel's name and cause, with ";
  // " between the two channels.
  EXPECT_TRUE(text.starts_with("Nenhum canal foi iniciado (microfone e áudio do sistema falharam).: microfone: "))
      << text;
  EXPECT_NE(text.find("dispositivo ocupado"), std::string::npos) << text;
  EXPECT_NE(text.find("; áudio do sistema: "), std::string::npos) << text;
  EXPECT_NE(text.find("sem saída"), std::string::npos) << text;
  // The id is set before the channels come up, so a start that fails has to clear it again, or the
  // meeting would count as being recorded.
  EXPECT_FALSE(CURRENT_RECORDING_ID.get().has_value());
  EXPECT_EQ(status()["state"], "idle");
}

// Recordings without a record would never show anywhere nor be removed: a
// start whose record cannot be saved takes its files with it.
TEST_F(RecordingTest, AStartWhoseRecordCannotBeSavedLeavesNoFileBehind) {
  // A file where the records' folder should be makes the save fail.
  std::filesystem::remove_all(config::notes_dir());
  // The path of the folder now belongs to a regular file, so no record can be created below it.
  orlavine::testing::write_file(config::notes_dir(), "");

  FakeReply r = call("start_recording");

  EXPECT_FALSE(r.ok);
  std::vector<std::string> left;
  // The names are collected instead of counted, so that a failure prints which files stayed.
  for (const auto& e : std::filesystem::directory_iterator(config::recordings_dir())) {
    left.push_back(e.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{});
  EXPECT_FALSE(CURRENT_RECORDING_ID.get().has_value());
  EXPECT_EQ(status()["state"], "idle");
}

TEST_F(RecordingTest, ACaptureThatFailsToStopStillEndsTheRecording) {
  FakeReply started = call("start_recording");
  ASSERT_TRUE(started.ok);
  const std::string id = started.value["id"];
  speak(4800);
  // The capture ends under the recording's feet.
  ASSERT_TRUE(audio::stop_capture());
  LogCapture log;
  FakeReply stopped = call("stop_recording");
  ASSERT_TRUE(stopped.ok) << stopped.value;
  EXPECT_EQ(stopped.value["state"], "processing");
  // Proves that the failing path was taken, since the reply alone looks like that of a normal
  // stop.
  EXPECT_TRUE(log.contains("[audio] falha ao parar a captura de " + id + ": Nenhuma captura em andamento."));
  auto job = worker_rx_->try_recv();
  ASSERT_TRUE(job);
  // The failed stop does not cost the meeting its audio: both channels still reach the worker.
  ASSERT_EQ(job->channels.size(), 2u);
  EXPECT_EQ(job->channels[0].first, "voce");
  EXPECT_EQ(job->channels[1].first, "outros");
}

TEST_F(RecordingTest, AStopThatCannotSaveQueuesNothing) {
  FakeReply started = call("start_recording");
  ASSERT_TRUE(started.ok);
  const std::string id = started.value["id"];
  speak();
  // With its record gone from disk, the stop has nothing to bring up to date and fails.
  std::filesystem::remove(*session::record_path(id));
  FakeReply stopped = call("stop_recording");
  EXPECT_FALSE(stopped.ok);
  EXPECT_FALSE(worker_rx_->try_recv());
  auto manager = session::lock_session_manager(*sessions_);
  // With no job queued, no worker would ever take the id out of transcribing, and the meeting
  // would stay refused for re-transcription.
  EXPECT_FALSE(manager->transcribing.contains(id));
  // The recording is over even though the save failed; a session left here would make the next
  // start be refused.
  EXPECT_FALSE(manager->current);
}

TEST_F(RecordingTest, CountdownsFollowTheManualClock) {
  ASSERT_TRUE(call("start_recording").ok);
  struct Step {
    std::chrono::milliseconds at;  // since the start
    // Json, so that null can stand for no countdown and a number for the whole seconds left.
    Json silence_stop_in;
  };
  const Clock::time_point t0 = clock_.now();
  // The countdown appears after 300 s of silence and runs for 120 s. At 390.4 s, 29.6 s are left,
  // which is rounded down to 29; from 420 s on it stays at 0 and does not go negative.
  for (const Step& step : {Step{0ms, nullptr}, Step{299'900ms, nullptr}, Step{300'000ms, 120}, Step{390'400ms, 29},
                           Step{420'000ms, 0}, Step{3'600'000ms, 0}}) {
    // Each step is set from the start, not added to the one before.
    clock_.set(t0 + step.at);
    EXPECT_EQ(status()["silence_stop_in"], step.silence_stop_in) << step.at.count();
  }
  EXPECT_EQ(call("keep_recording").value, nullptr);
  // Keeping the recording counts the silence anew from this moment, so the countdown is gone
  // although an hour has passed.
  EXPECT_EQ(status()["silence_stop_in"], nullptr);

  // The call-end watcher's countdown, set as the watcher sets it.
  session::SharedDeadline deadline;
  std::shared_ptr<std::atomic<bool>> reset;
  {
    // The lock is held just long enough to copy the two shared pointers. They lead to the same
    // deadline and flag that the commands use.
    auto manager = session::lock_session_manager(*sessions_);
    deadline = manager->call_end_watch->call_end_deadline;
    reset = manager->call_end_watch->call_end_reset;
  }
  EXPECT_EQ(status()["call_end_stop_in"], nullptr);
  *deadline->lock_even_if_poisoned() = clock_.now() + 10s;
  // Half a second into the ten leaves 9.5 s, which is rounded down to 9.
  clock_.advance(500ms);
  EXPECT_EQ(status()["call_end_stop_in"], 9);
  clock_.advance(20s);
  // The deadline is now 10.5 s in the past, and the reply stops at 0.
  EXPECT_EQ(status()["call_end_stop_in"], 0);
  EXPECT_FALSE(reset->load());
  EXPECT_EQ(call("keep_recording").value, nullptr);
  EXPECT_EQ(status()["call_end_stop_in"], nullptr);
  // Keeping the recording does two things here: it clears the deadline, and it raises the flag the
  // watcher shares. Before the command the flag was down.
  EXPECT_TRUE(reset->load());
}

class WatchersOffTest : public RecordingFixture {
 protected:
  // A negative number of minutes turns the silence watch off, and the other setting turns off the
  // watch for the end of a call.
  WatchersOffTest()
      : RecordingFixture(Json{{"recording", {{"silence_prompt_minutes", -1}, {"auto_stop_on_call_end", false}}}}) {}
};

TEST_F(WatchersOffTest, NoCountdownEver) {
  ASSERT_TRUE(call("start_recording").ok);
  {
    auto manager = session::lock_session_manager(*sessions_);
    EXPECT_FALSE(manager->silence_watch);
    EXPECT_FALSE(manager->call_end_watch);
  }
  // Far beyond the default 300 s, at which a countdown would have appeared.
  clock_.advance(24h);
  Json status = this->status();
  EXPECT_EQ(status["silence_stop_in"], nullptr);
  EXPECT_EQ(status["call_end_stop_in"], nullptr);
}

class HugeSilenceTest : public RecordingFixture {
 protected:
  // A number of minutes that no clock duration can hold, taken through the settings and not passed
  // to silence_limit directly.
  HugeSilenceTest() : RecordingFixture(Json{{"recording", {{"silence_prompt_minutes", 1e300}}}}) {}
};

TEST_F(HugeSilenceTest, AHugeSilenceLimitSaturates) {
  ASSERT_TRUE(call("start_recording").ok);
  // Even a hundred years do not reach the limit. Had the conversion wrapped round to a small or
  // negative value, a countdown would show.
  clock_.advance(24h * 365 * 100);
  EXPECT_EQ(status()["silence_stop_in"], nullptr);
}

TEST(SilenceLimit, MinutesBecomeADurationWithoutOverflow) {
  EXPECT_EQ(silence_limit(5), 300s);
  EXPECT_EQ(silence_limit(2.5), 150s);
  EXPECT_EQ(silence_limit(0.5), 30s);
  EXPECT_EQ(silence_limit(1e300), Clock::duration::max());
  // 1.6e8 minutes are 9.6e18 ns, a little above the 9.22e18 or so that a signed 64-bit count of
  // nanoseconds holds, so this tries a value near the edge.
  EXPECT_EQ(silence_limit(1.6e8), Clock::duration::max());
}

TEST(MeetingTitle, ReadsTheIdBackAsLocalTime) {
  EXPECT_EQ(meeting_title("20250314-093015-123"), "Reunião - 14/03/2025 09:30");
  EXPECT_EQ(meeting_title("20250314-093015"), "Reunião - 14/03/2025 09:30");
  // Month 13 is no date, so the title falls back to the id as it stands, as it does for an id with
  // no digits at all.
  EXPECT_EQ(meeting_title("20251314-093015"), "Reunião 20251314-093015");
  EXPECT_EQ(meeting_title("reuniao"), "Reunião reuniao");
}

TEST(RecordingCommandsTable, TheGroupGivesTheFiveRecordingCommandsTheirBodies) {
  auto created = session::create_session_manager();
  Dispatcher dispatcher;
  register_recording_commands(dispatcher, std::make_shared<RecordingApp>(),
                              std::make_shared<config::Config>(Json::object()), created.manager);
  const auto missing = dispatcher.missing();
  // missing() lists the commands that still have no body. The count shows that five were filled
  // in, and the loop below that they are the right five.
  EXPECT_EQ(missing.size(), COMMAND_COUNT - 5);
  for (const auto name : {"status", "start_recording", "stop_recording", "cancel_recording", "keep_recording"}) {
    EXPECT_EQ(std::count(missing.begin(), missing.end(), name), 0) << name;
  }
}

}  // namespace
}  // namespace orlavine::commands
