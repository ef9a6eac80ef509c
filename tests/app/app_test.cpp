// The application put together on the fake shell: the setup hook's window and
// package steps, closing the main window, and second launches.
#include "app/app.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include <cmath>
#include <future>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "config/paths.h"
#include "context/context.h"
#include "core/dir_watch.h"
#include "core/fs.h"
#include "core/log.h"
#include "app/run.h"
#include "app/startup.h"
#include "app/texts.h"
#include "commands/retranscribe.h"
#include "commands/system_commands.h"
#include "fakes/fake_service.h"
#include "mcp/mcp_raw_http.h"
#include "mcp/sessions.h"
#include "mcp/status.h"
#include "platform/fake/fake_audio.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_shell.h"
#include "platform/fake/fake_tray.h"
#include "session/folders.h"
#include "session/store.h"
#include "session/transcript.h"
#include "support/eventually.h"
#include "support/other_user.h"
#include "support/temp_home.h"
#include "transcribe/wav_fixtures.h"

namespace orlavine::app {
namespace {

using platform::FakeShell;
using platform::WindowEvent;
using platform::WindowEventKind;

// Whether a GET on 127.0.0.1:`port` gets any HTTP answer.
bool answers_http(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  bool answered = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request = "GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    char buf[16] = {};
    answered = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()) &&
               ::recv(fd, buf, sizeof buf - 1, 0) > 0 && std::string_view(buf).starts_with("HTTP/1.1");
  }
  ::close(fd);
  return answered;
}

// Holds a meeting's record lock from its making until let go (at the latest
// when it goes, a failed assertion included): crash recovery, which takes
// that lock, cannot get past the meeting meanwhile.
class HeldRecord {
 public:
  explicit HeldRecord(const std::string& id)
      : thread_([this, id] {
          session::with_session_record_lock(id, [&] {
            holding_.set_value();
            release_.get_future().wait();
          });
        }) {
    holding_.get_future().wait();
  }
  HeldRecord(const HeldRecord&) = delete;
  HeldRecord& operator=(const HeldRecord&) = delete;
  ~HeldRecord() { let_go(); }
  void let_go() {
    if (std::exchange(released_, true)) return;
    release_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> release_;
  std::promise<void> holding_;
  bool released_ = false;
  std::thread thread_;
};

class AppTest : public testing::TempHomeTest {
 protected:
  // Starts the application with `args` and runs its setup hook.
  void start(std::vector<std::string> args) {
    // No test binds the assistant server's fixed port.
    if (!std::filesystem::exists(config::config_yaml_path()))
      testing::write_file(config::config_yaml_path(), "mcp:\n  enabled: false\n");
    app_ = std::make_unique<App>(shell_, load_startup_config(), std::move(args));
    app_->set_credentials(credentials_);
    app_->recording().devices = {audio_host_, loopback_, &SystemClock::instance()};
    app_->complete_sign_in = [this](const std::string& url, std::stop_token) {
      std::lock_guard lock(mutex_);
      sign_ins_.push_back(url);
    };
    if (start_with) start_with(*app_);
    install(*app_);
    shell_.run(app_->args());
  }

  std::vector<std::string> sign_ins() {
    app_->tasks().join_all();
    std::lock_guard lock(mutex_);
    return sign_ins_;
  }

  std::vector<platform::EmittedEvent> events_named(const std::string& name) const {
    std::vector<platform::EmittedEvent> out;
    for (const auto& e : shell_.events()) {
      if (e.event == name) out.push_back(e);
    }
    return out;
  }

  // A stored meeting in `state` whose microphone recording holds 3 s of speech.
  session::SessionRecord meeting_with_speech(session::SessionState state) {
    session::SessionRecord meeting;
    meeting.id = "20250301-101500-123";
    meeting.title = "Reunião";
    meeting.state = state;
    meeting.started_at = 1740823500.0;
    EXPECT_TRUE(session::save_session_record(meeting).ok());
    std::vector<int16_t> tone(3 * 16000);
    for (std::size_t i = 0; i < tone.size(); ++i)
      tone[i] = static_cast<int16_t>(8000 * std::sin(static_cast<double>(i) * 0.17));
    testing::write_file(config::recordings_dir() / (meeting.id + "_voce.wav"), testing::wav16(1, 16000, tone));
    return meeting;
  }

  // A tool call to the application's assistant server over a session of its
  // own; the tool's result object.
  Json call_assistant_tool(const std::string& name, const Json& arguments = Json::object()) {
    return call_assistant_tool(app_->mcp_server()->port(), name, arguments);
  }
  static Json call_assistant_tool(uint16_t port, const std::string& name, const Json& arguments) {
    auto post = [port](const std::string& body, const std::string& session) {
      std::string headers = fmt::format(
          "Host: 127.0.0.1:{}\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json\r\n",
          port);
      if (!session.empty()) headers += fmt::format("Mcp-Session-Id: {}\r\n", session);
      return testing::raw_request(
          port, fmt::format("POST /mcp HTTP/1.1\r\n{}Connection: close\r\nContent-Length: {}\r\n\r\n{}", headers,
                            body.size(), body));
    };
    const auto opened = post(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})",
        "");
    const std::string session = opened.header("mcp-session-id");
    post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", session);
    const auto answer = post(
        fmt::format(R"({{"jsonrpc":"2.0","id":7,"method":"tools/call","params":{{"name":"{}","arguments":{}}}}})", name,
                    arguments.dump()),
        session);
    static constexpr std::string_view kMessage = "event: message\ndata: ";
    const auto data = answer.body.find(kMessage);
    if (data == std::string::npos) return Json::parse(answer.body, nullptr, false);
    const auto end = answer.body.find('\n', data);
    return Json::parse(answer.body.substr(data + kMessage.size(), end - data - kMessage.size()));
  }

  // Runs before the application is installed.
  std::function<void(App&)> start_with;
  std::shared_ptr<platform::FakeCredentialStore> credentials_ = std::make_shared<platform::FakeCredentialStore>();
  std::shared_ptr<platform::fake::FakeInputDevice> mic_ =
      std::make_shared<platform::fake::FakeInputDevice>(std::string("Microfone"));
  std::shared_ptr<platform::fake::FakeAudioHost> audio_host_ = [this] {
    auto host = std::make_shared<platform::fake::FakeAudioHost>();
    host->devices = {mic_};
    host->default_device = mic_;
    return host;
  }();
  std::shared_ptr<platform::fake::FakeRenderDevice> speakers_ =
      std::make_shared<platform::fake::FakeRenderDevice>(std::string("Alto-falantes"));
  std::shared_ptr<platform::fake::FakeLoopbackSource> loopback_ = [this] {
    auto source = std::make_shared<platform::fake::FakeLoopbackSource>();
    source->devices = {speakers_};
    source->default_device = speakers_;
    return source;
  }();
  FakeShell shell_{context::app_context().shell_config()};
  std::unique_ptr<App> app_;
  std::mutex mutex_;
  std::vector<std::string> sign_ins_;
};

TEST_F(AppTest, MainWindowLosesItsFrameGetsItsGeometryAndIsShown) {
  start({"/usr/bin/orlavine"});
  const auto main = shell_.window("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->decorations);
  const auto calls = shell_.calls();
  const auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
  EXPECT_LT(at("set_decorations(false) main"), at("restore_window_state main"));
  EXPECT_LT(at("restore_window_state main"), at("show main"));
  EXPECT_FALSE(shell_.window("widget")->visible);
  EXPECT_FALSE(shell_.window("callprompt")->visible);
}

TEST_F(AppTest, AutostartKeepsTheWindowHiddenAndStillOffersThePackage) {
  start({"/usr/bin/orlavine", "--autostart", "Reunião.Orla"});
  EXPECT_FALSE(shell_.window("main")->visible);
  EXPECT_FALSE(shell_.window("main")->decorations);
  EXPECT_EQ(app_->state().pending_package.peek(), "Reunião.Orla");
  const auto offered = events_named("package:open-request");
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0].payload, Json("Reunião.Orla"));
  EXPECT_FALSE(offered[0].target);
}

TEST_F(AppTest, OnlyTheExactAutostartSwitchHidesTheWindow) {
  start({"/usr/bin/orlavine", "--Autostart", "--autostart=1"});
  EXPECT_TRUE(shell_.window("main")->visible);
  EXPECT_TRUE(events_named("package:open-request").empty());
}

TEST_F(AppTest, ClosingMainHidesItAndSavesItsState) {
  start({"/usr/bin/orlavine"});
  ASSERT_TRUE(shell_.set_size("main", {900, 600}).ok());
  EXPECT_TRUE(shell_.fire_window_event("main", WindowEvent{WindowEventKind::CloseRequested, {}}));
  ASSERT_TRUE(shell_.window("main"));
  EXPECT_FALSE(shell_.window("main")->visible);
  const auto calls = shell_.calls();
  EXPECT_LT(std::find(calls.begin(), calls.end(), "save_window_state") - calls.begin(),
            std::find(calls.begin(), calls.end(), "hide main") - calls.begin());
  // The state saved at that moment is what a later start restores.
  ASSERT_TRUE(shell_.set_size("main", {1100, 720}).ok());
  ASSERT_TRUE(shell_.restore_window_state("main").ok());
  EXPECT_EQ(shell_.window("main")->size, (platform::Size{900, 600}));
}

// Crash recovery reads the whole library, which at start-up on a large one
// takes a while; the tools that touch no meeting answer meanwhile, even with
// every thread of the other tools waiting for it. Here recovery is held by
// the record lock of the meeting the earlier process left.
TEST_F(AppTest, ToolsThatTouchNoMeetingAnswerWhileRecoveryIsHeldAndARecordingStartedThenEndsNormally) {
  testing::FakeService service;
  ASSERT_TRUE(credentials_->write(config::ACCOUNT_CREDENTIAL, "tok").ok());
  testing::write_file(config::config_yaml_path(), "mcp:\n  port: 0\n");
  const session::SessionRecord interrupted = meeting_with_speech(session::SessionState::Recording);
  HeldRecord held(interrupted.id);
  const auto let_go = [&] { held.let_go(); };
  // The start itself does not wait for recovery: the window, the tray and the
  // window's commands come up meanwhile.
  auto starting = std::async(std::launch::async, [&] { start({"/usr/bin/orlavine"}); });
  const bool at_once = testing::eventually(
      [&] { return starting.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, std::chrono::seconds(20));
  if (!at_once) let_go();
  starting.get();
  ASSERT_TRUE(at_once) << "the start waited for the recovery";
  const uint16_t port = app_->mcp_server()->port();

  // Every thread of the tools that read meetings waits for the library.
  std::vector<std::future<Json>> listings;
  for (std::size_t i = 0; i < mcp::TOOL_THREADS; ++i) {
    listings.push_back(std::async(std::launch::async, [port] { return call_assistant_tool(port, "list_meetings", {}); }));
  }
  ASSERT_TRUE(testing::eventually([&] { return app_->library_gate().waiting() == mcp::TOOL_THREADS; }));

  const auto answered = [&](const std::string& name) {
    auto call = std::async(std::launch::async, [port, name] { return call_assistant_tool(port, name, {}); });
    EXPECT_TRUE(testing::eventually([&] { return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                    std::chrono::seconds(20)))
        << name << " waited for the recovery";
    if (call.wait_for(std::chrono::seconds(0)) != std::future_status::ready) let_go();
    const Json reply = call.get();
    EXPECT_EQ(reply["result"]["isError"], false) << reply.dump();
    return reply.contains("result") ? Json::parse(reply["result"]["content"][0]["text"].get<std::string>()) : Json();
  };
  EXPECT_EQ(answered("list_meeting_folders")["folders"], Json::array());
  EXPECT_EQ(answered("get_recording_status")["state"], "idle");
  const std::string id = answered("start_recording")["id"];
  ASSERT_NE(id, interrupted.id);
  EXPECT_EQ(answered("get_recording_status")["state"], "recording");
  // Recovery is still held, and so are the listings.
  EXPECT_EQ(session::load_session_record(interrupted.id)->state, session::SessionState::Recording);
  EXPECT_EQ(app_->library_gate().waiting(), mcp::TOOL_THREADS);

  let_go();
  for (auto& listing : listings) {
    const Json reply = listing.get();
    EXPECT_EQ(reply["result"]["isError"], false) << reply.dump();
  }
  // Recovery took only the meeting the earlier process left.
  auto recording = session::load_session_record(id);
  ASSERT_TRUE(recording.ok());
  EXPECT_EQ(recording->state, session::SessionState::Recording);
  EXPECT_EQ(recording->progress, "Gravando…");
  ASSERT_TRUE(testing::eventually([&] {
    auto record = session::load_session_record(interrupted.id);
    return record.ok() && record->state == session::SessionState::Done;
  }));

  mic_->deliver(std::vector<float>(4800, 0.25f));
  const auto stopped = shell_.invoke("stop_recording").get();
  ASSERT_TRUE(stopped.ok) << stopped.value;
  EXPECT_EQ(stopped.value["id"], id);
  ASSERT_TRUE(testing::eventually([&] {
    auto record = session::load_session_record(id);
    return record.ok() && record->state != session::SessionState::Processing &&
           !session::lock_session_manager(*app_->state().sessions)->transcribing.contains(id);
  }));
  EXPECT_EQ(session::load_session_record(id)->state, session::SessionState::Done)
      << session::load_session_record(id)->error.value_or("");
}

// A synchronisation run could take a pulled change to a meeting recovery has
// yet to claim: the loop starts with the program, but its runs wait for the
// library gate.
TEST_F(AppTest, SynchronisationRunsWaitForRecovery) {
  const session::SessionRecord interrupted = meeting_with_speech(session::SessionState::Processing);
  HeldRecord held(interrupted.id);
  const auto let_go = [&] { held.let_go(); };
  std::atomic<int> runs{0};
  start_with = [&](App& app) { app.sync_run = [&](std::stop_token) { ++runs; }; };
  start({"/usr/bin/orlavine"});

  EXPECT_TRUE(testing::eventually([&] { return app_->library_gate().waiting() == 1; }, std::chrono::seconds(20)));
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(session::load_session_record(interrupted.id)->progress, interrupted.progress);
  let_go();
  EXPECT_TRUE(testing::eventually([&] { return runs == 1; }));
  // By then recovery had claimed the meeting.
  EXPECT_NE(session::load_session_record(interrupted.id)->progress, interrupted.progress);
}

TEST_F(AppTest, AToolCallDuringALongRecoveryWaitsForItAndNoMeetingIsTranscribedTwice) {
  testing::FakeService service;
  ASSERT_TRUE(credentials_->write(config::ACCOUNT_CREDENTIAL, "tok").ok());
  testing::write_file(config::config_yaml_path(), "mcp:\n  port: 0\n");
  // M has audio and is recovered; many more records left unfinished make the
  // recovery long, and one of them is held under its record lock, so the
  // recovery cannot end until the test lets it. The held one comes after
  // another in the order recovery lists them, so that one shows the recovery
  // has begun.
  const session::SessionRecord m = meeting_with_speech(session::SessionState::Processing);
  for (int i = 0; i < 200; ++i) {
    session::SessionRecord other;
    other.id = fmt::format("20240101-10{:02}{:02}-000", i / 60, i % 60);
    other.state = session::SessionState::Recording;
    ASSERT_TRUE(session::save_session_record(other).ok());
  }
  std::vector<std::string> listed;
  for (const auto& entry : std::filesystem::directory_iterator(config::notes_dir())) {
    if (entry.path().stem() != m.id) listed.push_back(entry.path().stem().string());
  }
  const std::string first = listed[0];
  const std::string held = listed[1];
  HeldRecord holder(held);
  const auto let_go = [&] { holder.let_go(); };

  std::promise<uint16_t> port;
  std::promise<App*> running;
  shell_.between_started_and_ready = [&] {
    running.set_value(app_.get());
    port.set_value(app_->mcp_server()->port());
  };
  auto started = std::async(std::launch::async, [&] { start({"/usr/bin/orlavine"}); });
  App& app = *running.get_future().get();
  const uint16_t mcp_port = port.get_future().get();
  // The recovery is under way, and waits on the held record.
  auto recovered = [&](const std::string& id) {
    auto record = session::load_session_record(id);
    return record.ok() && record->state == session::SessionState::Error;
  };
  ASSERT_TRUE(testing::eventually([&] { return recovered(first); }));
  EXPECT_FALSE(recovered(held));

  auto asked = std::async(std::launch::async,
                          [&] { return call_assistant_tool(mcp_port, "retranscribe_meeting", {{"meeting_id", m.id}}); });
  // The call waits at the gate, with the recovery still holding it closed.
  ASSERT_TRUE(testing::eventually(
      [&] { return app.library_gate().waiting() == 1 || asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(asked.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // The window may be up before recovery is over: its re-transcription waits too.
  auto clicked = shell_.invoke("retranscribe_session", {{"id", m.id}});
  ASSERT_TRUE(testing::eventually([&] {
    return app.library_gate().waiting() == 2 || clicked.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  EXPECT_EQ(clicked.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(service.request_count(), 0u);

  let_go();
  started.get();
  const auto refused = clicked.get();
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, Json(commands::already_transcribing_text()));
  // Once the gate opens, M is already the worker's: the call is refused.
  const Json reply = asked.get();
  EXPECT_EQ(reply["result"]["isError"], true) << reply.dump();
  EXPECT_EQ(reply["result"]["content"][0]["text"], "This meeting is already being transcribed.");
  ASSERT_TRUE(testing::eventually([&] {
    auto record = session::load_session_record(m.id);
    return record.ok() && record->state == session::SessionState::Done &&
           !session::lock_session_manager(*app_->state().sessions)->transcribing.contains(m.id);
  }));
  EXPECT_TRUE(recovered(held));
  // M's one piece went to the service once.
  EXPECT_EQ(service.request_count(), 1u);
}

TEST_F(AppTest, ClosingMainWithoutATrayStopsTheRecordingAsQuitDoes) {
  ASSERT_TRUE(credentials_->write(config::ACCOUNT_CREDENTIAL, "tok").ok());
  testing::FakeService service;
  auto tray = std::make_shared<platform::FakeTrayHost>();
  tray->set_visible(false);  // no notification area on this desktop
  start_with = [&](App& app) { app.set_tray_host(tray); };
  start({"/usr/bin/orlavine"});
  const auto started = shell_.invoke("start_recording").get();
  ASSERT_TRUE(started.ok) << started.value;
  const std::string id = started.value["id"];
  mic_->deliver(std::vector<float>(4800, 0.25f));

  EXPECT_TRUE(shell_.fire_window_event("main", WindowEvent{WindowEventKind::CloseRequested, {}}));
  ASSERT_TRUE(testing::eventually([&] { return shell_.exit_code().has_value(); }));
  EXPECT_EQ(shell_.exit_code(), 0);
  // Stopped before the end: the record left `recording`, with its end time,
  // and went to the worker, which transcribes it.
  EXPECT_EQ(shell_.invoke("status").get().value["state"], "idle");
  auto stored = session::load_session_record(id);
  ASSERT_TRUE(stored.ok());
  EXPECT_NE(stored->state, session::SessionState::Recording);
  EXPECT_TRUE(stored->ended_at.has_value());
  ASSERT_TRUE(testing::eventually([&] {
    auto record = session::load_session_record(id);
    return record.ok() && record->state == session::SessionState::Done;
  }));
  const auto calls = shell_.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "save_window_state"), calls.end());
}

TEST_F(AppTest, ThePagesRelaunchStopsAndKeepsTheRecordingFirst) {
  ASSERT_TRUE(credentials_->write(config::ACCOUNT_CREDENTIAL, "tok").ok());
  testing::FakeService service;
  start({"/usr/bin/orlavine"});
  const auto started = shell_.invoke("start_recording").get();
  ASSERT_TRUE(started.ok) << started.value;
  const std::string id = started.value["id"];
  mic_->deliver(std::vector<float>(4800, 0.25f));

  // The page relaunches after it installed an update.
  EXPECT_TRUE(shell_.page_op("process.relaunch").get().ok);
  ASSERT_TRUE(testing::eventually([&] { return shell_.restarted(); }));
  // By then the recording was stopped, with its end, and handed to the worker.
  auto stored = session::load_session_record(id);
  ASSERT_TRUE(stored.ok());
  EXPECT_NE(stored->state, session::SessionState::Recording);
  EXPECT_TRUE(stored->ended_at.has_value());
  EXPECT_GT(stored->duration_seconds, 0.0);
  const auto calls = shell_.calls();
  EXPECT_LT(std::find(calls.begin(), calls.end(), "save_window_state") - calls.begin(),
            std::find(calls.begin(), calls.end(), "restart") - calls.begin());
  // Transcribed, not left for a later start to find interrupted.
  ASSERT_TRUE(testing::eventually([&] {
    auto record = session::load_session_record(id);
    return record.ok() && record->state == session::SessionState::Done;
  }));
}

TEST_F(AppTest, OtherWindowEventsAreLeftToTheShell) {
  start({"/usr/bin/orlavine"});
  EXPECT_FALSE(shell_.fire_window_event("main", WindowEvent{WindowEventKind::Resized, {10, 10}}));
  EXPECT_FALSE(shell_.fire_window_event("widget", WindowEvent{WindowEventKind::CloseRequested, {}}));
  EXPECT_FALSE(shell_.window("widget"));
}

TEST_F(AppTest, SecondLaunchWithARelativePackageResolvesItAgainstItsFolder) {
  start({"/usr/bin/orlavine", "--autostart"});
  ASSERT_TRUE(shell_.minimize("main").ok());
  shell_.second_launch({"/usr/bin/orlavine", "docs/m.orla"}, "/home/u");
  EXPECT_EQ(app_->state().pending_package.peek(), "/home/u/docs/m.orla");
  ASSERT_EQ(events_named("package:open-request").size(), 1u);
  EXPECT_EQ(events_named("package:open-request")[0].payload, Json("/home/u/docs/m.orla"));
  const auto main = shell_.window("main");
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->minimized);
  EXPECT_TRUE(main->focused);
  EXPECT_TRUE(sign_ins().empty());
}

TEST_F(AppTest, SecondLaunchWithADeepLinkStartsASignInCompletion) {
  start({"/usr/bin/orlavine"});
  shell_.second_launch({"/usr/bin/orlavine", "orlavine://auth?code=c&state=s"}, "/home/u");
  EXPECT_EQ(sign_ins(), std::vector<std::string>{"orlavine://auth?code=c&state=s"});
  EXPECT_TRUE(shell_.window("main")->focused);
  EXPECT_EQ(app_->state().pending_package.peek(), std::nullopt);
}

TEST_F(AppTest, SecondLaunchWithALinkAndAPackageOnlyOffersThePackage) {
  start({"/usr/bin/orlavine"});
  shell_.second_launch({"/usr/bin/orlavine", "orlavine://auth?code=c&state=s", "/tmp/m.orla"}, "/home/u");
  shell_.second_launch({"/usr/bin/orlavine", "https://example.com/x"}, "/home/u");
  EXPECT_TRUE(sign_ins().empty());
  EXPECT_EQ(app_->state().pending_package.peek(), "/tmp/m.orla");
}

TEST_F(AppTest, OnlyTheLatestPackageWaitsAndATakeEmptiesTheSlot) {
  start({"/usr/bin/orlavine"});
  shell_.second_launch({"/usr/bin/orlavine", "/tmp/a.orla"}, "/");
  shell_.second_launch({"/usr/bin/orlavine", "/tmp/b.orla"}, "/");
  EXPECT_EQ(events_named("package:open-request").size(), 2u);
  auto taken = app_->state().pending_package.take();
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(*taken, "/tmp/b.orla");
  EXPECT_EQ(app_->state().pending_package.peek(), std::nullopt);
}

TEST_F(AppTest, ABrokenSlotIsLeftAloneButTheRequestIsStillAnnounced) {
  start({"/usr/bin/orlavine", "/tmp/a.orla"});
  app_->state().pending_package.break_lock();
  shell_.second_launch({"/usr/bin/orlavine", "/tmp/b.orla"}, "/");
  EXPECT_EQ(app_->state().pending_package.peek(), "/tmp/a.orla");
  ASSERT_EQ(events_named("package:open-request").size(), 2u);
  EXPECT_EQ(events_named("package:open-request")[1].payload, Json("/tmp/b.orla"));
  EXPECT_FALSE(app_->state().pending_package.take().ok());
}

TEST_F(AppTest, EveryCommandHasItsBody) {
  start({"/usr/bin/orlavine"});
  ASSERT_NE(app_->dispatcher(), nullptr);
  EXPECT_TRUE(app_->dispatcher()->missing().empty());
  // A command of every group answers through the shell.
  EXPECT_EQ(shell_.invoke("is_macos").get().value, Json(false));
  EXPECT_EQ(shell_.invoke("transcription_language").get().value, Json("auto"));
  testing::write_file(config::recordings_dir() / "20250301-101500-123_voce.wav", testing::wav16(1, 16000, {0, 1, 2}));
  EXPECT_EQ(shell_.invoke("audio_url", {{"id", "20250301-101500-123"}, {"channel", "voce"}}).get().value,
            Json(shell_.audio_base() + "20250301-101500-123/voce"));
  const auto devices = shell_.invoke("audio_devices").get();
  ASSERT_TRUE(devices.ok) << devices.value;
  EXPECT_EQ(devices.value["inputs"][0]["name"], "Microfone");
  EXPECT_EQ(shell_.invoke("mcp_status").get().value["enabled"], false);
  EXPECT_FALSE(shell_.invoke("retranscribe_session", {{"id", "20250301-101500-123"}}).get().ok);
  EXPECT_EQ(shell_.invoke("Status").get().value, Json("Command Status not found"));
  EXPECT_EQ(shell_.invoke("list_sessions").get().value, Json::array());
}

TEST_F(AppTest, RepliesReachThePageInTheFieldOrderTheBodiesWrote) {
  start({"/usr/bin/orlavine"});
  EXPECT_EQ(shell_.invoke("status").get().text,
            R"({"state":"idle","session":null,"call_active":false,"silence_stop_in":null,"call_end_stop_in":null})");
  EXPECT_EQ(shell_.invoke("get_session", {{"id", "20250301-101500-123"}}).get().text,
            R"("Sessão '20250301-101500-123' não encontrada.")");
}

TEST_F(AppTest, ARecordingStartsAndStopsThroughTheShell) {
  start({"/usr/bin/orlavine"});
  const auto started = shell_.invoke("start_recording").get();
  ASSERT_TRUE(started.ok) << started.value;
  EXPECT_TRUE(started.value["mic_started"].get<bool>());
  mic_->deliver(std::vector<float>(4800, 0.25f));
  speakers_->capture->push({std::vector<int16_t>(4800, 1200), 0, 0});
  EXPECT_EQ(shell_.invoke("status").get().value["state"], "recording");
  const auto stopped = shell_.invoke("stop_recording").get();
  ASSERT_TRUE(stopped.ok) << stopped.value;
  EXPECT_EQ(stopped.value["id"], started.value["id"]);
  EXPECT_EQ(shell_.invoke("status").get().value["state"], "idle");
}

TEST_F(AppTest, InterruptedMeetingsAreRecoveredAndTranscribedByTheWorker) {
  testing::FakeService service;
  ASSERT_TRUE(credentials_->write(config::ACCOUNT_CREDENTIAL, "tok").ok());
  const session::SessionRecord interrupted = meeting_with_speech(session::SessionState::Recording);
  session::SessionRecord silent = interrupted;
  silent.id = "20250301-111500-123";
  silent.state = session::SessionState::Processing;
  ASSERT_TRUE(session::save_session_record(silent).ok());

  start({"/usr/bin/orlavine"});

  // Recovery runs in a task of its own, beside the start.
  ASSERT_TRUE(testing::eventually([&] {
    auto record = session::load_session_record(silent.id);
    return record.ok() && record->state != session::SessionState::Processing;
  }));
  auto failed = session::load_session_record(silent.id);
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed->state, session::SessionState::Error);
  EXPECT_EQ(failed->error, "Sessão interrompida sem áudio recuperável.");
  ASSERT_TRUE(testing::eventually([&] {
    auto record = session::load_session_record(interrupted.id);
    return record.ok() && record->state == session::SessionState::Done &&
           !session::lock_session_manager(*app_->state().sessions)->transcribing.contains(interrupted.id);
  }));
  const auto segments = session::load_segments(interrupted.id);
  ASSERT_FALSE(segments.empty());
  EXPECT_EQ(segments[0].channel, "voce");
  EXPECT_EQ(segments[0].text, "Olá mundo.");
}

TEST_F(AppTest, QuittingDoesNotWaitForRequestsTheServiceHolds) {
  testing::FakeService service;
  ASSERT_TRUE(credentials_->write(config::ACCOUNT_CREDENTIAL, "tok").ok());
  const session::SessionRecord meeting = meeting_with_speech(session::SessionState::Done);
  ASSERT_TRUE(session::write_transcript(meeting.id, {{0.0, 1.0, "Você", "voce", "Olá."}}).ok());
  start({"/usr/bin/orlavine"});

  // A rate-limited or stalled service: neither request gets an answer.
  service.hold();
  auto retranscription = shell_.invoke("retranscribe_session", {{"id", meeting.id}});
  auto note = shell_.invoke("summarize_session", {{"id", meeting.id}});
  ASSERT_TRUE(service.wait_for_in_flight(2));

  // The windows are gone; what remains is the application's teardown. The
  // bound is on real time, with room to spare: the requests would hold the
  // teardown for as long as the service holds them.
  const auto quit = std::chrono::steady_clock::now();
  app_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - quit, std::chrono::seconds(5));

  EXPECT_FALSE(retranscription.get().ok);
  EXPECT_FALSE(note.get().ok);
  // The interrupted re-transcription is left to the start-up recovery.
  auto stored = session::load_session_record(meeting.id);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->state, session::SessionState::Processing);
  service.release();
}

TEST_F(AppTest, TheSynchronisationLoopRunsAtOnceAndWhenKicked) {
  std::mutex m;
  std::condition_variable cv;
  int runs = 0;
  auto wait_runs = [&](int n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return runs >= n; });
  };
  start_with = [&](App& app) {
    app.sync_run = [&](std::stop_token) {
      std::lock_guard lock(m);
      ++runs;
      cv.notify_all();
    };
  };
  start({"/usr/bin/orlavine"});
  ASSERT_TRUE(wait_runs(1));
  ASSERT_TRUE(sync::SYNC_NOTIFY.get());
  sync::kick_sync();
  EXPECT_TRUE(wait_runs(2));
  app_.reset();  // the loop stops with the application
}

TEST_F(AppTest, TheMcpServerStartsUnlessDisabled) {
  start({"/usr/bin/orlavine"});
  EXPECT_EQ(app_->mcp_server(), nullptr);
  EXPECT_EQ(mcp::read_mcp_status(*app_->state().mcp),
            (mcp::McpStatus{false, false, "http://127.0.0.1:47823/mcp", std::nullopt, std::nullopt}));
}

TEST_F(AppTest, TheMcpServerRunsOnTheConfiguredPort) {
  testing::write_file(config::config_yaml_path(), "mcp:\n  port: 0\n");
  start({"/usr/bin/orlavine"});
  ASSERT_NE(app_->mcp_server(), nullptr);
  const auto status = mcp::read_mcp_status(*app_->state().mcp);
  EXPECT_TRUE(status.enabled);
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.url, "http://127.0.0.1:" + std::to_string(app_->mcp_server()->port()) + "/mcp");
  // It answers. (This also keeps the teardown from stopping a server whose
  // accept loop has not begun yet, which the server does not survive.)
  EXPECT_TRUE(answers_http(app_->mcp_server()->port()));
}

// The configured port is already another program's (here, a listener of this
// process): the server stays down, the page learns the port is taken, and the
// log names who holds it.
TEST_F(AppTest, AConfiguredPortAlreadyListenedOnIsReportedWithItsHolder) {
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 4), 0);
  socklen_t length = sizeof addr;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &length);
  const uint16_t port = ntohs(addr.sin_port);
  testing::write_file(config::config_yaml_path(), fmt::format("mcp:\n  port: {}\n", port));
  LogCapture log;
  start({"/usr/bin/orlavine"});
  EXPECT_EQ(app_->mcp_server(), nullptr);
  const Json status = shell_.invoke("mcp_status").get().value;
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(status["port_taken"], port);
  const std::string said = fmt::format("[mcp] a porta {} está em uso por ", port);
  const auto lines = log.lines();
  const auto named =
      std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(said); });
  ASSERT_NE(named, lines.end());
  EXPECT_NE(named->find(fmt::format("(uid {}), processo {} (", ::geteuid(), ::getpid())), std::string::npos) << *named;
  ::close(holder);
}

TEST_F(AppTest, TheMcpServerServesOnlyItsOwnUser) {
  if (!testing::can_become_other_user()) GTEST_SKIP() << testing::NOT_ROOT;
  testing::write_file(config::config_yaml_path(), "mcp:\n  port: 0\n");
  start({"/usr/bin/orlavine"});
  ASSERT_NE(app_->mcp_server(), nullptr);
  const uint16_t port = app_->mcp_server()->port();
  LogCapture log;
  const std::string initialize = fmt::format(
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAccept: application/json, text/event-stream\r\n"
      "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{{}}",
      port);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(testing::exchange_as_other_user(port, initialize), testing::PeerOutcome::ClosedUnanswered);
  }
  EXPECT_EQ(app_->mcp_server()->session_count(), 0u);
  EXPECT_TRUE(answers_http(port));
  // One line for both within the minute.
  std::vector<std::string> refusals;
  for (const auto& line : log.lines()) {
    if (line.find("recusada") != std::string::npos) refusals.push_back(line);
  }
  EXPECT_EQ(refusals, std::vector<std::string>{"[mcp] servidor MCP: conexão de outro usuário recusada (uid 65534)"});
}

TEST_F(AppTest, RecordingsAreServedOnTheAudioScheme) {
  start({"/usr/bin/orlavine"});
  const std::string id = "20250301-101500-123";
  testing::write_file(config::recordings_dir() / (id + "_voce.wav"), std::string(3000, 'w') + "end");
  platform::SchemeRequest request;
  request.method = "GET";
  request.path = "/" + id + "/voce";
  request.headers = {{"Range", "bytes=3000-"}};
  auto response = shell_.request_scheme("orlavine-audio", request);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 206);
  std::string body = response->body;
  if (response->body_reader) {
    for (std::string piece; !(piece = response->body_reader()).empty();) body += piece;
  }
  EXPECT_EQ(body, "end");

  request.path = "/../voce";
  response = shell_.request_scheme("orlavine-audio", request);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 400);
}

class LibraryGateTest : public testing::TempHomeTest {};

TEST_F(LibraryGateTest, ToolCallsWaitForTheOpeningAndGiveUpAtTheLimit) {
  ManualClock clock;
  LibraryGate gate;
  mcp::McpContext context;
  context.clock = &clock;
  context.folders = [] { return std::vector<search::FolderRef>{}; };
  context.library_ready = [&](std::stop_token stop) { return gate.wait(clock, std::move(stop), LIBRARY_WAIT_LIMIT); };
  const mcp::McpServer server(std::make_shared<const mcp::McpContext>(std::move(context)));
  auto call = [&] {
    auto started = mcp::start_tool_call(server, Json{{"name", "list_meetings"}});
    EXPECT_TRUE(started.run);
    return started.run ? started.run({}) : mcp::ToolOutcome{};
  };

  // Closed for longer than the limit: a clear refusal, not a hang.
  auto refused = std::async(std::launch::async, call);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(LIBRARY_WAIT_LIMIT);
  EXPECT_EQ(refused.get(), mcp::ToolOutcome::failure(std::string(mcp::STILL_STARTING_TEXT)));

  // Opened while a call waits: the call goes on to its handler.
  auto waiting = std::async(std::launch::async, call);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  gate.open();
  const mcp::ToolOutcome answered = waiting.get();
  EXPECT_FALSE(answered.is_error) << answered.text;
  EXPECT_TRUE(gate.wait(clock, {}, Clock::duration::zero()));
}

// Only the tools that read or change meetings wait at the gate; the others
// run at once, whatever the gate does.
TEST_F(LibraryGateTest, ToolsThatTouchNoMeetingNeverWaitForIt) {
  ManualClock clock;
  LibraryGate gate;  // never opened
  std::atomic<int> asked{0};
  mcp::McpContext context;
  context.clock = &clock;
  context.folders = [] { return std::vector<search::FolderRef>{}; };
  context.library_ready = [&](std::stop_token stop) {
    ++asked;
    return gate.wait(clock, std::move(stop), LIBRARY_WAIT_LIMIT);
  };
  const mcp::McpServer server(std::make_shared<const mcp::McpContext>(std::move(context)));
  struct Case {
    std::string tool;
    Json arguments;
    bool waits;
  };
  const Case cases[] = {
      {"get_recording_status", Json::object(), false},
      {"list_meeting_folders", Json::object(), false},
      {"create_folder", {{"title", "Clientes"}}, false},
      {"update_folder", {{"folder_id", "nenhuma"}, {"title", "Outra"}}, false},
      {"delete_folder", {{"folder_id", "nenhuma"}}, false},
      {"start_recording", Json::object(), false},
      {"stop_recording", Json::object(), false},
      {"list_meetings", Json::object(), true},
      {"get_meetings", {{"meeting_ids", {"20250301-101500-123"}}}, true},
      {"add_meeting_to_folder", {{"folder_id", "nenhuma"}, {"meeting_id", "20250301-101500-123"}}, true},
      {"retranscribe_meeting", {{"meeting_id", "20250301-101500-123"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    asked = 0;
    auto started = mcp::start_tool_call(server, Json{{"name", c.tool}, {"arguments", c.arguments}});
    ASSERT_TRUE(started.run);
    EXPECT_EQ(started.lane == mcp::ToolLane::Quick, !c.waits);
    auto call = std::async(std::launch::async, [&] { return started.run({}); });
    if (c.waits) {
      ASSERT_TRUE(clock.wait_for_sleepers(1));
      clock.advance(LIBRARY_WAIT_LIMIT);
      EXPECT_EQ(call.get(), mcp::ToolOutcome::failure(std::string(mcp::STILL_STARTING_TEXT)));
    } else {
      const bool ran = testing::eventually(
          [&] { return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, std::chrono::seconds(20));
      EXPECT_TRUE(ran);
      if (!ran) clock.advance(LIBRARY_WAIT_LIMIT);
      EXPECT_NE(call.get().text, mcp::STILL_STARTING_TEXT);
      EXPECT_EQ(asked, 0);
    }
  }
}

// What the start set aside (here a FIFO at the overlay's name, which would
// have kept the start waiting) is kept for the main window, which tells it in
// its own language (take_set_aside): no dialog goes up before the window knows
// its language. What is set aside later (a FIFO at the folder list's name,
// found when the list is first read) is announced, for the window to take too.
TEST_F(AppTest, WhatIsSetAsideIsKeptForTheWindowAndWhatFollowsIsAnnounced) {
  (void)take_set_aside_notes();
  const std::string overlay = config::settings_local_path().string();
  std::filesystem::create_directories(config::data_dir());
  ASSERT_EQ(::mkfifo(overlay.c_str(), 0600), 0);
  start({"/usr/bin/orlavine"});
  for (const auto& call : shell_.calls()) EXPECT_FALSE(call.starts_with("message_dialog ")) << call;
  EXPECT_TRUE(std::filesystem::is_fifo(overlay + ".alheio"));
  const auto first = commands::take_set_aside();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(Json::parse(*first), Json::parse(fmt::format(
                                     R"([{{"path": {}, "aside": {}, "kind": "special", "uid": null, "target": null}}])",
                                     Json(overlay).dump(), Json(overlay + ".alheio").dump())));
  EXPECT_EQ(*commands::take_set_aside(), "[]");
  EXPECT_TRUE(events_named("library:set-aside").empty());

  const std::string folders = config::folders_path().string();
  ASSERT_EQ(::mkfifo(folders.c_str(), 0600), 0);
  (void)session::folders_list();
  EXPECT_EQ(events_named("library:set-aside").size(), 1u);
  const Json later = Json::parse(*commands::take_set_aside());
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0]["path"], folders);
  EXPECT_EQ(later[0]["kind"], "special");
}

// In a home others may write in, another user moves the data folder away
// while the program runs and puts a link of theirs to a folder of theirs in
// its place. The assistant still lists the library the program opened, what
// it writes goes there and not to their folder, and the window (which is told
// to look, as for what is set aside) and the log say so.
TEST_F(AppTest, TheDataFolderReAimedWhileRunningIsToldAndTheProgramGoesOnWithTheOneItOpened) {
  if (!testing::can_become_other_user()) GTEST_SKIP() << testing::NOT_ROOT;
  namespace fs = std::filesystem;
  fs::permissions(home_.path(), fs::perms(0777));
  testing::write_file(config::config_yaml_path(), "mcp:\n  port: 0\n");
  session::SessionRecord meeting;
  meeting.id = "20250301-101500-123";
  meeting.title = "Reunião";
  ASSERT_TRUE(session::save_session_record(meeting).ok());
  auto claimed = claim_data_folder();
  ASSERT_TRUE(claimed.ok() && claimed->has_value());
  start({"/usr/bin/orlavine"});
  (void)take_set_aside_notes();
  // The tool's answer, which must not be an error.
  const auto tool = [this](const std::string& name, const Json& arguments = Json::object()) {
    const Json reply = call_assistant_tool(name, arguments);
    EXPECT_EQ(reply["result"]["isError"], false) << reply.dump();
    return Json::parse(reply["result"]["content"][0]["text"].get<std::string>());
  };

  testing::TempDir shared;
  fs::permissions(shared.path(), fs::perms(01777));
  const fs::path data = config::data_dir(), moved = home_.path() / ".orlavine-movida";
  const fs::path theirs = shared.path() / "theirs";
  // Before the move: the library's own watch may be the first to notice.
  LogCapture log;
  ASSERT_EQ(testing::run_as_other_user([&] {
              return ::mkdir(theirs.c_str(), 0777) == 0 && ::mkdir((theirs / "notes").c_str(), 0777) == 0 &&
                             ::rename(data.c_str(), moved.c_str()) == 0 && ::symlink(theirs.c_str(), data.c_str()) == 0
                         ? 0
                         : 1;
            }),
            0);
  // Looked at anew at every call, as where the kernel reports nothing: the
  // folders listed are the held ones.
  DirWatch::set_disabled_for_tests(true);
  EXPECT_EQ(tool("list_meetings")["total_count"], 1);
  DirWatch::set_disabled_for_tests(false);
  (void)tool("create_folder", {{"title", "Nova"}});
  EXPECT_EQ(tool("get_meetings", {{"meeting_ids", {meeting.id}}})["meetings"][0]["title"], "Reunião");
  EXPECT_TRUE(fs::exists(moved / "folders.json"));
  EXPECT_EQ(std::distance(fs::directory_iterator(theirs), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::is_empty(theirs / "notes"));

  // Said by whichever look came first: the library's watch, or the calls above.
  EXPECT_TRUE(testing::eventually([&] { return events_named("library:set-aside").size() == 1; }));
  // What stands at the path is what the first look saw: their link, or
  // nothing, when it came between their rename and their link.
  const Json told = Json::parse(*commands::take_set_aside());
  const bool between = told.size() == 1 && told[0]["kind"] == "nothing";
  EXPECT_EQ(told, Json::parse(fmt::format(R"([{{"path": {}, "aside": {}, "kind": {}, "uid": null, "target": {},
                                                "moved": true}}])",
                                          Json(data.string()).dump(), Json(moved.string()).dump(),
                                          between ? "\"nothing\"" : "\"link\"",
                                          between ? "null" : Json(theirs.string()).dump())));
  std::size_t said = 0;
  for (const std::string& line : log.lines()) said += line.starts_with("[orlavine] " + data.string() + " não leva mais");
  EXPECT_EQ(said, 1u);
}

TEST_F(AppTest, AStartThatSetNothingAsideShowsNoDialog) {
  (void)take_set_aside_notes();
  start({"/usr/bin/orlavine"});
  for (const auto& call : shell_.calls()) EXPECT_FALSE(call.starts_with("message_dialog ")) << call;
}

}  // namespace
}  // namespace orlavine::app
