// The GTK shell on a real (virtual) display: the three windows with their
// sizes and flags, the embedded page in the main window (a picture of it that
// is not blank), the command bridge and events in WebKit, and a navigation to
// a remote URL refused. Run under Xvfb and a private session bus
// (run_gtk_check.sh). Exit code 0 when every check passed.
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "context/context.h"
#include "core/log.h"
#include "desktop/app_on_desktop.h"
#include "desktop/check_report.h"
#include "platform/linux/gtk_shell.h"
#include "ui_assets/ui_assets.h"

using orlavine::Json;
using orlavine::Result;
using namespace orlavine::platform;
namespace fs = std::filesystem;
using orlavine::testing::check;
using orlavine::testing::failures;

namespace {

// How long a check polls for what it waits for before it gives up.
constexpr auto kPatience = std::chrono::seconds(90);

// Runs `then` on the window thread after `ms` milliseconds.
void later(GtkShell& shell, int ms, std::function<void()> then) {
  std::thread([&shell, ms, then = std::move(then)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    shell.post(std::move(then));
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path out = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  // The recordings and every other file of the program stay in this folder.
  const fs::path home = orlavine::testing::desktop_home("orlavine-gtk");

  // A "remote" site on 127.0.0.1 that must never be reached by the web view.
  httplib::Server remote;
  std::atomic<int> remote_hits{0};
  remote.Get(R"(/.*)", [&](const httplib::Request&, httplib::Response& res) {
    ++remote_hits;
    res.set_content("<h1>remote</h1>", "text/html");
  });
  const int remote_port = remote.bind_to_any_port("127.0.0.1");
  std::thread remote_thread([&] { remote.listen_after_bind(); });

  GtkShellOptions options = orlavine::testing::embedded_ui_options();
  // A saved state whose width is not a number: the main window keeps its
  // default size (checked with the others below) and the program goes on.
  options.config_dir = home / "state";
  fs::create_directories(options.config_dir);
  if (FILE* f = std::fopen((options.config_dir / ".window-state.json").c_str(), "w")) {
    std::fputs(R"({"main": {"width": "x", "height": 500, "maximized": true}})", f);
    std::fclose(f);
  }
  orlavine::platform::ShellConfig shell_config = orlavine::context::app_context().shell_config();
  shell_config.service_origin = "https://api.example.test";
  GtkShell shell(std::move(shell_config), options);
  shell.set_command_handler([&shell](const CommandCall& call, Reply& reply) {
    if (call.name == "echo") {
      reply.ok(Json{{"args", call.args}, {"window", call.window}, {"origin", call.origin}});
    } else if (call.name == "echo_async") {
      std::thread([r = std::move(reply)]() mutable { r.ok("later"); }).detach();
    } else if (call.name == "emit_burst") {
      // A burst announced from another thread while the window thread is busy (here, in this call).
      std::thread burst([&shell] {
        for (int i = 0; i < 40; ++i) {
          (void)shell.emit("check:folders", nullptr);
          (void)shell.emit("check:changed", "id-" + std::to_string(i));
        }
      });
      burst.join();
      reply.ok(nullptr);
    } else if (call.name == "emit_check") {
      reply.ok(nullptr);
      (void)shell.emit("check:event", Json{{"n", 7}, {"text", "a\"b</script>"}});
    } else {
      return false;
    }
    return true;
  });
  // A scheme handler that throws: the page gets an error answer and the program goes on.
  std::atomic<int> throwing_calls{0};
  shell.register_scheme("orlavine-audio", [&throwing_calls](const SchemeRequest&) -> SchemeResponse {
    ++throwing_calls;
    throw std::runtime_error("handler failed");
  });
  shell.on_ready([&] { (void)shell.show("main"); });

  orlavine::testing::start_watchdog(150);

  bool started = false;
  shell.on_page_loaded([&](const std::string& label, const std::string&) {
    if (label != "main" || started) return;
    started = true;
    {
      orlavine::LogCapture log;
      check(shell.restore_window_state("main").ok(), "an unreadable window state is no error");
      check(log.contains(".window-state.json ilegível para a janela main"), "an unreadable window state is logged");
    }

    struct Expect {
      const char* label;
      int width, height;
      bool decorated, resizable, keep_above, skip_taskbar;
      const char* title;
    };
    const Expect table[] = {
        {"main", 1100, 720, true, true, false, false, "orlavine"},
        {"widget", 164, 68, false, false, true, true, "orlavine"},
        {"callprompt", 368, 202, false, false, true, true, "orlavine"},
    };
    auto info = shell.window_info();
    check(info.size() == 3, "three windows exist");
    for (size_t i = 0; i < info.size() && i < 3; ++i) {
      const auto& w = info[i];
      const auto& e = table[i];
      const std::string p = std::string(e.label) + ": ";
      check(w.label == e.label, p + "label");
      check(w.size.width == e.width && w.size.height == e.height,
            p + "size " + std::to_string(w.size.width) + "x" + std::to_string(w.size.height));
      check(w.decorated == e.decorated, p + "native frame");
      check(w.resizable == e.resizable, p + "resizable");
      check(w.keep_above == e.keep_above, p + "kept above");
      check(w.skip_taskbar == e.skip_taskbar, p + "out of the taskbar");
      check(w.rgba_visual, p + "transparent visual");
      check(w.visible == (i == 0), p + (i == 0 ? "shown" : "hidden"));
      check(w.uri == "orlavine://localhost/index.html", p + "page " + w.uri);
    }

    shell.call_page_function("main", "return window.__ORLAVINE__.window.label;", [&](Result<std::string> r) {
      check(r && *r == "\"main\"", "the page knows its window label");
    });
    shell.call_page_function("main", "return window.__ORLAVINE__.serviceBase;", [&](Result<std::string> r) {
      check(r && *r == "\"https://api.example.test\"", "the page knows the service origin the program uses");
    });
    shell.call_page_function(
        "main", "return await window.__ORLAVINE__.invoke('echo', {a: [1, 'x']});", [&](Result<std::string> r) {
          check(r && Json::parse(*r) ==
                         Json{{"args", {{"a", {1, "x"}}}}, {"window", "main"}, {"origin", "orlavine://localhost"}},
                "a command call reaches the dispatcher and its reply comes back" + (r ? " " + *r : ""));
        });
    // Long replies with accents, a character beyond the basic plane, quotes and escapes
    // (written in ASCII on their way; over a megabyte, so the engine collects after each),
    // several at once and then one after another, then a short one: each comes back whole.
    shell.call_page_function("main",
                             R"(const text = 'ação — 🎙 "aspas" \\ </script>\n'.repeat(40000);
           const bridge = window.__ORLAVINE__;
           const long = await Promise.all([1, 2, 3].map(() => bridge.invoke('echo', { text })));
           for (let i = 0; i < 2; i++) long.push(await bridge.invoke('echo', { text }));
           const short = await bridge.invoke('echo', { text: 'é' });
           return [...long.map((r) => r.args.text === text), short.args.text === 'é', text.length];)",
                             [&](Result<std::string> r) {
                               check(r && Json::parse(*r) == Json{true, true, true, true, true, true, 1200000},
                                     "long replies and a short one after them come back whole" + (r ? " " + *r : ""));
                             });
    shell.call_page_function("main",
                             "return await window.__ORLAVINE__.invoke('nope').then(() => 'resolved', (e) => e);",
                             [&](Result<std::string> r) {
                               check(r && *r == "\"Command nope not found\"", "an unknown command is rejected");
                             });
    // Messages the bridge never sends, straight to the handler: each is refused, none ends the program.
    for (const char* message : {R"({name: 'echo', kind: 5})", R"({name: 'echo', kind: ['shell']})",
                                R"({name: 'echo', kind: null})", R"({name: 7})"}) {
      shell.call_page_function(
          "main",
          std::string("return await window.webkit.messageHandlers.orlavine.postMessage(JSON.stringify(") + message +
              ")).then((t) => 'resolved ' + t, (e) => 'rejected ' + e.message);",
          [&, message](Result<std::string> r) {
            check(r && *r == "\"rejected malformed call\"",
                  std::string("an odd message is refused: ") + message + (r ? " -> " + *r : ""));
          });
    }
    // The media player reaches the scheme through the loopback route; a page's fetch (from a
    // world of its own, outside the page's content policy) through the scheme itself.
    shell.call_page_function(
        "main",
        "return await new Promise((resolve) => { const a = new Audio(); a.onerror = () => resolve('error'); "
        "a.oncanplay = () => resolve('played'); a.src = window.__ORLAVINE__.audioBase + 'x/voce'; a.load(); });",
        [&](Result<std::string> r) {
          check(throwing_calls == 1 && r && *r == "\"error\"",
                "a scheme handler that throws gives the media player an error and the program goes on" +
                    (r ? " (" + *r + ")" : ""));
          shell.call_page_function(
              "main",
              "try { await fetch('orlavine-audio://localhost/x', { mode: 'no-cors' }); return 'answered'; } "
              "catch (e) { return String(e); }",
              [&](Result<std::string> fetched) {
                check(throwing_calls == 2 && fetched,
                      "a scheme handler that throws answers the scheme's request and the program goes on" +
                          (fetched ? " (" + *fetched + ")" : ""));
              },
              "orlavine-check");
        });
    shell.call_page_function(
        "main", "return await window.__ORLAVINE__.invoke('echo_async');",
        [&](Result<std::string> r) { check(r && *r == "\"later\"", "an async reply comes back"); });
    shell.call_page_function(
        "main",
        "return await new Promise((resolve) => { window.__ORLAVINE__.listen('check:event', resolve); "
        "window.__ORLAVINE__.invoke('emit_check'); });",
        [&](Result<std::string> r) {
          check(r && Json::parse(*r) == Json{{"n", 7}, {"text", "a\"b</script>"}},
                "an event emitted natively reaches the page");
        });
    shell.call_page_function(
        "main",
        "const seen = { folders: 0, ids: [] }; const bridge = window.__ORLAVINE__;"
        "bridge.listen('check:folders', () => { seen.folders += 1; });"
        "const done = new Promise((resolve) => bridge.listen('check:changed', (id) => {"
        "  seen.ids.push(id); if (id === 'id-39') resolve(); }));"
        "await bridge.invoke('emit_burst'); await done; return seen;",
        [&](Result<std::string> r) {
          Json ids = Json::array();
          for (int i = 0; i < 40; ++i) ids.push_back("id-" + std::to_string(i));
          const Json seen = r ? Json::parse(*r, nullptr, false) : Json();
          check(seen.is_object() && seen["ids"] == ids,
                "a burst's announcements of different meetings all reach the page, in order");
          check(seen.is_object() && seen["folders"] == 1,
                "a burst of equal announcements while the window thread is busy reaches the page once (" +
                    (r ? *r : r.error().full_text()) + ")");
        });
    shell.call_page_function("main", "return await window.__ORLAVINE__.app.getVersion();",
                             [&](Result<std::string> r) { check(r && *r == "\"0.2.3\"", "app version"); });

    // Wait until the interface has rendered into #root (slow on a loaded machine), then take its picture.
    shell.call_page_function(
        "main",
        "return await new Promise((resolve) => { const t0 = Date.now(); (function poll() { "
        "const root = document.getElementById('root'); if (root && root.childElementCount > 0) resolve(true); "
        "else if (Date.now() - t0 > 60000) resolve(false); else setTimeout(poll, 100); })(); });",
        [&](Result<std::string> rendered) {
          check(rendered && *rendered == "true", "the interface renders into the page");
          // The first paint can lag the DOM: take pictures until one shows the page.
          const auto shots_until = std::chrono::steady_clock::now() + kPatience;
          auto shoot = std::make_shared<std::function<void()>>();
          *shoot = [&, shots_until, shoot] {
            shell.snapshot("main", out / "gtk_shell_main.png", [&, shots_until, shoot](Result<int> colours) {
              if ((!colours || *colours < 2) && std::chrono::steady_clock::now() < shots_until) {
                return later(shell, 500, *shoot);
              }
              check(colours && *colours >= 2, "the main window shows the embedded page (" +
                                                  std::to_string(colours ? *colours : -1) + " colours)");

              const std::string remote_url = "http://127.0.0.1:" + std::to_string(remote_port) + "/remote";
              shell.call_page_function("main", "location.href = '" + remote_url + "'; return true;",
                                       [](Result<std::string>) {});
              const auto refusal_until = std::chrono::steady_clock::now() + kPatience;
              auto poll = std::make_shared<std::function<void()>>();
              *poll = [&, refusal_until, poll] {
                if (shell.refused_navigations() == 0 && std::chrono::steady_clock::now() < refusal_until) {
                  return later(shell, 100, *poll);
                }
                check(shell.refused_navigations() > 0, "the navigation to a remote URL was refused");
                // The other windows share the main one's web process but
                // keep their own bridge: each call names its own window.
                shell.call_page_function(
                    "widget", "return await window.__ORLAVINE__.invoke('echo', {});", [&](Result<std::string> w) {
                      check(w && Json::parse(*w)["window"] == "widget", "the widget's calls name the widget");
                      shell.call_page_function(
                          "callprompt", "return await window.__ORLAVINE__.invoke('echo', {});",
                          [&](Result<std::string> c) {
                            check(c && Json::parse(*c)["window"] == "callprompt",
                                  "the call prompt's calls name the call prompt");
                            // Read as late as can be, with no pause: a navigation let through
                            // would have had every moment since the refusal to show. Whether the
                            // site was asked is read once the program has ended.
                            check(shell.window_info()[0].uri == "orlavine://localhost/index.html",
                                  "the main window kept its page");
                            shell.exit(failures == 0 ? 0 : 1);
                          });
                    });
              };
              later(shell, 100, *poll);
            });
          };
          later(shell, 500, *shoot);
        });
  });

  const int code = shell.run({"orlavine"});
  check(remote_hits == 0, "the remote site was never asked");
  remote.stop();
  remote_thread.join();
  std::error_code ec;
  fs::remove_all(home, ec);
  std::printf("%s (%d failed)\n", code == 0 && failures == 0 ? "passed" : "failed", failures);
  return failures == 0 ? code : 1;
}
