// Recordings on a small disk, and a recording ended by SIGTERM, in the
// application on a virtual display with a private session bus and a private
// sound server, signed in against the fake service. The home is a 16 MB
// tmpfs of its own (mounted here: run as root, in a mount namespace of the
// test's own).
//
// 1. The disk fills while a meeting records: the recording stops at once, the
//    page and the tray say so in one sentence of the interface's language,
//    naming the channel as the recording view does; both recordings stay
//    valid WAV files, and the meeting is transcribed from what was kept
//    instead of staying "recording".
// 2. The disk fills just before a stop: the stop still closes the meeting.
// 3. SIGTERM during a recording (a logout): the program ends with code 0, and
//    the meeting was stopped and transcribed by this process, not left for the
//    next start to recover.
// Exit code 0 when every check passed; 77 when not run as root.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <regex>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/run.h"
#include "app/startup.h"
#include "app/tray_setup.h"
#include "config/config.h"
#include "context/context.h"
#include "core/i18n.h"
#include "core/json.h"
#include "desktop/app_on_desktop.h"
#include "desktop/check_report.h"
#include "fakes/fake_service.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/linux/end_signals.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/pulse_audio.h"
#include "service/api_base.h"
#include "support/eventually.h"
#include "support/private_pulse.h"

using namespace orlavine;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using orlavine::testing::check;
using orlavine::testing::eventually;
using orlavine::testing::failures;
using orlavine::testing::in_page;
using orlavine::testing::on_window_thread;
using orlavine::testing::invoke_in_page;
using orlavine::testing::page_shows;
using orlavine::testing::page_value;
using orlavine::testing::run_command;

namespace {

constexpr auto kPatience = 90s;

// Writes zeros into `path` until the disk refuses more, then gives `leave`
// bytes back: less than a recording's next write, which then lands in part.
void fill_disk(const fs::path& path, off_t leave = 0) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  static const std::vector<char> block(64 * 1024, 0);
  for (size_t size = block.size(); size > 0;) {
    if (::write(fd, block.data(), size) < 0) size /= 2;  // ENOSPC: what is left may take a smaller piece
  }
  const off_t filled = ::lseek(fd, 0, SEEK_END);
  if (leave > 0 && filled > leave) (void)::ftruncate(fd, filled - leave);
  ::close(fd);
}

uint32_t u32_at(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  return v;
}

// A PCM WAV file whose header accounts for exactly the bytes that follow it,
// holding some audio.
bool valid_wav(const fs::path& path, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  why = path.filename().string() + ": " + std::to_string(bytes.size()) + " bytes";
  if (bytes.size() <= 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 8, "WAVEfmt ") != 0 ||
      bytes.compare(36, 4, "data") != 0) {
    return false;
  }
  why += ", RIFF " + std::to_string(u32_at(bytes, 4)) + ", data " + std::to_string(u32_at(bytes, 40));
  return u32_at(bytes, 4) == bytes.size() - 8 && u32_at(bytes, 40) == bytes.size() - 44;
}

void check_wavs(const fs::path& recordings, const std::string& id, const std::string& when) {
  for (const char* channel : {"voce", "outros"}) {
    std::string why;
    const bool valid = valid_wav(recordings / (id + "_" + channel + ".wav"), why);
    check(valid, when + ": the " + channel + " recording is kept as a valid WAV (" + why + ")");
  }
}

// The record file's fields, or null when it can't be read.
Json record_file(const fs::path& notes, const std::string& id) {
  std::ifstream in(notes / (id + ".json"), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const Json parsed = parse_json_text(text, false);
  return parsed.is_discarded() ? Json() : parsed;
}

std::string state_of(const fs::path& notes, const std::string& id) {
  const Json record = record_file(notes, id);
  return record.is_object() && record.contains("state") ? record["state"].get<std::string>() : "?";
}

// The texts of the message dialogs on screen.
std::vector<std::string> dialog_texts(platform::GtkShell& shell) {
  return on_window_thread<std::vector<std::string>>(shell, []() {
    std::vector<std::string> texts;
    GList* all = gtk_window_list_toplevels();
    for (GList* it = all; it != nullptr; it = it->next) {
      if (!GTK_IS_MESSAGE_DIALOG(it->data)) continue;
      gchar* text = nullptr;
      g_object_get(it->data, "text", &text, nullptr);
      if (text) texts.emplace_back(text);
      g_free(text);
    }
    g_list_free(all);
    return texts;
  });
}

// Starts a recording through the page; the meeting's id, or "" when it did not start.
std::string start_recording(platform::GtkShell& shell) {
  const std::string started = invoke_in_page(shell, "start_recording");
  check(started.find("failed") == std::string::npos, "a recording starts (" + started + ")");
  const std::string id = page_value(shell, "return (await window.__ORLAVINE__.invoke('status')).session?.id ?? '';");
  return id.size() > 2 ? id.substr(1, id.size() - 2) : "";
}

// Waits until both recordings have grown by another flush past `bytes`.
bool both_grow_past(const fs::path& recordings, const std::string& id, uintmax_t bytes) {
  return eventually(
      [&]() {
        for (const char* channel : {"voce", "outros"}) {
          std::error_code ec;
          const auto size = fs::file_size(recordings / (id + "_" + channel + ".wav"), ec);
          if (ec || size <= bytes) return false;
        }
        return true;
      },
      kPatience);
}

}  // namespace

int main() {
  if (::geteuid() != 0) {
    std::printf("skipped: mounting a small disk needs root\n");
    return 77;
  }
  std::string pattern = "/tmp/orlavine-full-disk-XXXXXX";
  const fs::path work = ::mkdtemp(pattern.data());
  const fs::path home = work / "home";
  fs::create_directories(home);
  fs::create_directories(work / "tmp");
  if (!run_command("mount -t tmpfs -o size=16m,mode=0700 tmpfs '" + home.string() + "'")) return 1;
  ::setenv("HOME", home.c_str(), 1);
  // Live transcription's scratch files stay off the small disk, as /tmp is elsewhere.
  ::setenv("TMPDIR", (work / "tmp").c_str(), 1);
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) ::unsetenv(name);
  const fs::path data = home / ".orlavine";
  const fs::path recordings = data / "recordings";
  const fs::path notes = data / "notes";
  const fs::path filler = home / "filler";
  fs::create_directories(data);
  std::ofstream(data / "config.yaml") << "mcp:\n  port: 0\n";
  std::ofstream(data / "settings.local.json") << R"({"account": {"email": "ana@example.com"}})";

  int code = -1;
  std::string on_term;
  {
    orlavine::testing::FakeService service;
    orlavine::testing::ScriptedReply account;
    account.body = R"({"email": "ana@example.com"})";
    service.set_default("GET", "/v1/account", account);
    orlavine::testing::PrivatePulse pulse(work / "pulse");

    platform::ShellConfig shell_config = context::app_context().shell_config();
    shell_config.service_origin = service::api_base();
    platform::GtkShell shell(std::move(shell_config), orlavine::testing::embedded_ui_options());
    app::App application(shell, app::prepare_startup(), {"orlavine"});
    auto credentials = std::make_shared<platform::FakeCredentialStore>();
    (void)credentials->write(config::ACCOUNT_CREDENTIAL, "token");
    application.set_credentials(credentials);
    application.recording().devices = {platform::make_pulse_audio_host(), platform::make_pulse_loopback_source(),
                                       &application.clock()};
    app::install(application);
    // As the program does once it is put together.
    platform::on_end_signals([&application](int signal) { app::quit_on_signal(application, signal); });
    orlavine::testing::start_watchdog(600);

    std::thread driver([&]() {
      check(eventually([&]() { return on_window_thread<bool>(shell, [&]() { return shell.is_visible("main").value_or(false); }); },
                       kPatience),
            "the main window is shown");
      check(page_shows(shell, "document.querySelector('[data-home]')"), "the signed-in home screen shows");

      // 1. The disk fills while recording.
      const std::string first = start_recording(shell);
      check(both_grow_past(recordings, first, 200'000), "both recordings grow");
      fill_disk(filler, 48 * 1024);
      // In the interface's language, the channel named as the recording view names it.
      const bool english = UI_ENGLISH.load();
      // The page and the tray's dialog say it in the same sentence of the interface's language; the
      // system's own words stay in the log.
      const std::string told =
          english ? "The recording stopped: (Your microphone|Call audio) could not be recorded \\(The disk is full\\. "
                    "Free up some space and try again\\.\\)\\. What was recorded so far was kept\\."
                  : "A gravação parou: não foi possível gravar (Seu microfone|Áudio da chamada) \\(O disco está "
                    "cheio\\. Libere espaço e tente de novo\\.\\)\\. O que foi gravado até aqui foi mantido\\.";
      check(page_shows(shell,
                       "[...document.querySelectorAll('[role=alert]')].some((n) => /^" + told +
                           "$/.test(n.textContent))",
                       kPatience),
            "the page tells the user, naming the channel as the recording view does");
      if (failures > 0) {
        std::printf("     alerts: %s\n",
                    page_value(shell, "return [...document.querySelectorAll('[role=alert]')].map((n) => n.textContent);").c_str());
      }
      std::vector<std::string> dialogs;
      const std::regex told_by_tray(told);
      const bool dialog_shown = eventually(
                [&]() {
                  dialogs = dialog_texts(shell);
                  return std::any_of(dialogs.begin(), dialogs.end(),
                                     [&](const std::string& text) { return std::regex_match(text, told_by_tray); });
                },
                kPatience);
      check(dialog_shown, "the tray's dialog tells the user (" + std::to_string(dialogs.size()) + " dialogs on screen)");
      check(page_value(shell, "return (await window.__ORLAVINE__.invoke('status')).state;") == "\"idle\"",
            "nothing records any more");
      const bool kept = eventually([&]() { return state_of(notes, first) == "done"; }, kPatience);
      check(kept, "the meeting is transcribed from what was kept (state " + state_of(notes, first) + ")");
      check_wavs(recordings, first, "disk filled while recording");
      const Json detail = Json::parse(invoke_in_page(shell, "get_session", "{id: '" + first + "'}"), nullptr, false);
      check(detail.is_object() && detail.value("state", "") == "done",
            "the page reads the meeting as transcribed");

      // 2. The disk fills just before a stop.
      fs::remove(filler);
      const std::string second = start_recording(shell);
      check(both_grow_past(recordings, second, 200'000), "the second meeting's recordings grow");
      fill_disk(filler);
      const std::string stopped = invoke_in_page(shell, "stop_recording");
      std::printf("     stop answered: %s\n", stopped.c_str());
      const bool closed = eventually([&]() { return state_of(notes, second) != "recording"; }, kPatience);
      check(closed, "the stop does not leave the meeting recording (state " + state_of(notes, second) + ")");
      const bool transcribed = eventually([&]() { return state_of(notes, second) == "done"; }, kPatience);
      check(transcribed, "the meeting stopped on a full disk is transcribed (state " + state_of(notes, second) + ")");
      check_wavs(recordings, second, "disk filled at the stop");

      // 3. A logout's SIGTERM during a recording.
      fs::remove(filler);
      const std::string third = start_recording(shell);
      check(both_grow_past(recordings, third, 200'000), "the third meeting's recordings grow");
      on_term = third;
      ::kill(::getpid(), SIGTERM);
    });
    code = shell.run({"orlavine"});
    driver.join();
  }
  check(code == 0, "SIGTERM ends the program with code 0 (" + std::to_string(code) + ")");
  const Json ended = record_file(notes, on_term);
  check(ended.is_object() && ended.value("state", "") == "done" && ended.value("progress", "") == "Pronto.",
        "the meeting recording at SIGTERM was transcribed before the end, not left for recovery: " + ended.dump());
  check_wavs(recordings, on_term, "SIGTERM");

  // Lazily: the web engine's helper processes may still be on their way out.
  (void)run_command("umount -l '" + home.string() + "'");
  std::error_code ec;
  fs::remove_all(work, ec);
  std::printf("%s (%d failed)\n", failures == 0 ? "passed" : "failed", failures);
  return failures == 0 ? 0 : 1;
}
