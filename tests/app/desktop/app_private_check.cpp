// The application started under umask 000 by a user whose home other users
// may enter, on a virtual display, a private session bus and a private sound
// server, signed in against the fake service. An earlier version left some of
// its folders open to all. Through its page the user records a meeting, which
// is transcribed; exports it to a folder of the home and to the shared
// temporary folder; has it start at login; installs an update; and closes the
// main window, which keeps its place. Then the home and the temporary folder
// are walked: nothing in them may be changed by another user, and nothing the
// program made read by one; the user's own folders and the session's keep the
// modes they had, open or not (they are not the program's to change). Judged
// twice: from the modes (a folder others cannot enter hides what is in it),
// and by uid 65534 itself looking (as root only). Exit code 0 when every
// check passed.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/run.h"
#include "app/startup.h"
#include "config/config.h"
#include "context/context.h"
#include "desktop/app_on_desktop.h"
#include "desktop/check_report.h"
#include "fakes/fake_service.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/linux_updater.h"
#include "platform/linux/pulse_audio.h"
#include "service/api_base.h"
#include "service/http.h"
#include "support/eventually.h"
#include "support/other_user.h"
#include "support/private_pulse.h"
#include "support/temp_home.h"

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
constexpr const char* kOffered = "99.0.0";

// Makes `dir` with exactly `mode`, whatever the umask.
void folder(const fs::path& dir, unsigned mode) {
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms(mode));
}

void file(const fs::path& path, const std::string& text, unsigned mode) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, fs::perms(mode));
}

// What others (group and everyone else) may do with the entries under `root`,
// from the modes: an entry behind a folder they cannot enter is out of their
// reach whatever its own mode. Links are skipped: their own mode means nothing,
// and so are the folders that are not the program's, whose modes are the
// user's to choose (what is in them is looked at).
struct Exposure {
  std::vector<std::string> writable;  // "path mode"
  std::vector<std::string> readable;
  std::size_t looked_at = 0;
};

void walk_modes(const fs::path& dir, bool reachable, const std::set<fs::path>& not_the_programs, Exposure& out) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    const unsigned mode = st.st_mode & 07777;
    const std::string seen = entry.path().string() + " " + fmt::format("{:04o}", mode);
    if (reachable && (mode & 022) != 0 && !not_the_programs.contains(entry.path())) out.writable.push_back(seen);
    if (reachable && (mode & 044) != 0 && !not_the_programs.contains(entry.path())) out.readable.push_back(seen);
    if (S_ISDIR(st.st_mode)) walk_modes(entry.path(), reachable && (mode & 011) != 0, not_the_programs, out);
  }
}

// The same, asked of uid 65534 itself: find run as that user lists what it
// may change ("W path") and what it may read ("R path").
// (`listing` must lie outside `root`; the folders find may not enter are left
// out, as they are for that user.)
Exposure walk_as_other_user(const fs::path& root, const std::set<fs::path>& not_the_programs,
                            const fs::path& listing) {
  Exposure out;
  (void)std::system(fmt::format("setpriv --reuid=65534 --regid=65534 --clear-groups find '{}' -mindepth 1 "
                                "\\( -writable -printf 'W %p\\n' \\) , \\( -readable -printf 'R %p\\n' \\) "
                                ">'{}' 2>/dev/null",
                                root.string(), listing.string())
                        .c_str());
  std::ifstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    ++out.looked_at;
    const fs::path path = line.substr(2);
    if (fs::is_symlink(path)) continue;
    if (line[0] == 'W' && !not_the_programs.contains(path)) out.writable.push_back(path.string());
    if (line[0] == 'R' && !not_the_programs.contains(path)) out.readable.push_back(path.string());
  }
  fs::remove(listing);
  return out;
}

// Whether the web engine's media stack has written its registry of plugins
// (registry.{arch}.bin in the user's cache), which it does as it starts.
bool media_stack_started(const fs::path& home) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(home / ".cache/gstreamer-1.0", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("registry.") && name.ends_with(".bin")) return true;
  }
  return false;
}

std::string listed(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) out += "\n       " + p;
  return out;
}

}  // namespace

int main() {
  // As a user whose umask is 000 starts it: everything below is made under it.
  ::umask(0);
  std::string pattern = "/tmp/orlavine-private-XXXXXX";
  const fs::path home = ::mkdtemp(pattern.data());
  std::string work_pattern = "/tmp/orlavine-private-work-XXXXXX";
  const fs::path work = ::mkdtemp(work_pattern.data());
  // A home others may enter, as many are; the shared temporary folder, as /tmp is.
  folder(home, 0755);
  const fs::path tmp = home / "tmp";
  folder(tmp, 01777);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) ::unsetenv(name);
  // The user's own folders, as the desktop made them.
  for (const char* name : {".config", ".local", ".local/share", "Documentos"}) folder(home / name, 0755);
  // What an earlier version left under umask 000: the session's autostart
  // folder, the web engine's data folder and the update install folders.
  for (const char* name : {".config/autostart", ".local/share/app.orlavine.desktop", ".local/share/orlavine",
                           ".local/share/orlavine/app"}) {
    folder(home / name, 0777);
  }
  // Folders the user left open, where another user acted first: the web
  // engine's cache folder made for the owner by uid 65534 and open to all,
  // and a link of theirs at the window state's folder, aimed at the home.
  for (const char* name : {".cache", ".config"}) folder(home / name, 0777);
  // What uid 65534 planted, once set aside: theirs, as it was.
  const fs::path theirs = home / ".cache/app.orlavine.desktop.alheio";
  const bool other_user = orlavine::testing::can_become_other_user();
  if (other_user) {
    check(run_command(fmt::format("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'umask 0 && mkdir {}/.cache/"
                          "app.orlavine.desktop && ln -s {} {}/.config/app.orlavine.desktop'",
                          home.string(), home.string(), home.string())),
          "uid 65534 plants a cache folder and a link");
  }
  folder(home / ".orlavine", 0700);
  file(home / ".orlavine" / "config.yaml", "mcp:\n  port: 0\n", 0600);
  file(home / ".orlavine" / "settings.local.json", R"({"account": {"email": "ana@example.com"}})", 0600);
  // Folders of the user's and of the session, and their modes, which a run
  // leaves as they are; the earlier version's install folder parent, which a
  // run may only keep others from changing.
  const std::vector<std::pair<fs::path, unsigned>> users_modes = {
      {home / ".config", 0777u},           {home / ".local", 0755u}, {home / ".local/share", 0755u},
      {home / "Documentos", 0755u},        {home / ".cache", 0777u}, {home / ".config/autostart", 0777u}};
  const std::set<fs::path> not_the_programs = {home / ".config",
                                               home / ".local",
                                               home / ".local/share",
                                               home / "Documentos",
                                               home / ".config/autostart",
                                               home / ".local/share/orlavine",
                                               home / ".cache",
                                               theirs,
                                               tmp};

  // A signed release the fake service offers.
  const std::string target = platform::update_target();
  folder(work / "content", 0755);
  file(work / "content" / "orlavine", "#!/bin/sh\necho 99\n", 0755);
  const fs::path archive = work / "orlavine.tar.gz";
  check(run_command(fmt::format("cd '{}' && minisign -G -W -p k.pub -s k.key >/dev/null 2>&1 && tar -czf '{}' -C content "
                        "orlavine && minisign -S -s k.key -m '{}' -t '{}' >/dev/null 2>&1",
                        work.string(), archive.string(), archive.string(), platform::signed_comment(kOffered, target))),
        "a signed release is made");

  orlavine::testing::FakeService service;
  orlavine::testing::ScriptedReply account;
  account.body = R"({"email": "ana@example.com"})";
  service.set_default("GET", "/v1/account", account);
  orlavine::testing::ScriptedReply manifest;
  manifest.body = Json{{"version", kOffered},
                       {"platforms",
                        {{target,
                          {{"url", service.origin() + "/pkg.tar.gz"},
                           {"signature", orlavine::testing::read_file(archive.string() + ".minisig")}}}}}}
                      .dump();
  service.set_default("GET", "/latest.json", manifest);
  orlavine::testing::ScriptedReply package;
  package.body = orlavine::testing::read_file(archive);
  package.content_type = "application/gzip";
  service.set_default("GET", "/pkg.tar.gz", package);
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
  std::atomic<bool> installed{false};
  application.make_updater = [&]() -> Result<std::unique_ptr<platform::Updater>> {
    platform::LinuxUpdaterOptions options;
    options.endpoint = service.origin() + "/latest.json";
    options.target = target;
    options.public_key = orlavine::testing::read_file(work / "k.pub");
    options.running_version = context::app_context().version;
    options.install_root = platform::default_install_root("/usr/bin/orlavine");
    options.fetch = service::fetch_file;
    options.installed = [&installed](const fs::path&) { installed = true; };
    return std::unique_ptr<platform::Updater>(std::make_unique<platform::LinuxUpdater>(std::move(options)));
  };
  app::install(application);
  orlavine::testing::start_watchdog(600);

  const fs::path exported = home / "Documentos" / "reuniao.orla";
  const fs::path exported_shared = tmp / "reuniao.orla";
  std::thread driver([&]() {
    check(eventually([&]() { return on_window_thread<bool>(shell, [&]() { return shell.is_visible("main").value_or(false); }); },
                     kPatience),
          "the main window is shown");
    check(page_shows(shell, "document.querySelector('[data-home]')"), "the signed-in home screen shows");

    // A recording of a few seconds from the private sound server, transcribed by the fake service.
    const std::string started = invoke_in_page(shell, "start_recording");
    check(started.find("failed") == std::string::npos, "a recording starts (" + started + ")");
    const std::string id = page_value(shell, "return (await window.__ORLAVINE__.invoke('status')).session.id;");
    check(id.size() > 2, "the recording has an id (" + id + ")");
    const std::string bare_id = id.size() > 2 ? id.substr(1, id.size() - 2) : "none";
    const fs::path wav = home / ".orlavine" / "recordings" / (bare_id + "_voce.wav");
    check(eventually([&]() { return fs::exists(wav) && fs::file_size(wav) > 200'000; }, kPatience),
          "the microphone's recording grows");
    const std::string stopped = invoke_in_page(shell, "stop_recording");
    check(stopped.find("failed") == std::string::npos, "the recording stops (" + stopped + ")");
    check(eventually(
              [&]() {
                return page_value(shell, "return (await window.__ORLAVINE__.invoke('get_session', {id: " + id +
                                       "})).state;") == "\"done\"";
              },
              kPatience),
          "the meeting is transcribed");
    check(eventually([&]() { return fs::exists(home / ".orlavine" / "recordings" / (bare_id + "_voce.mp3")); },
                     kPatience),
          "its playback copy is made");

    for (const fs::path& to : {exported, exported_shared}) {
      const std::string written =
          invoke_in_page(shell, "export_meeting", "{id: " + id + ", path: " + Json(to.string()).dump() + "}");
      check(written == "null", "the meeting is exported to " + to.string() + " (" + written + ")");
    }
    check(invoke_in_page(shell, "set_autostart", "{enabled: true}") == "null", "the program will start at login");
    check(invoke_in_page(shell, "autostart_enabled") == "true", "the autostart entry is there");
    const std::string offered =
        page_value(shell, "const u = await window.__ORLAVINE__.updater.check(); "
                    "await window.__ORLAVINE__.updater.downloadAndInstall(); return u && u.version;");
    check(offered == std::string("\"") + kOffered + "\"" && installed, "the update is installed (" + offered + ")");
    // The web engine's media stack starts when the page first asks about
    // media (the meeting's player does, if it shows before the window
    // closes), and writes its registry as it starts: asked here, and waited
    // for, so that the home is judged with what it made whatever the pace of
    // the run.
    const std::string playable = page_value(shell, "return document.createElement('audio').canPlayType('audio/mpeg');");
    check(playable != "\"\"", "the page can play the meeting's audio (" + playable + ")");
    check(eventually([&]() { return media_stack_started(home); }, kPatience),
          "the web engine's media stack has started");
    (void)page_value(shell, "window.__ORLAVINE__.window.close(); return true;");
    check(eventually([&]() { return fs::exists(home / ".config/app.orlavine.desktop/.window-state.json"); },
                     kPatience),
          "closing the main window keeps its place");
    shell.exit(0);
  });
  const int code = shell.run({"orlavine"});
  driver.join();
  check(code == 0, "the event loop ended when asked");

  // What the run made, besides the recording, the exports and the update.
  for (const fs::path& made : {exported, exported_shared, home / ".config/autostart/app.orlavine.desktop.desktop",
                               home / ".local/share/orlavine/app/current/orlavine"}) {
    check(fs::exists(made), "the run made " + made.string());
  }
  if (other_user) {
    struct stat st {};
    std::error_code ec;
    const fs::path cache = home / ".cache/app.orlavine.desktop";
    check(
        ::lstat(cache.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && !fs::is_empty(cache, ec),
        "the web engine's cache is in a folder of the user's");
    check(::lstat(theirs.c_str(), &st) == 0 && st.st_uid == orlavine::testing::OTHER_UID && fs::is_empty(theirs, ec) &&
              !ec,
          "the cache folder uid 65534 made is set aside, and nothing went into it");
    check(::lstat((home / ".config/app.orlavine.desktop.alheio").c_str(), &st) == 0 && S_ISLNK(st.st_mode),
          "the link uid 65534 made is set aside");
    check(::lstat(home.c_str(), &st) == 0 && (st.st_mode & 07777) == 0755, "the home keeps its mode (0755)");
  }
  for (const auto& [dir, mode] : users_modes) {
    struct stat st {};
    check(::lstat(dir.c_str(), &st) == 0 && (st.st_mode & 07777) == mode,
          fmt::format("{} keeps its mode ({:04o})", dir.string(), mode));
  }
  Exposure by_mode;
  walk_modes(home, true, not_the_programs, by_mode);
  std::erase(by_mode.writable, theirs.string() + " 0777");
  // The temporary folder is everyone's to write in; what is in it is not.
  std::erase(by_mode.writable, tmp.string() + " 1777");
  check(by_mode.writable.empty(), "by the modes, others can change nothing" + listed(by_mode.writable));
  check(by_mode.readable.empty(), "by the modes, others can read nothing the program made" + listed(by_mode.readable));
  if (orlavine::testing::can_become_other_user()) {
    Exposure seen = walk_as_other_user(home, not_the_programs, work / "seen.txt");
    check(seen.looked_at > 0, "uid 65534 looked into the home");
    std::erase(seen.writable, tmp.string());
    std::erase(seen.writable, theirs.string());
    check(seen.writable.empty(), "uid 65534 can change nothing" + listed(seen.writable));
    check(seen.readable.empty(), "uid 65534 can read nothing the program made" + listed(seen.readable));
  }

  std::error_code ec;
  fs::remove_all(home, ec);
  fs::remove_all(work, ec);
  std::printf("%s (%d failed)\n", failures == 0 ? "passed" : "failed", failures);
  return failures == 0 ? 0 : 1;
}
