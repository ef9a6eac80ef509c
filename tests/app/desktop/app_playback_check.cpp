// The meeting page of the application on the GTK shell, under a virtual
// display, a private session bus and a private sound server: a signed-in
// user opens a finished meeting from the sidebar and plays it. The media
// elements load the recordings (their playback copies) from the loopback
// route, their time advances, and clicks on the waveform seek, the web view
// asking the route for a byte range (206) from there. A picture of the page while it plays is left
// in the given folder. Exit code 0 when every check passed.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/audio_scheme.h"
#include "app/run.h"
#include "app/startup.h"
#include "config/paths.h"
#include "context/context.h"
#include "desktop/app_on_desktop.h"
#include "desktop/check_report.h"
#include "platform/linux/gtk_shell.h"
#include "support/eventually.h"
#include "support/meeting_fixture.h"
#include "support/private_pulse.h"

using namespace orlavine;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using orlavine::testing::check;
using orlavine::testing::eventually;
using orlavine::testing::failures;
using orlavine::testing::in_page;
using orlavine::testing::page_shows;
using orlavine::testing::on_window_thread;

namespace {

constexpr auto kPatience = 90s;
constexpr const char* ID = "20250105-143000-123";
constexpr double SECONDS = 900;

struct Served {
  std::string path;
  std::string range;
  int status = 0;
  std::shared_ptr<std::atomic<uint64_t>> sent;  // body bytes the web view took
};

double page_number(platform::GtkShell& shell, const std::string& expression) {
  auto r = in_page(shell, "return Number(" + expression + ");");
  return r ? std::strtod(r->c_str(), nullptr) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path shots = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const fs::path home = testing::desktop_home("orlavine-play");
  {
    // Signed in through an account an earlier version left in the configuration.
    std::FILE* yaml = std::fopen((home / ".orlavine" / "config.yaml").c_str(), "w");
    std::fputs("mcp:\n  port: 0\naccount:\n  email: ana@example.com\n  token: desktop-check-token\n", yaml);
    std::fclose(yaml);
  }
  check(testing::put_meeting(ID, SECONDS).ok(), "a finished meeting with two recordings");
  testing::PrivatePulse pulse(home);

  platform::GtkShell shell(context::app_context().shell_config(), testing::embedded_ui_options());
  app::App application(shell, app::prepare_startup(), {"orlavine"});
  app::install(application);
  // The program's own handler, with every answer noted.
  std::mutex mutex;
  std::vector<Served> served;
  shell.register_scheme(std::string(platform::kAudioScheme), [&](const platform::SchemeRequest& request) {
    platform::SchemeResponse response = app::serve_audio(request);
    auto sent = orlavine::testing::count_pulled_body(response);
    std::lock_guard lock(mutex);
    served.push_back({request.path, request.header("range").value_or(""), response.status, sent});
    return response;
  });
  auto answers = [&]() {
    std::lock_guard lock(mutex);
    return served;
  };
  testing::start_watchdog(360);

  std::thread driver([&]() {
    check(eventually(
              [&]() {
                return on_window_thread<bool>(shell, [&]() { return shell.is_visible("main").value_or(false); });
              },
              kPatience),
          "the main window is shown");
    // The program makes the recordings' playback copies at start; the page plays those.
    check(eventually(
              [&]() {
                return fs::exists(config::recordings_dir() / (std::string(ID) + "_voce.mp3")) &&
                       fs::exists(config::recordings_dir() / (std::string(ID) + "_outros.mp3"));
              },
              kPatience),
          "the playback copies are made");
    const std::string item = std::string("document.querySelector('[data-session-id=\"") + ID + "\"]')";
    check(page_shows(shell, item), "the sidebar lists the meeting");
    (void)in_page(shell, item + ".click(); return true;");
    const std::string button = "document.querySelector('[data-testid=\"audio-player\"] button')";
    check(page_shows(shell, button + " && !" + button + ".disabled"), "the meeting page shows its player, ready");
    const std::string voce = "document.querySelector('audio[data-channel=\"voce\"]')";
    const std::string outros = "document.querySelector('audio[data-channel=\"outros\"]')";
    auto src = in_page(shell, "return " + voce + ".src;");
    const std::string base = on_window_thread<std::string>(shell, [&]() { return shell.audio_base(); });
    check(base.starts_with("http://127.0.0.1:") && src && src->starts_with("\"" + base),
          "the recordings load from the loopback route (" + (src ? *src : src.error().full_text()) + ")");

    // The page's content policy lets media come from the route's origin alone: the same port
    // under another host name is refused.
    const std::string other = "http://localhost" + base.substr(std::string("http://127.0.0.1").size()) + ID + "/voce";
    auto refused = in_page(shell,
                           "return await new Promise((resolve) => { document.addEventListener("
                           "'securitypolicyviolation', (e) => resolve(e.effectiveDirective), { once: true }); "
                           "const a = new Audio(); a.src = '" + other + "'; a.load(); "
                           "setTimeout(() => resolve('not refused'), 60000); });");
    check(refused && *refused == "\"media-src\"",
          "media from another origin is refused by the page's policy (" + (refused ? *refused : std::string()) + ")");

    // Before anything plays, a click at three quarters of the waveform: the web view holds
    // only the start of the recordings and must ask the route for the rest from there.
    const std::string click_at = "const c = document.querySelector('[data-testid=\"waveform\"]'); "
                                 "const r = c.getBoundingClientRect(); c.dispatchEvent(new MouseEvent('click', "
                                 "{bubbles: true, clientX: r.left + r.width * FRACTION, clientY: r.top + r.height / 2})); "
                                 "return true;";
    auto click_waveform = [&](const char* fraction) {
      std::string body = click_at;
      body.replace(body.find("FRACTION"), 8, fraction);
      (void)in_page(shell, body);
    };
    check(page_shows(shell, voce + ".readyState >= 1 && " + outros + ".readyState >= 1"),
          "the recordings' metadata is loaded");
    const double target = SECONDS * 0.75;
    click_waveform("0.75");
    check(page_shows(shell, voce + ".currentTime > " + std::to_string(target - 5) + " && " + voce +
                                ".currentTime < " + std::to_string(target + 5)),
          "a click on the waveform moves the time to three quarters");
    (void)in_page(shell, button + ".click(); return true;");
    check(page_shows(shell, "!" + voce + ".seeking && " + voce + ".currentTime > " + std::to_string(target + 1) +
                                " && " + outros + ".currentTime > " + std::to_string(target + 1)),
          "playing: both recordings' time advances from there");
    const double before = page_number(shell, voce + ".currentTime");
    check(page_shows(shell, voce + ".currentTime > " + std::to_string(before + 0.5), 30s),
          "the time keeps advancing (" + std::to_string(before) + " s, then more)");
    const std::string time_text =
        in_page(shell, "return document.querySelector('[data-testid=\"player-time\"]').textContent;").value_or("?");
    check(time_text.starts_with("\"11:") && time_text.ends_with(" / 15:00\""), "the time shows " + time_text);

    // A seek back, made while paused, then play: the web view asks the route for the
    // recording from there. (A seek made while playing now and then leaves WebKit's player
    // stalled on a starved machine, `seeking` never ending; the browser test of the page
    // covers that path.)
    (void)in_page(shell, button + ".click(); return true;");
    check(page_shows(shell, voce + ".paused && " + outros + ".paused"), "the pause button pauses both");
    const size_t asked_before = answers().size();
    click_waveform("0.1");
    // Play once the seek has landed, as after the first click: WebKit's player, like a seek
    // made while playing, now and then stalls on a starved machine when play comes mid-seek.
    const double back = SECONDS * 0.1;
    check(page_shows(shell, "!" + voce + ".seeking && !" + outros + ".seeking && " + voce + ".currentTime > " +
                                std::to_string(back - 5) + " && " + voce + ".currentTime < " + std::to_string(back + 5)),
          "a click on the waveform moves the time back to a tenth");
    (void)in_page(shell, button + ".click(); return true;");
    check(page_shows(shell, "!" + voce + ".seeking && " + voce + ".currentTime > " + std::to_string(back + 0.5) +
                                " && " + voce + ".currentTime < " + std::to_string(back + 10)),
          "after a seek back, playing goes on from there (" +
              in_page(shell, "const a = " + voce + ", b = " + outros +
                                 "; return [a.currentTime, a.seeking, a.paused, a.readyState, b.currentTime, "
                                 "b.seeking, b.paused, b.readyState].join(' ');")
                  .value_or("?") +
              ")");
    std::string seen;
    bool ranged_from_there = false;
    const auto all = answers();
    for (size_t i = 0; i < all.size(); ++i) {
      const Served& s = all[i];
      seen += " " + s.path + " [" + s.range + "] " + std::to_string(s.status) + " " + std::to_string(s.sent->load()) +
              " bytes;";
      const uint64_t from = s.range.starts_with("bytes=") ? std::strtoull(s.range.c_str() + 6, nullptr, 10) : 0;
      if (i >= asked_before && s.status == 206 && from > 0) ranged_from_there = true;
      check(s.status == 200 || s.status == 206, "the route answered " + s.path + " with " + std::to_string(s.status));
    }
    check(ranged_from_there, "the seek was answered by the route with a byte range (" + seen + " )");

    auto picture = std::make_shared<std::promise<Result<int>>>();
    auto colours = picture->get_future();
    shell.post([&shell, &shots, picture] {
      shell.snapshot("main", shots / "meeting_page_playing.png",
                     [picture](Result<int> r) { picture->set_value(std::move(r)); });
    });
    check(colours.wait_for(kPatience) == std::future_status::ready && colours.get().value_or(0) > 2,
          "a picture of the playing meeting page");
    (void)in_page(shell, button + ".click(); return true;");
    check(page_shows(shell, voce + ".paused && " + outros + ".paused"), "the pause button pauses both");
    shell.exit(0);
  });

  const int code = shell.run({"orlavine"});
  driver.join();
  check(code == 0, "the event loop ended when asked");
  std::error_code ec;
  fs::remove_all(home, ec);
  std::printf("%s (%d failed)\n", failures == 0 ? "passed" : "failed", failures);
  return failures == 0 ? 0 : 1;
}
