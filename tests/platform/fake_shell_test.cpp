/*
 * Drives a fake shell through the two routes a page has into it: named commands, which an
 * installed handler answers, and page operations such as window moves, events and dialogs. Either
 * way the test waits for a reply whose value holds the result on success or the error text on
 * failure. The tests then read back what the shell kept, such as window state, emitted events and
 * recorded calls. Handlers, monitors and dialog answers have to be set before the call that
 * depends on them.
 */
#include "platform/fake/fake_shell.h"

#include <gtest/gtest.h>

#include <thread>

#include "context/context.h"

namespace orlavine::platform {
namespace {

// GoogleTest builds a new fixture for each test, so window changes and installed handlers do not
// carry over from one test to the next.
class FakeShellTest : public ::testing::Test {
 protected:
  FakeShell shell_{context::app_context().shell_config()};

  // Waits for the reply, so shell state can be checked right after the call. The defaults make the
  // caller the main window on the app's own origin; tests pass only what differs.
  FakeReply op(const std::string& name, Json args = Json::object(), const std::string& window = "main",
               const std::string& origin = std::string(kFakeAppOrigin)) {
    return shell_.page_op(name, std::move(args), window, origin).get();
  }
};

TEST_F(FakeShellTest, CommandCallsReachTheHandlerWithWindowAndOrigin) {
  CommandCall seen;
  shell_.set_command_handler([&](const CommandCall& call, Reply& reply) {
    // Returning false leaves the command unclaimed, and the shell then answers that it was not
    // found. Returning true means the handler has taken charge of the reply.
    if (call.name != "echo") return false;
    seen = call;
    reply.ok(call.args);
    return true;
  });
  auto r = shell_.invoke("echo", Json{{"x", 1}}, "widget").get();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, (Json{{"x", 1}}));
  EXPECT_EQ(seen.window, "widget");
  EXPECT_EQ(seen.origin, kFakeAppOrigin);

  // A missing argument object arrives as an empty one.
  EXPECT_EQ(shell_.invoke("echo", nullptr).get().value, Json::object());
}

TEST_F(FakeShellTest, UnknownCommandsAndForeignPagesAreRejected) {
  bool ran = false;
  shell_.set_command_handler([&](const CommandCall& call, Reply& reply) {
    if (call.name != "status") return false;
    ran = true;
    reply.ok(nullptr);
    return true;
  });
  // Names reach the handler unaltered: if the shell trimmed or lowercased them, the first two
  // would match "status" and set ran.
  for (const char* name : {"Status", "status ", "nope"}) {
    auto r = shell_.invoke(name).get();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "Command " + std::string(name) + " not found");
  }
  // The command exists this time, so the refusal comes from the origin, and ran staying false
  // shows the handler was not reached.
  auto foreign = shell_.invoke("status", Json::object(), "main", "https://example.com").get();
  EXPECT_FALSE(foreign.ok);
  EXPECT_FALSE(ran);
}

TEST_F(FakeShellTest, AsyncCommandsReplyOnceFromTheirTask) {
  std::vector<std::thread> tasks;
  shell_.set_command_handler([&](const CommandCall&, Reply& reply) {
    // The reply is moved into the thread because it must outlive the handler call. Returning true
    // here only claims the command; the answer may come later.
    tasks.emplace_back([r = std::move(reply)]() mutable { r.ok("done"); });
    return true;
  });
  auto a = shell_.invoke("status");
  auto b = shell_.invoke("status");
  EXPECT_EQ(a.get().value, "done");
  EXPECT_EQ(b.get().value, "done");
  // Joining is required even though both replies have arrived: destroying a std::thread that is
  // still joinable terminates the program.
  for (auto& t : tasks) t.join();
}

TEST_F(FakeShellTest, WindowOperationsActOnTheCallerOrTheNamedWindow) {
  EXPECT_TRUE(op("window.show").ok);
  EXPECT_TRUE(shell_.window("main")->visible);
  // The label argument takes precedence over the caller: widget makes the call, callprompt is
  // shown and widget stays hidden.
  EXPECT_TRUE(op("window.show", Json{{"label", "callprompt"}}, "widget").ok);
  EXPECT_TRUE(shell_.window("callprompt")->visible);
  EXPECT_FALSE(shell_.window("widget")->visible);

  EXPECT_EQ(op("window.isMaximized").value, false);
  EXPECT_TRUE(op("window.toggleMaximize").ok);
  EXPECT_EQ(op("window.isMaximized").value, true);

  // Empty braces make a null Json, not an empty object, so this also covers a call without
  // arguments.
  EXPECT_EQ(op("window.outerSize", {}, "widget").value, (Json{{"width", 164}, {"height", 68}}));
  EXPECT_TRUE(op("window.setPosition", Json{{"x", 40}, {"y", 30}}, "callprompt").ok);
  EXPECT_EQ(op("window.outerPosition", {}, "callprompt").value, (Json{{"x", 40}, {"y", 30}}));
  EXPECT_EQ(op("app.getVersion").value, "0.2.3");

  auto missing = op("window.show", Json{{"label", "nowhere"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "window nowhere not found");
}

TEST_F(FakeShellTest, MonitorsComeInThePageForm) {
  shell_.set_monitors({Monitor{"A", {0, 0}, {2560, 1440}, 2.0}, Monitor{std::nullopt, {2560, 0}, {1920, 1080}, 1.0}});
  EXPECT_EQ(op("window.primaryMonitor").value,
            (Json{{"name", "A"},
                  {"position", {{"x", 0}, {"y", 0}}},
                  {"size", {{"width", 2560}, {"height", 1440}}},
                  {"scaleFactor", 2.0}}));
  // The second monitor spans x from 2560 up to 4480, so 3000 falls on it; its absent name becomes
  // null.
  EXPECT_EQ(op("window.monitorFromPoint", Json{{"x", 3000}, {"y", 10}}).value["name"], nullptr);
  // A point left of both monitors yields null instead of the nearest monitor.
  EXPECT_EQ(op("window.monitorFromPoint", Json{{"x", -5}, {"y", 10}}).value, nullptr);
  // Logical positions are scaled by the monitor they land on.
  EXPECT_TRUE(op("window.setPosition", Json{{"x", 100}, {"y", 50}}).ok);
  // Monitor A has scale 2.0, so logical (100, 50) is reported as physical (200, 100).
  EXPECT_EQ(op("window.outerPosition").value, (Json{{"x", 200}, {"y", 100}}));
}

TEST_F(FakeShellTest, AWindowReadsAnotherWindowsGeometryAndMovesItselfInEitherUnit) {
  shell_.set_monitors({Monitor{"A", {0, 0}, {1920, 1080}, 1.0}, Monitor{"B", {1920, 0}, {2560, 1440}, 2.0}});
  ASSERT_TRUE(op("window.setPosition", Json{{"x", 2200}, {"y", 100}, {"unit", "physical"}}, "main").ok);
  // The widget asks where the main window is; without a label it gets its own geometry.
  EXPECT_EQ(op("window.outerPosition", Json{{"label", "main"}}, "widget").value, (Json{{"x", 2200}, {"y", 100}}));
  EXPECT_EQ(op("window.outerSize", Json{{"label", "main"}}, "widget").value, (Json{{"width", 1100}, {"height", 720}}));
  EXPECT_EQ(op("window.outerSize", {}, "widget").value, (Json{{"width", 164}, {"height", 68}}));
  EXPECT_EQ(op("window.outerPosition", Json{{"label", "nowhere"}}, "widget").value, "window nowhere not found");

  // Physical pixels land as given, whatever the monitor's scale; a label never moves another window.
  ASSERT_TRUE(op("window.setPosition", Json{{"x", 3018.4}, {"y", 24}, {"unit", "physical"}, {"label", "main"}}, "widget").ok);
  // The fraction of 3018.4 is dropped to give whole pixels. This point lies on monitor B, where
  // scaling by 2.0 would have given about 6037.
  EXPECT_EQ(shell_.window("widget")->position, (Position{3018, 24}));
  EXPECT_EQ(shell_.window("main")->position, (Position{2200, 100}));

  auto bad = op("window.setPosition", Json{{"x", 1}, {"y", 1}, {"unit", "inches"}}, "widget");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, "window.setPosition unit must be logical or physical");
}

TEST_F(FakeShellTest, PageOperationsFollowTheGrant) {
  // Each row is refused for one reason: a foreign origin, a window outside the grant, an operation
  // the shell does not know, or a loopback origin that is not the app's.
  struct Case {
    const char* name;
    const char* window;
    const char* origin;
    const char* error;
  };
  const Case table[] = {
      {"window.show", "main", "https://example.com", "shell operation window.show not allowed"},
      {"window.show", "devtools", kFakeAppOrigin.data(), "shell operation window.show not allowed"},
      {"clipboard.writeText", "main", kFakeAppOrigin.data(), "unknown shell operation clipboard.writeText"},
      {"app.getVersion", "main", "http://127.0.0.1:1", "shell operation app.getVersion not allowed"},
  };
  for (const auto& c : table) {
    auto r = op(c.name, Json::object(), c.window, c.origin);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.value, c.error) << c.name;
  }
  // Refused operations must not show up in the call record either.
  EXPECT_TRUE(shell_.calls().empty());
}

TEST_F(FakeShellTest, PagesEmitToAllOrOneButNotShellEvents) {
  EXPECT_TRUE(op("event.emit", Json{{"event", "ui:ping"}, {"payload", {1, 2}}}).ok);
  EXPECT_TRUE(op("event.emitTo", Json{{"label", "widget"}, {"event", "ui:ping"}}).ok);
  EXPECT_FALSE(op("event.emitTo", Json{{"label", "nowhere"}, {"event", "ui:ping"}}).ok);
  // Names with the shell's own prefix are refused, so a page cannot imitate a shell event.
  EXPECT_FALSE(op("event.emit", Json{{"event", "orlavine://resized"}}).ok);
  EXPECT_FALSE(op("event.emit", Json{{"event", ""}}).ok);

  auto events = shell_.events();
  // Only the two accepted emits are recorded; the three refused ones add nothing. ASSERT stops the
  // test here because the lines below index into the list.
  ASSERT_EQ(events.size(), 2u);
  // An event without a target went to all windows.
  EXPECT_FALSE(events[0].target);
  EXPECT_EQ(events[0].payload, (Json{1, 2}));
  EXPECT_EQ(events[1].target, "widget");
  // An omitted payload is recorded as null.
  EXPECT_EQ(events[1].payload, nullptr);
}

TEST_F(FakeShellTest, SaveDialogAndUpdaterAnswers) {
  shell_.set_save_dialog_answer("/tmp/x.orla");
  EXPECT_EQ(op("dialog.save", Json{{"defaultPath", "x.orla"}}).value, "/tmp/x.orla");
  // With no path set as the answer, the page receives null.
  shell_.set_save_dialog_answer(std::nullopt);
  EXPECT_EQ(op("dialog.save").value, nullptr);
  EXPECT_FALSE(op("dialog.save", Json{{"filters", {1}}}).ok);

  EXPECT_EQ(op("updater.check").value, nullptr);
  shell_.set_page_op_extension([](const CommandCall& call, Reply& reply) {
    // The extension claims only the check, so downloadAndInstall still fails below.
    if (call.name != "updater.check") return false;
    reply.ok(Json{{"version", "9.9.9"}});
    return true;
  });
  EXPECT_EQ(op("updater.check").value, (Json{{"version", "9.9.9"}}));
  EXPECT_FALSE(op("updater.downloadAndInstall").ok);

  EXPECT_TRUE(op("process.relaunch").ok);
  EXPECT_TRUE(shell_.restarted());
}

TEST_F(FakeShellTest, ClosingGoesThroughTheWindowEventHandler) {
  // Returning true keeps the window from being closed, and the handler hides it instead. For other
  // windows it returns false and the close goes ahead, which is why widget is gone at the end
  // while main still exists.
  shell_.on_window_event([this](const std::string& label, const WindowEvent& e) {
    if (label != "main" || e.kind != WindowEventKind::CloseRequested) return false;
    (void)shell_.hide(label);
    return true;
  });
  (void)shell_.show("main");
  EXPECT_TRUE(op("window.close").ok);
  // Must be an ASSERT, since the next line dereferences the lookup.
  ASSERT_TRUE(shell_.window("main"));
  EXPECT_FALSE(shell_.window("main")->visible);

  EXPECT_TRUE(op("window.close", Json{{"label", "widget"}}).ok);
  EXPECT_FALSE(shell_.window("widget"));
}

TEST_F(FakeShellTest, RunCallsTheReadyHookAndPostedTasks) {
  int order = 0, ready_at = 0, posted_at = 0;
  shell_.on_ready([&] {
    ready_at = ++order;
    // Posted from inside the hook, the task runs only after the hook has finished, yet before run
    // returns, hence the order 1 then 2.
    shell_.post([&] { posted_at = ++order; });
  });
  EXPECT_EQ(shell_.run({"orlavine"}), 0);
  EXPECT_EQ(ready_at, 1);
  EXPECT_EQ(posted_at, 2);
}

}  // namespace
}  // namespace orlavine::platform
