/*
 * Exercises the tray through fakes for the shell, the icon's host, the updater and the clock. A
 * click on a menu item calls into the app's callbacks, which change the session manager or the
 * update state, and a refresh then brings menu and tooltip in line with them. The same refresh
 * also runs from a background task once a second, so tests that count menus or refresh by hand
 * stop that task first. Results are read from the host's menu lines, the shell's calls and events,
 * and the captured log.
 */
#include "tray/tray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "context/context.h"
#include "core/i18n.h"
#include "core/log.h"
#include "platform/fake/fake_shell.h"
#include "platform/fake/fake_tray.h"
#include "support/eventually.h"

namespace orlavine::tray {
namespace {

using platform::FakeShell;
using platform::FakeTrayHost;
using platform::UpdateDescription;

// Sets the global interface language for a scope and puts the previous value back at its end, also
// when a failed assertion leaves the test early.
struct English {
  explicit English(bool on) : was(UI_ENGLISH.exchange(on)) {}
  ~English() { UI_ENGLISH = was; }
  bool was;
};

// A scripted updater: what check and install answer, and what was asked of it.
struct ScriptedUpdater final : platform::Updater {
  // Kept outside the updater and shared, because make_updater builds a new updater whenever it is
  // called; answers and counts have to outlive each one.
  struct Script {
    // An empty optional inside a good result means the check worked and found nothing newer.
    Result<std::optional<UpdateDescription>> check = std::optional<UpdateDescription>{};
    Status install = Ok();
    int checks = 0, installs = 0, restarts = 0;
    std::function<void()> restarting;  // runs as the restart begins
  };
  explicit ScriptedUpdater(std::shared_ptr<Script> s) : script(std::move(s)) {}
  Result<std::optional<UpdateDescription>> check(std::stop_token) override {
    ++script->checks;
    return script->check;
  }
  Status download_and_install(const UpdateDescription&, const platform::DownloadProgress&,
                              const std::function<void()>&, std::stop_token) override {
    // Neither callback is called; just the outcome is scripted.
    ++script->installs;
    return script->install;
  }
  // Returns to the caller, unlike a real restart, so a test can look at the state left behind.
  void restart() override {
    ++script->restarts;
    if (script->restarting) script->restarting();
  }
  std::shared_ptr<Script> script;
};

// The fake shell, whose folder opener and clipboard can fail.
class RefusingShell : public FakeShell {
 public:
  using FakeShell::FakeShell;
  // The base records the call before the failure is returned, so the attempt still shows in
  // calls().
  Status open_path(const std::string& path) override {
    (void)FakeShell::open_path(path);
    if (open_failure) return Err(*open_failure);
    return Ok();
  }
  // Here a failure returns before the base is reached, which leaves the fake clipboard as it was.
  Status write_clipboard(const std::string& text) override {
    if (clipboard_failure) return Err(*clipboard_failure);
    return FakeShell::write_clipboard(text);
  }
  std::optional<Error> open_failure, clipboard_failure;
};

class TrayTest : public ::testing::Test {
 protected:
  // Wires the app to the fixture's fakes. The callbacks behave like a small recorder: they set or
  // clear the manager's current recording, which is what the tray looks at.
  TrayTest() {
    app.shell = &shell;
    app.host = &host;
    app.sessions = manager.manager;
    app.mcp = std::make_shared<mcp::McpStatusCell>(mcp::McpStatus{true, false, "http://127.0.0.1:47823/mcp", {}, {}});
    app.clock = &clock;
    app.version = "0.2.3";
    app.data_dir = "/home/u/.orlavine";
    app.start_recording = [this]() -> Status {
      ++starts;
      // A refusal returns before the manager is touched, so a failed start leaves it idle and a
      // failed stop leaves the recording live.
      if (start_error) return Err(Error(*start_error));
      // The lock lasts for this one statement, so the tray can take it again as soon as the
      // callback returns.
      app.sessions->lock()->current = recording_record();
      return Ok();
    };
    app.stop_recording = [this]() -> Status {
      ++stops;
      if (stop_error) return Err(Error(*stop_error));
      app.sessions->lock()->current.reset();
      return Ok();
    };
    app.cancel_recording = [this]() {
      auto m = app.sessions->lock();
      // Clears the recording and reports whether there was one, in a single step under the lock.
      return std::exchange(m->current, std::nullopt).has_value();
    };
    app.make_updater = [this]() -> Result<std::unique_ptr<platform::Updater>> {
      return std::unique_ptr<platform::Updater>(std::make_unique<ScriptedUpdater>(script));
    };
    // Runs the work inside the call, so a click on the update item has finished its check or
    // install when it returns. The empty stop token never asks it to stop.
    app.spawn = [](std::string, std::function<void(std::stop_token)> body) { body({}); };
  }

  // Starts at the manual clock's present time, so the elapsed time is zero until a test advances
  // the clock.
  session::SessionRecord recording_record() {
    session::SessionRecord r;
    r.id = "2025-01-01T00-00-00";
    r.started_at = std::chrono::duration<double>(clock.wall_now().time_since_epoch()).count();
    return r;
  }

  // Creates the icon with its first menu and keeps the task that refreshes it.
  void start_tray() {
    auto task = create_tray(app);
    ASSERT_TRUE(task) << task.error().full_text();
    refresher = std::move(*task);
  }

  // For tests that refresh by hand: the background ticks would race them
  // (a tick that read the clock before an advance can write after it).
  void stop_refresher() {
    // Asked to stop first, since joining a task that still ticks would wait for it without end.
    refresher.request_stop();
    refresher.join();
  }

  RefusingShell shell{context::app_context().shell_config()};
  FakeTrayHost host;
  session::NewSessionManager manager = session::create_session_manager();
  ManualClock clock;
  std::shared_ptr<ScriptedUpdater::Script> script = std::make_shared<ScriptedUpdater::Script>();
  std::optional<std::string> start_error, stop_error;
  int starts = 0, stops = 0;
  TrayApp app;
  // Declared last and so destroyed first, before the app, clock and host that its ticks use.
  Task refresher;
};

TEST_F(TrayTest, MenusInBothLanguagesIdleAndRecording) {
  struct Case {
    bool english, recording;
    std::vector<std::string> lines;
  };
  // A line reads "id|label|on or off"; "-" is a separator and two leading spaces mark an entry of
  // the submenu. The version line has no id and is off, as it is there to be read.
  const std::vector<Case> cases = {
      {false,
       false,
       {"open|Abrir Orlavine|on", "record|Iniciar gravação|on", "-", "settings|Configurações|on", "-",
        "|Orlavine v0.2.3|off", "update|Verificar atualizações|on", "-", "|Diagnóstico|on",
        "  data-dir|Abrir pasta de dados|on", "  mcp-status|Copiar status do servidor MCP|on", "-", "quit|Sair|on"}},
      {true,
       true,
       {"open|Open Orlavine|on", "record|Stop recording|on", "cancel|Cancel recording|on", "-", "settings|Settings|on",
        "-", "|Orlavine v0.2.3|off", "update|Check for updates|on", "-", "|Diagnostics|on",
        "  data-dir|Open data folder|on", "  mcp-status|Copy MCP server status|on", "-", "quit|Quit|on"}},
  };
  for (const auto& c : cases) {
    English lang(c.english);
    auto menu = build_tray_menu(app, c.recording);
    ASSERT_TRUE(menu);
    // Counts top-level entries, read before the menu is moved below. The idle menu has 13 lines, 2
    // of them in the submenu, so 11; a recording adds the cancel item.
    EXPECT_EQ(menu->entries.size(), c.recording ? 12u : 11u);
    FakeTrayHost shown;
    ASSERT_TRUE(shown.create_icon({"main", "Orlavine", std::move(*menu), false, {}, {}}));
    EXPECT_EQ(shown.menu_lines(), c.lines);
  }
}

TEST_F(TrayTest, UpdateItemFollowsTheState) {
  struct Case {
    UpdateState state;
    std::string pt, en;
    bool enabled;
  };
  // The item is off just while a check or an install is running, when a second click could start
  // the same work twice.
  const std::vector<Case> cases = {
      {UpdateState::idle(), "Verificar atualizações", "Check for updates", true},
      {UpdateState::checking(), "Verificando atualizações...", "Checking for updates...", false},
      {UpdateState::up_to_date(), "Atualizado", "Up to date", true},
      {UpdateState::available({"0.2.4", "", "", "", ""}), "Instalar v0.2.4", "Install v0.2.4", true},
      {UpdateState::installing_version("0.2.4"), "Instalando v0.2.4...", "Installing v0.2.4...", false},
      {UpdateState::failed(), "Falha ao atualizar. Tentar de novo", "Update failed. Try again", true},
  };
  start_tray();
  for (const auto& c : cases) {
    for (bool english : {false, true}) {
      English lang(english);
      set_update_state(app, c.state);
      const auto lines = host.menu_lines();
      EXPECT_EQ(lines[6], fmt::format("update|{}|{}", english ? c.en : c.pt, c.enabled ? "on" : "off"));
    }
  }
}

TEST_F(TrayTest, StateStoredBeforeAnyMenuShowsInTheFirstBuild) {
  // No icon exists yet, so the state can only be remembered; the first menu has to be built from
  // it.
  set_update_state(app, UpdateState::checking());
  start_tray();
  EXPECT_EQ(host.menu_lines()[6], "update|Verificando atualizações...|off");
}

TEST(ElapsedText, MinutesUnderAnHourThenHours) {
  // Fractions are cut, not rounded: 59.9 gives 00:59. Hours are not folded into days: 90061 = 25 *
  // 3600 + 60 + 1 gives 25:01:01. A negative time counts as zero.
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "00:00"},         {59.9, "00:59"},       {60, "01:00"},       {3599, "59:59"},
      {3600, "1:00:00"},    {36000, "10:00:00"},   {90061, "25:01:01"}, {-5, "00:00"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(elapsed_text(seconds), text) << seconds;
}

TEST_F(TrayTest, RefreshFollowsTheRecordingState) {
  start_tray();
  stop_refresher();
  // Taken after the refresher has stopped, so the count can change just through the calls below.
  const int built = host.menus_set();
  refresh_tray(app);  // nothing records: nothing changes
  EXPECT_EQ(host.menus_set(), built);

  app.sessions->lock()->current = recording_record();
  clock.advance(std::chrono::seconds(65));
  refresh_tray(app);
  // A change of state replaces the menu once, because the cancel item has to appear.
  EXPECT_EQ(host.menus_set(), built + 1);
  EXPECT_EQ(host.tooltip(), "Orlavine - gravando 01:05");
  EXPECT_EQ(host.menu_lines()[1], "record|Parar gravação (01:05)|on");
  EXPECT_EQ(host.menu_lines()[2], "cancel|Cancelar gravação|on");

  clock.advance(std::chrono::seconds(1));
  refresh_tray(app);  // same state: only the time
  // The clock text is written into the existing menu. Replacing the menu each second would show up
  // here as a higher count.
  EXPECT_EQ(host.menus_set(), built + 1);
  EXPECT_EQ(host.tooltip(), "Orlavine - gravando 01:06");

  app.sessions->lock()->current.reset();
  refresh_tray(app);
  EXPECT_EQ(host.menus_set(), built + 2);
  EXPECT_EQ(host.tooltip(), "Orlavine");
  EXPECT_EQ(host.menu_lines()[1], "record|Iniciar gravação|on");
  // Back to 13 lines: the cancel item is gone again.
  EXPECT_EQ(host.menu_lines().size(), 13u);
}

TEST_F(TrayTest, AFailedMenuBuildIsTriedAgainAtTheNextTick) {
  start_tray();
  stop_refresher();
  app.sessions->lock()->current = recording_record();
  LogCapture log;
  // Makes the next menu item impossible to create, so the build of the recording menu fails at its
  // start.
  host.fail_creation_after(0);
  refresh_tray(app);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[tray] menu: menu item could not be created"});
  EXPECT_EQ(host.menu_lines()[1], "record|Parar gravação (00:00)|on");  // the old menu's item still shows the time
  EXPECT_EQ(host.menu_lines()[2], "-");
  host.stop_failing();
  // The manager hasn't changed since the failed try. The refresh works because that failure was
  // not remembered as the state on show; otherwise nothing would look new and the cancel item
  // would stay missing.
  refresh_tray(app);
  EXPECT_EQ(host.menu_lines()[2], "cancel|Cancelar gravação|on");
}

TEST_F(TrayTest, WithoutTheIconRefreshChangesNothing) {
  // start_tray is not called, so there is no icon to refresh.
  app.sessions->lock()->current = recording_record();
  refresh_tray(app);
  // The remembered state stays idle although a recording is live, since no menu shows it.
  EXPECT_FALSE(*app.state.recording.lock_even_if_poisoned());
}

TEST_F(TrayTest, RefreshTicksOnAFixedScheduleAndCatchesUp) {
  start_tray();
  app.sessions->lock()->current = recording_record();
  // The first tick may have come before the recording: the next one sees it.
  clock.advance(std::chrono::seconds(1));
  // 14 lines is the recording menu. The refresh happens on another thread, so the test polls for
  // it.
  ASSERT_TRUE(testing::eventually([&] { return host.menu_lines().size() == 14; }));
  // Ticks missed while time jumped run back to back up to the last one.
  clock.advance(std::chrono::seconds(5));
  // The record started when the clock stood still at the beginning, so 1 s + 5 s gives 00:06.
  ASSERT_TRUE(testing::eventually([&] { return host.tooltip() == "Orlavine - gravando 00:06"; }));
}

TEST_F(TrayTest, RecordStartsOrStopsByTheManagerNotTheLabel) {
  start_tray();
  // Started from the window: the menu still reads "start", the click stops it.
  app.sessions->lock()->current = recording_record();
  // The choice between start and stop is made from the manager at the time of the click. Going by
  // the label would try to start a second recording here.
  host.click_item("record");
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(starts, 0);
  // The first click emptied the manager, so the same item now starts one.
  host.click_item("record");
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(host.menu_lines()[2], "cancel|Cancelar gravação|on");  // refreshed at once
}

TEST_F(TrayTest, ARefusedStartIsShownAndTheTrayStaysIdle) {
  start_tray();
  start_error = "Nada para gravar: ative capture_mic e/ou capture_system nas Configurações.";
  host.click_item("record");
  // This message is already written for the user and goes to the dialog unchanged.
  EXPECT_EQ(shell.calls().back(),
            "message_dialog Orlavine: Nada para gravar: ative capture_mic e/ou capture_system nas Configurações.");
  EXPECT_EQ(host.menu_lines()[1], "record|Iniciar gravação|on");
}

// The folder opener's and the clipboard's own words (GLib's, in the system's
// language, or none the user can act on) go to the log; the dialog says what
// failed and what to do, in the interface's language.
TEST_F(TrayTest, AFolderOrClipboardTheSystemRefusedIsSaidInTheUsersLanguage) {
  start_tray();
  shell.open_failure = Error("Nenhum aplicativo está registrado como manipulador deste arquivo");
  shell.clipboard_failure = Error("área de transferência indisponível");
  struct Case {
    bool english;
    const char* item;
    std::string dialog, logged;
  } cases[] = {
      {false, "data-dir",
       "Não foi possível abrir a pasta de dados (/home/u/.orlavine). Abra-a pelo gerenciador de arquivos.",
       "Nenhum aplicativo está registrado como manipulador deste arquivo"},
      {true, "data-dir", "Could not open the data folder (/home/u/.orlavine). Open it from the file manager.",
       "Nenhum aplicativo está registrado como manipulador deste arquivo"},
      {false, "mcp-status",
       "Não foi possível copiar o status do servidor MCP: a área de transferência não está disponível. Tente de "
       "novo.",
       "área de transferência indisponível"},
      {true, "mcp-status", "Could not copy the MCP server status: the clipboard is not available. Try again.",
       "área de transferência indisponível"},
  };
  for (const auto& c : cases) {
    English english(c.english);
    // Opened anew for each case, so the log holds the lines of this click alone.
    LogCapture log;
    host.click_item(c.item);
    // The path in the text is the app's data_dir, so the user can find the folder without the
    // tray's help.
    EXPECT_EQ(shell.calls().back(), "message_dialog Orlavine: " + c.dialog);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[tray] erro mostrado ao usuário: " + c.logged});
  }
}

TEST_F(TrayTest, CancelAfterTheRecordingEndedShowsNothing) {
  start_tray();
  const auto before = shell.calls().size();
  // The recording may end while the menu is open. cancel_recording then returns false, which is no
  // error and opens no dialog.
  host.click_item("cancel");
  EXPECT_EQ(shell.calls().size(), before);
}

TEST_F(TrayTest, McpStatusTexts) {
  struct Case {
    mcp::McpStatus status;
    bool english;
    std::string text;
  };
  // The order of the cases shows what wins. A server that is off is reported as off even with an
  // error stored ("boom"). Next comes an error, worded as a port conflict when the last field
  // holds a port. Without an error the second field decides between running and still starting.
  const std::vector<Case> cases = {
      {{false, false, "u", "boom", {}}, false, "Servidor MCP desativado"},
      {{false, false, "u", "boom", {}}, true, "MCP server disabled"},
      {{true, false, "u", "porta ocupada", {}}, false, "Servidor MCP com erro: porta ocupada"},
      {{true, true, "http://127.0.0.1:1/mcp", {}, {}}, false, "Servidor MCP ativo em http://127.0.0.1:1/mcp"},
      {{true, false, "http://127.0.0.1:1/mcp", {}, {}}, true, "MCP server starting at http://127.0.0.1:1/mcp"},
      // The port given to the assistants is another program's: not running, and why.
      {{true, false, "http://127.0.0.1:47823/mcp", "não consegui abrir 127.0.0.1:47823: Address already in use", 47823},
       false,
       "Servidor MCP não está rodando: a porta 47823 já está em uso por outro programa (não consegui abrir "
       "127.0.0.1:47823: Address already in use)"},
      {{true, false, "http://127.0.0.1:47823/mcp", "não consegui abrir 127.0.0.1:47823: Address already in use", 47823},
       true,
       "MCP server not running: port 47823 is already in use by another program (não consegui abrir "
       "127.0.0.1:47823: Address already in use)"},
  };
  start_tray();
  for (const auto& c : cases) {
    English lang(c.english);
    *app.mcp->lock_even_if_poisoned() = c.status;
    // The status is read at the click, so what was stored after the tray was built is what gets
    // copied.
    host.click_item("mcp-status");
    EXPECT_EQ(shell.clipboard(), c.text);
  }
}

TEST_F(TrayTest, SettingsShowsTheWindowThenAsksForTheSettings) {
  start_tray();
  host.click_item("settings");
  const auto calls = shell.calls();
  const auto show = std::find(calls.begin(), calls.end(), "show main");
  // Guards the search: without a shown window the event would reach a page the user can't see.
  ASSERT_NE(show, calls.end());
  ASSERT_FALSE(shell.events().empty());
  EXPECT_EQ(shell.events().back().event, "tray:open-settings");
  host.click_item("data-dir");
  EXPECT_EQ(shell.calls().back(), "open_path /home/u/.orlavine");
}

TEST_F(TrayTest, OnlyTheLeftReleaseShowsTheWindow) {
  start_tray();
  for (auto click : {platform::TrayClick::LeftDown, platform::TrayClick::Right, platform::TrayClick::Double}) {
    host.click_icon(click);
  }
  const auto calls = shell.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "show main"), 0);
  // One physical click gives both a press and a release. Acting on the release alone shows the
  // window once, and focusing it is the last step.
  host.click_icon(platform::TrayClick::LeftUp);
  EXPECT_EQ(shell.calls().back(), "set_focus main");
}

TEST_F(TrayTest, QuitStopsALiveRecordingSavesAndExits) {
  start_tray();
  app.sessions->lock()->current = recording_record();
  // A stop that fails must not hold up quitting: it is logged without a dialog, and the exit goes
  // on.
  stop_error = "falhou";
  LogCapture log;
  host.click_item("quit");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[tray] parar gravação ao sair: falhou"});
  const auto calls = shell.calls();
  // Keeps the index below from running off the front of a short list.
  ASSERT_GE(calls.size(), 2u);
  // The window state is saved late, just one call before the end.
  EXPECT_EQ(calls[calls.size() - 2], "save_window_state");
  EXPECT_EQ(shell.exit_code(), 0);
}

// The write's failure is said as the window says it: a full disk in a
// sentence of the user's language, what no sentence fits as it is.
TEST_F(TrayTest, ARecordingStoppedByAFailedWriteIsToldNamingTheChannelAsTheRecordingViewDoes) {
  start_tray();
  constexpr const char* kFull = "No space left on device (os error 28)";
  struct Case {
    bool english;
    const char* channel;
    const char* error;
    const char* text;
  } cases[] = {
      {false, "voce", kFull,
       "A gravação parou: não foi possível gravar Seu microfone (O disco está cheio. Libere espaço e tente de novo.). "
       "O que foi gravado até aqui foi mantido."},
      {false, "outros", kFull,
       "A gravação parou: não foi possível gravar Áudio da chamada (O disco está cheio. Libere espaço e tente de "
       "novo.). O que foi gravado até aqui foi mantido."},
      {true, "voce", kFull,
       "The recording stopped: Your microphone could not be recorded (The disk is full. Free up some space and try "
       "again.). What was recorded so far was kept."},
      {true, "outros", kFull,
       "The recording stopped: Call audio could not be recorded (The disk is full. Free up some space and try "
       "again.). What was recorded so far was kept."},
      {true, "voce", "Bad file descriptor (os error 9)",
       "The recording stopped: Your microphone could not be recorded (Bad file descriptor (os error 9)). What was "
       "recorded so far was kept."},
  };
  for (const auto& c : cases) {
    English english(c.english);
    app.sessions->lock()->current = recording_record();
    // Puts the recording menu up first, so that the idle menu checked below must come from
    // tell_recording_fault.
    refresh_tray(app);
    // The stop has happened by the time the tray is told.
    app.sessions->lock()->current.reset();
    tell_recording_fault(app, c.channel, c.error);
    const auto calls = shell.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), std::string("message_dialog Orlavine: ") + c.text);
    // The menu offers a new recording at once.
    EXPECT_EQ(host.menu_lines()[1], c.english ? "record|Start recording|on" : "record|Iniciar gravação|on");
  }
}

// A start or stop the system refused is said in the user's language; the log
// keeps the system's own words.
TEST_F(TrayTest, AStartOrStopTheSystemRefusedIsSaidInTheUsersLanguageAndLoggedWhole) {
  start_tray();
  stop_refresher();
  // The part before the colon says which step failed. It stays in the log and is left out of the
  // dialog.
  constexpr const char* kFull = "criar a pasta da gravação: No space left on device (os error 28)";
  struct Case {
    bool english, recording;
    std::string dialog;
  } cases[] = {
      {false, false, "O disco está cheio. Libere espaço e tente de novo."},
      {true, false, "The disk is full. Free up some space and try again."},
      {true, true, "The disk is full. Free up some space and try again."},
  };
  start_error = kFull;
  stop_error = kFull;
  for (const auto& c : cases) {
    English english(c.english);
    // Decides what the click does: with a recording in the manager it tries to stop, otherwise to
    // start.
    if (c.recording) app.sessions->lock()->current = recording_record();
    LogCapture log;
    host.click_item("record");
    EXPECT_EQ(shell.calls().back(), "message_dialog Orlavine: " + c.dialog);
    EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("[tray] erro mostrado ao usuário: ") + kFull});
    // A refused stop leaves the recording in place, so it is cleared by hand for the next case.
    app.sessions->lock()->current.reset();
  }
}

// Forces the order of events that would go wrong without a lock around a whole refresh: a tick
// reads "recording", the recording stops and the idle menu is set, and then the tick sets its
// outdated menu last.
TEST_F(TrayTest, ATickThatReadARecordingDoesNotPutItsMenuOverTheStopsMenu) {
  start_tray();
  stop_refresher();
  app.sessions->lock()->current = recording_record();
  // The tick reads the recording, then is held while its menu is built.
  std::promise<void> tick_building, release_tick;
  std::shared_future<void> released = release_tick.get_future().share();
  // Shared and captured by value, because the hook stays with the host, which outlives this
  // function's locals.
  const auto tick_thread = std::make_shared<std::atomic<std::thread::id>>();
  host.on_creation([&, tick_thread, released, told = std::make_shared<std::atomic<bool>>(false)] {
    // Holds just the first item created on the tick's thread. Other threads pass through, and so
    // do the tick's later items, for which a second set_value would throw.
    if (std::this_thread::get_id() != tick_thread->load() || told->exchange(true)) return;
    tick_building.set_value();
    released.wait();
  });
  std::thread tick([&] {
    // Stored before the refresh begins, or the hook would not recognise the thread and nothing
    // would be held.
    tick_thread->store(std::this_thread::get_id());
    refresh_tray(app);
  });
  // From here on the tick has read the recording and stands in the middle of its build.
  tick_building.get_future().wait();
  // Meanwhile the recording stops on a failed write and the tray is told.
  app.sessions->lock()->current.reset();
  // Needs a thread of its own: called here directly, it would wait for the tick that this thread
  // has yet to release.
  auto fault = std::async(std::launch::async, [&] { tell_recording_fault(app, "voce", "disk full"); });
  // The fault's refresh waits for the tick; give it the time to run past it if it could.
  (void)fault.wait_for(std::chrono::milliseconds(300));
  release_tick.set_value();
  tick.join();
  fault.get();
  // The fault's refresh ran after the tick's and so has the last word.
  EXPECT_EQ(host.menu_lines()[1], "record|Iniciar gravação|on");
}

TEST_F(TrayTest, QuitWaitsForTheStoppedMeetingsTranscriptionForAWhile) {
  start_tray();
  stop_refresher();
  for (bool finishes : {true, false}) {
    SCOPED_TRACE(finishes ? "transcribed in time" : "transcription too slow");
    app.sessions->lock()->current = recording_record();
    // Replaces the fixture's stop with one that hands the meeting over to transcription. The id
    // goes in before the recording is cleared, both under one lock, so no reader finds the meeting
    // in neither place.
    app.stop_recording = [this]() -> Status {
      auto m = app.sessions->lock();
      m->transcribing.insert(m->current->id);
      m->current.reset();
      return Ok();
    };
    LogCapture log;
    const auto saves = [this]() {
      const auto calls = shell.calls();
      return std::count(calls.begin(), calls.end(), "save_window_state");
    };
    // The shell's list of calls runs on through both rounds, so the checks compare against this
    // count.
    const auto saved_before = saves();
    // wind_down sleeps on the manual clock, so it needs its own thread while this one moves the
    // time.
    std::thread quitting([this] { wind_down(app); });
    // The window state waits for the transcription: still unsaved after a while of looking.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    // Half the allowed wait: the transcription is still listed, so it must go back to sleep and
    // not save yet.
    clock.advance(TRANSCRIPTION_WAIT_AT_QUIT / 2);
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    EXPECT_EQ(saves(), saved_before);
    if (finishes) {
      app.sessions->lock()->transcribing.clear();
      // One poll interval is enough for it to notice the empty set.
      clock.advance(TRANSCRIPTION_POLL_AT_QUIT);
    } else {
      // Half the wait has passed already, so a full one more is sure to go beyond the limit.
      clock.advance(TRANSCRIPTION_WAIT_AT_QUIT);
    }
    quitting.join();
    EXPECT_EQ(saves(), saved_before + 1);
    // The note about leaving early belongs to the slow case alone.
    EXPECT_EQ(log.contains("[tray] saindo antes do fim da transcrição; a próxima abertura a retoma"), !finishes);
    app.sessions->lock()->transcribing.clear();
  }
}

// Edits the page has not stored (a save that failed on a full disk) hold the
// end of the process a while: the page is asked to save them at once, again
// while the wait lasts, and the window state is saved after.
TEST_F(TrayTest, QuitAsksThePageToSaveItsEditsAndWaitsForThemForAWhile) {
  start_tray();
  stop_refresher();
  for (bool saved : {true, false}) {
    SCOPED_TRACE(saved ? "saved in time" : "never saved");
    // Atomic, because the quitting thread reads it while this one writes it.
    std::atomic<bool> unsaved{true};
    // Refers to a variable of this round, so the callback is replaced before wind_down runs again,
    // by the next round or after the loop.
    app.unsaved_edits = [&unsaved]() { return unsaved.load(); };
    LogCapture log;
    const auto count = [this](std::string_view what) {
      const auto calls = shell.calls();
      return std::count(calls.begin(), calls.end(), what);
    };
    const auto asked = [this]() {
      const auto events = shell.events();
      // Counts the requests addressed to the main window.
      return std::count_if(events.begin(), events.end(),
                           [](const auto& e) { return e.event == "app:save-edits" && e.target == "main"; });
    };
    const auto saves_before = count("save_window_state");
    const auto asked_before = asked();
    const auto start = clock.now();
    std::thread quitting([this] { wind_down(app); });
    // Waits for the exact end of the first sleep. Reaching it means that the first request has
    // already been sent.
    ASSERT_TRUE(orlavine::testing::eventually([&] { return clock.sleeps_until(start + EDITS_POLL_AT_QUIT); }));
    EXPECT_EQ(asked(), asked_before + 1);
    // Asked again once a second has passed, and the window state still waits.
    clock.advance(std::chrono::seconds(1));
    // Looks for the new sleep by its end time. Counting sleepers could be met by the old sleep,
    // whose thread may not have woken yet.
    ASSERT_TRUE(orlavine::testing::eventually(
        [&] { return clock.sleeps_until(start + std::chrono::seconds(1) + EDITS_POLL_AT_QUIT); }));
    EXPECT_EQ(asked(), asked_before + 2);
    EXPECT_EQ(count("save_window_state"), saves_before);
    if (saved) {
      unsaved = false;
      clock.advance(EDITS_POLL_AT_QUIT);
    } else {
      // Goes past the limit while the edits are still unsaved: quitting gives up on them, saves
      // the window state and logs that they were left.
      clock.advance(EDITS_WAIT_AT_QUIT);
    }
    quitting.join();
    EXPECT_EQ(count("save_window_state"), saves_before + 1);
    EXPECT_EQ(log.contains("[tray] saindo com edições que não puderam ser salvas"), !saved);
  }
  // Nothing unsaved: nothing asked, no wait.
  app.unsaved_edits = []() { return false; };
  const auto events_before = shell.events().size();
  // Called on this thread on purpose: nobody would advance the clock, so a wait here would never
  // end.
  wind_down(app);
  EXPECT_EQ(shell.events().size(), events_before);
}

TEST_F(TrayTest, UpdateClicksFollowTheState) {
  start_tray();
  // Up to date, then a newer version, installed on the next click.
  host.click_item("update");
  EXPECT_EQ(host.menu_lines()[6], "update|Atualizado|on");
  script->check = std::optional<UpdateDescription>{{"0.2.4", "", "", "https://x/p", "sig"}};
  // "Up to date" is no final state; the next click checks again.
  host.click_item("update");
  EXPECT_EQ(host.menu_lines()[6], "update|Instalar v0.2.4|on");
  // Finding a version does not install it; that takes a click of its own.
  EXPECT_EQ(script->installs, 0);
  host.click_item("update");
  EXPECT_EQ(script->installs, 1);
  EXPECT_EQ(script->restarts, 1);
  // The fake restart returns, so the item stays at "installing" and remains off.
  EXPECT_EQ(host.menu_lines()[6], "update|Instalando v0.2.4...|off");
}

TEST_F(TrayTest, AnInstalledUpdateStopsAndKeepsTheRecordingBeforeTheRestart) {
  start_tray();
  script->check = std::optional<UpdateDescription>{{"0.2.4", "", "", "https://x/p", "sig"}};
  host.click_item("update");
  // The recording begins between the check and the install, so the install has to look at the
  // manager itself.
  app.sessions->lock()->current = recording_record();
  // Starts as true, so the check below fails as well if the restart callback never runs.
  bool recording_at_restart = true;
  std::vector<std::string> shell_calls;
  // Takes its picture at the moment of the restart. Looking afterwards could not tell whether the
  // stop and the save came before it or after.
  script->restarting = [&] {
    recording_at_restart = app.sessions->lock()->current.has_value();
    shell_calls = shell.calls();
  };
  host.click_item("update");
  ASSERT_EQ(script->restarts, 1);
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(recording_at_restart);
  EXPECT_NE(std::find(shell_calls.begin(), shell_calls.end(), "save_window_state"), shell_calls.end());
}

TEST_F(TrayTest, AFailedInstallIsFollowedByACheckNeverAReinstall) {
  start_tray();
  script->check = std::optional<UpdateDescription>{{"0.2.4", "", "", "https://x/p", "sig"}};
  host.click_item("update");
  // The check still offers 0.2.4, so an install could be repeated; the script makes the first one
  // fail.
  script->install = Err(Error("signature mismatch"));
  LogCapture log;
  host.click_item("update");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[tray] instalar atualização: signature mismatch"});
  EXPECT_EQ(host.menu_lines()[6], "update|Falha ao atualizar. Tentar de novo|on");
  script->check = Err(Error("offline"));
  // From the failed state a click goes back to checking. Installs therefore stay at 1 and checks
  // reach 2, although this check fails too.
  host.click_item("update");
  EXPECT_EQ(script->installs, 1);
  EXPECT_EQ(script->checks, 2);
  EXPECT_EQ(log.lines().back(), "[tray] verificar atualização: offline");
}

TEST_F(TrayTest, AClickWhileCheckingDoesNothing) {
  start_tray();
  // Work runs inside the click in these tests, so the busy states never last and have to be set by
  // hand.
  set_update_state(app, UpdateState::checking());
  host.click_item("update");
  EXPECT_EQ(script->checks, 0);
  set_update_state(app, UpdateState::installing_version("0.2.4"));
  host.click_item("update");
  // Neither count can be negative, so a sum of zero means that neither a check nor an install ran.
  EXPECT_EQ(script->checks + script->installs, 0);
}

}  // namespace
}  // namespace orlavine::tray
