/*
 * Drives the Linux updater end to end: a local HTTP server hands out an update notice and a
 * package signed with a throwaway minisign key, and an install root in a temporary folder receives
 * it. Most tests click the tray's update item, where one click checks and the next installs, then
 * read the menu label, the captured log and the files under the root; others call the updater
 * directly to control threads, umask or folder owner. A test shapes the server's answer by setting
 * the notice through offer() and the package bytes through `served`, separately, before it clicks.
 * Version ordering and the choice of install root are covered as well.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include "context/context.h"
#include "core/log.h"
#include "platform/fake/fake_shell.h"
#include "platform/fake/fake_tray.h"
#include "platform/linux/linux_updater.h"
#include "platform/semver.h"
#include "service/http.h"
#include "support/peak_memory.h"
#include "support/temp_home.h"
#include "tray/tray.h"

namespace orlavine::platform {
namespace {
namespace fs = std::filesystem;
using orlavine::testing::mode_of;

// A missing file reads as an empty string, so comparing it with expected content fails the test
// instead of throwing.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The assertion returns only from this helper: a failed command is recorded as a failure, but the
// caller carries on.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

TEST(SemVer, PrecedenceAndRefusals) {
  struct Case {
    std::string a, b;
    int order;
  };
  // Picks pairs where plain text order would mislead: 0.10.0 is above 0.9.9 and rc.10 above rc.2
  // because numeric parts compare as numbers, a numeric pre-release part ranks below a word, and a
  // leading "v" and the build suffix don't count.
  const std::vector<Case> cases = {
      {"0.2.4", "0.2.3", 1},       {"0.2.3", "0.2.3", 0},          {"0.10.0", "0.9.9", 1},
      {"1.0.0-rc.1", "1.0.0", -1}, {"1.0.0-rc.2", "1.0.0-rc.10", -1}, {"1.0.0-alpha", "1.0.0-1", 1},
      {"v1.2.3+build.5", "1.2.3", 0},
  };
  for (const auto& c : cases) {
    auto a = parse_semver(c.a), b = parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    const auto order = compare_semver(*a, *b);
    // Folds the result to -1, 0 or 1, so only its direction is compared.
    EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.order) << c.a << " vs " << c.b;
  }
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "../1.2.3", "1.2.3/x", "1.2.x"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

// A local update server with a signed package of version 0.2.4, an install
// root holding 0.2.3 as the current version, and the tray around the updater.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place with the name it made.
    char pattern[] = "/tmp/orlavine-updates-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    // The -W key has no password, so the later signing commands don't stop to ask for one.
    run(fmt::format("cd {} && minisign -G -W -p k.pub -s k.key >/dev/null 2>&1", dir.string()));
    public_key = read_file(dir / "k.pub");
    package = make_package("0.2.4", "k.key");
    fs::create_directories(dir / "root/versions/0.2.3");
    // The "program" is just its version as text, which lets current_program() tell which version
    // `current` points to.
    std::ofstream(dir / "root/versions/0.2.3/orlavine") << "0.2.3";
    // The link target is relative, so it is resolved from inside the root and still works after
    // the whole root is renamed, as the foreign-owner case below needs.
    fs::create_directory_symlink("versions/0.2.3", dir / "root/current");
    // As the program makes them: the user's alone.
    for (const char* made : {"root", "root/versions", "root/versions/0.2.3", "root/versions/0.2.3/orlavine"}) {
      fs::permissions(dir / made, fs::perms(0700));
    }

    // Both handlers read the fixture's fields when a request arrives, so a test can change the
    // notice or the package while the server is running.
    server.Get("/v1/updates/linux-x86_64/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(manifest, "application/json");
    });
    server.Get("/pkg.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      // An empty body stands for a package that isn't there, which is how a test asks for a 404.
      if (served.empty()) {
        res.status = 404;
        return;
      }
      res.set_content(served, "application/gzip");
    });
    // The port must be known before offer() runs, since offer() writes it into the package URL.
    port = server.bind_to_any_port("127.0.0.1");
    listener = std::thread([this] { server.listen_after_bind(); });
    offer("0.2.4", signature_of(package));
    served = read_file(package);

    tray.shell = &shell;
    tray.host = &host;
    tray.sessions = session::create_session_manager().manager;
    tray.mcp = std::make_shared<mcp::McpStatusCell>();
    tray.clock = &clock;
    tray.version = "0.2.3";
    // Runs the tray's background work on the calling thread with an empty stop token, so a check
    // or install has ended when the click returns and tests need no waiting.
    tray.spawn = [](std::string, std::function<void(std::stop_token)> body) { body({}); };
    tray.make_updater = [this]() -> Result<std::unique_ptr<Updater>> {
      return std::unique_ptr<Updater>(std::make_unique<LinuxUpdater>(options()));
    };
    auto refresher = tray::create_tray(tray);
    ASSERT_TRUE(refresher);
    refresh = std::move(*refresher);
  }

  void TearDown() override {
    refresh = Task();
    // The listener thread leaves listen_after_bind() only once the server is stopped, so this has
    // to come before the join. The folder goes last, when no request can be running.
    server.stop();
    listener.join();
    fs::remove_all(dir);
  }

  // A package whose program prints `version`, signed with `key` as a release
  // of that version is.
  fs::path make_package(const std::string& version, const std::string& key) {
    const fs::path content = dir / ("content-" + version);
    fs::create_directories(content);
    std::ofstream(content / "orlavine") << version;
    const fs::path archive = dir / ("orlavine-" + version + ".tar.gz");
    run(fmt::format("tar -czf {} -C {} orlavine", archive.string(), content.string()));
    // The trusted comment names version and machine, as in "orlavine 0.2.4 linux-x86_64", and the
    // install compares it with the version that was offered.
    sign(archive, key, signed_comment(version, "linux-x86_64"));
    return archive;
  }

  // Signs `file` with `key` and `comment` as its trusted comment (or
  // minisign's own comment when it is empty).
  void sign(const fs::path& file, const std::string& key, const std::string& comment) {
    // The quotes keep a comment with spaces as one shell argument.
    const std::string with = comment.empty() ? "" : fmt::format("-t '{}'", comment);
    run(fmt::format("cd {} && minisign -S -s {} -m {} {} >/dev/null 2>&1", dir.string(), key, file.string(), with));
  }

  // minisign writes the signature beside the signed file, with .minisig added to its name.
  std::string signature_of(const fs::path& archive) { return read_file(archive.string() + ".minisig"); }

  // Replaces only the notice. The bytes sent for the package stay in `served`, so a test can pair
  // a version, a signature and a body that don't belong together.
  void offer(const std::string& version, const std::string& signature) {
    manifest = Json{{"version", version},
                    {"notes", "Notas"},
                    {"pub_date", "2026-12-01T00:00:00Z"},
                    {"platforms",
                     {{"linux-x86_64",
                       {{"url", fmt::format("http://127.0.0.1:{}/pkg.tar.gz", port)}, {"signature", signature}}}}}}
                   .dump();
  }

  LinuxUpdaterOptions options() {
    LinuxUpdaterOptions o;
    o.endpoint = fmt::format("http://127.0.0.1:{}/v1/updates/linux-x86_64/latest.json", port);
    o.target = "linux-x86_64";
    o.public_key = public_key;
    o.running_version = "0.2.3";
    o.install_root = dir / "root";
    o.fetch = [](const std::string& url, std::size_t, std::stop_token) -> Result<std::string> {
      httplib::Client client(url.substr(0, url.find('/', 8)));
      auto res = client.Get(url.substr(url.find('/', 8)));
      if (!res) return Err(Error("no answer"));
      if (res->status != 200) return Err(Error(fmt::format("HTTP {}", res->status)));
      return res->body;
    };
    // These two hooks only record that they were called, so a test can prove that a failed install
    // reached neither.
    o.installed = [this](const fs::path& program) { installed = program; };
    o.restart = [this]() { ++restarts; };
    return o;
  }

  // Relies on the update item being the seventh menu line; a line reads id|label|state, as in
  // "update|Atualizado|on".
  std::string update_label() { return host.menu_lines()[6]; }
  std::string current_program() { return read_file(dir / "root/current/orlavine"); }

  fs::path dir;
  // The server thread reads `manifest` and `served`, so tests write them only between requests.
  std::string public_key, manifest, served;
  fs::path package;
  httplib::Server server;
  int port = 0;
  std::thread listener;
  FakeShell shell{context::app_context().shell_config()};
  FakeTrayHost host;
  ManualClock clock;
  // Holds plain pointers to the shell, host and clock, so it is declared after them and destroyed
  // before them.
  tray::TrayApp tray;
  Task refresh;
  fs::path installed;
  int restarts = 0;
};

TEST_F(UpdaterTest, ANewerVersionIsOfferedInstalledAndStarted) {
  host.click_item("update");
  EXPECT_EQ(update_label(), "update|Instalar v0.2.4|on");
  EXPECT_EQ(current_program(), "0.2.3");  // nothing before the second click
  host.click_item("update");
  EXPECT_EQ(current_program(), "0.2.4");
  EXPECT_EQ(read_file(dir / "root/versions/0.2.3/orlavine"), "0.2.3");  // the previous version stays
  // The path goes through the `current` link and not the version's folder, so it stays valid when
  // a later install moves the link.
  EXPECT_EQ(installed, dir / "root/current/orlavine");
  EXPECT_EQ(restarts, 1);
}

TEST_F(UpdaterTest, AnOlderOrEqualVersionIsUpToDate) {
  for (const char* version : {"0.2.3", "0.2.2"}) {
    // The signature is a genuine one, but it plays no part: the version alone, compared with the
    // running 0.2.3, decides that there is nothing to offer.
    offer(version, signature_of(package));
    host.click_item("update");
    EXPECT_EQ(update_label(), "update|Atualizado|on") << version;
  }
}

// The notice is parsed whole, so it is fetched under a bound that fits a
// notice, far below a package's: one built to swell ([0,0,...]) or merely
// long is cut before it is read, and the process stays near where it was.
TEST_F(UpdaterTest, ANoticeLongerThanANoticeIsRefusedBeforeItIsRead) {
  LinuxUpdaterOptions bounded = options();
  // As the program fetches.
  bounded.fetch = service::fetch_file;
  // A real notice first, so the client's own start is not counted below.
  ASSERT_TRUE(LinuxUpdater(bounded).check().ok());

  // About 4 MiB of text holding some two million array elements, which would take far more memory
  // once parsed.
  std::string zeros = "[0";
  while (zeros.size() < (4u << 20)) zeros += ",0";
  // Drops the closing brace of the real notice and adds one more member. The padding alone is as
  // long as the bound, so the whole is sure to pass it.
  const std::string padded = manifest.substr(0, manifest.size() - 1) + R"(, "notes_more": ")" +
                             std::string(MAX_UPDATE_NOTICE_BYTES, 'n') + "\"}";
  // Shows that the padded notice is well formed, so its refusal below can only come from its
  // length.
  ASSERT_TRUE(Json::parse(padded).is_object());
  for (const std::string& notice : {zeros + "]", padded}) {
    manifest = notice;
    // Stays in place if the check succeeds, so the search for the bound in the message then fails
    // and prints "accepted".
    std::string refused = "accepted";
    const long growth = orlavine::testing::peak_growth_kb([&] {
      auto checked = LinuxUpdater(bounded).check();
      if (!checked) refused = checked.error().full_text();
    });
    EXPECT_NE(refused.find(std::to_string(MAX_UPDATE_NOTICE_BYTES) + " bytes"), std::string::npos) << refused;
    // A negative growth is not compared; otherwise the peak may rise by less than 16 MiB.
    if (growth >= 0) {
      EXPECT_LT(growth, 16 * 1024) << "kB";
    }
  }
}

TEST_F(UpdaterTest, BadPackagesFailAndLeaveTheInstalledVersion) {
  const fs::path other = make_package("9.9.9", "k.key");
  run(fmt::format("cd {} && minisign -G -W -p o.pub -s o.key >/dev/null 2>&1", dir.string()));
  // The suffix gives this package its own content folder and archive name, so it doesn't overwrite
  // the fixture's 0.2.4. Its signed comment differs too, but the log must name the key as the
  // reason.
  const fs::path foreign = make_package("0.2.4-foreign", "o.key");
  // A genuine older release, offered under a newer version.
  const fs::path older = make_package("0.2.2", "k.key");
  // The right bytes, signed without naming the version, or naming it for another machine.
  const fs::path plain = dir / "plain.tar.gz";
  fs::copy_file(package, plain);
  sign(plain, "k.key", "");
  const fs::path elsewhere = dir / "elsewhere.tar.gz";
  fs::copy_file(package, elsewhere);
  sign(elsewhere, "k.key", "orlavine 0.2.4 linux-aarch64");
  // A signed package whose program is a link to another program.
  fs::create_directories(dir / "content-link");
  // The target exists and can be run, so a test of the program that followed links would accept
  // it. tar stores the link itself.
  fs::create_symlink("/bin/sh", dir / "content-link/orlavine");
  const fs::path linked = dir / "linked.tar.gz";
  run(fmt::format("tar -czf {} -C {} orlavine", linked.string(), (dir / "content-link").string()));
  sign(linked, "k.key", signed_comment("0.2.4", "linux-x86_64"));
  // `file` supplies only the signature in the notice, while `body` is what the server sends; `log`
  // is a part of the message expected for that reason.
  struct Case {
    std::string name;
    std::string version;
    fs::path file;
    std::string body;
    std::string log;
  };
  // Each row breaks one thing. The truncated download, for example, has the genuine signature but
  // only the first 40 bytes, and the older release is validly signed as 0.2.2 while the notice
  // says 9.9.9.
  const std::vector<Case> cases = {
      {"signature of another file", "0.2.4", other, read_file(package), "signature verification failed"},
      {"another key", "0.2.4", foreign, read_file(foreign), "another key"},
      {"truncated download", "0.2.4", package, read_file(package).substr(0, 40), "signature verification failed"},
      {"missing package", "0.2.4", package, "", "HTTP 404"},
      {"older release as a newer version", "9.9.9", older, read_file(older),
       "signed as \"orlavine 0.2.2 linux-x86_64\", not \"orlavine 9.9.9 linux-x86_64\""},
      {"no version signed", "0.2.4", plain, read_file(plain), "not \"orlavine 0.2.4 linux-x86_64\""},
      {"another machine's release", "0.2.4", elsewhere, read_file(elsewhere), "orlavine 0.2.4 linux-aarch64"},
      {"program that is a link", "0.2.4", linked, read_file(linked), "install: the package has no orlavine"},
  };
  for (const auto& c : cases) {
    offer(c.version, signature_of(c.file));
    served = c.body;
    host.click_item("update");  // check
    // The check reads only the notice, so even a bad package is offered; its signature and content
    // are judged at install. After a failure the next click checks again, which lets one tray
    // serve all the rows.
    ASSERT_EQ(update_label(), "update|Instalar v" + c.version + "|on") << c.name;
    // Starts after the check, so the single line expected below is the install's own.
    LogCapture log;
    host.click_item("update");  // install
    ASSERT_EQ(log.lines().size(), 1u) << c.name;
    EXPECT_TRUE(log.lines()[0].starts_with("[tray] instalar atualização: ")) << log.lines()[0];
    EXPECT_TRUE(log.contains(c.log)) << c.name << ": " << log.lines()[0];
    EXPECT_EQ(update_label(), "update|Falha ao atualizar. Tentar de novo|on") << c.name;
    EXPECT_EQ(current_program(), "0.2.3") << c.name;
    // A refused package must leave no version folder behind, not even one that `current` doesn't
    // point to.
    EXPECT_FALSE(fs::exists(dir / "root/versions" / c.version)) << c.name;
  }
  EXPECT_EQ(restarts, 0);
  EXPECT_TRUE(installed.empty());
}

TEST_F(UpdaterTest, TarsSeveralLinesBecomeOneLogLine) {
  const fs::path not_tar = dir / "not-tar.tar.gz";
  std::ofstream(not_tar) << "not an archive";
  // The signature is valid for these bytes, so verification passes and the failure comes from
  // unpacking.
  sign(not_tar, "k.key", signed_comment("0.2.4", "linux-x86_64"));
  offer("0.2.4", signature_of(not_tar));
  served = read_file(not_tar);
  host.click_item("update");
  LogCapture log;
  host.click_item("update");
  ASSERT_EQ(log.lines().size(), 1u);
  // gzip's complaint and tar's two lines after it, joined.
  EXPECT_TRUE(log.lines()[0].starts_with("[tray] instalar atualização: unpack: gzip: ")) << log.lines()[0];
  EXPECT_NE(log.lines()[0].find("; tar: "), std::string::npos) << log.lines()[0];
  EXPECT_EQ(log.lines()[0].find('\n'), std::string::npos) << log.lines()[0];
}

TEST_F(UpdaterTest, ASecondInstallWhileOneRunsIsRefusedAndLeavesTheFirstIntact) {
  auto description = LinuxUpdater(options()).check();
  ASSERT_TRUE(description && *description);
  std::promise<void> downloading;
  std::promise<void> go_on;
  auto first_options = options();
  // The capture copies the original fetch before the assignment replaces it. The wrapper reports
  // that the download has begun and then holds it there, so the first install is caught halfway
  // with its lock taken. A promise can be set only once, so this relies on an install fetching
  // once.
  first_options.fetch = [inner = first_options.fetch, &downloading, &go_on](
                             const std::string& url, std::size_t max_bytes, std::stop_token stop) {
    downloading.set_value();
    go_on.get_future().wait();
    return inner(url, max_bytes, std::move(stop));
  };
  LinuxUpdater first(first_options);
  LinuxUpdater second(options());
  Status first_done = Ok();
  std::thread installing([&] { first_done = first.download_and_install(**description, {}, {}); });
  // Without this wait the second install could start before the first has the lock, and win.
  downloading.get_future().wait();
  const Status refused = second.download_and_install(**description, {}, {});
  // Must come before the join, as the first install is blocked until it is set.
  go_on.set_value();
  installing.join();
  // The assertions wait until after the join: one that returned earlier would destroy a running
  // std::thread and end the whole process. `first_done` is also written by that thread and can be
  // read only now.
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().full_text(), "install: another install is running");
  ASSERT_TRUE(first_done.ok()) << first_done.error().full_text();
  EXPECT_EQ(current_program(), "0.2.4");
  EXPECT_FALSE(fs::exists(dir / "root/versions/0.2.4.partial"));
  // Once the first is over, the lock is free again.
  EXPECT_TRUE(second.download_and_install(**description, {}, {}).ok());
  // Installing a version that is already in place succeeds too and leaves it current.
  EXPECT_EQ(current_program(), "0.2.4");
}

// Whoever can change the install folders chooses the program the user runs
// next: what an install makes is the user's alone under any umask, and
// folders an older version left open are closed.
TEST_F(UpdaterTest, WhatAnInstallMakesIsTheUsersAloneWhateverTheUmask) {
  for (const char* folder : {"root", "root/versions"}) fs::permissions(dir / folder, fs::perms(0777));
  // A package whose files and folders are open to all in the archive.
  const fs::path content = dir / "content-open";
  fs::create_directories(content / "lib");
  std::ofstream(content / "orlavine") << "0.2.4";
  std::ofstream(content / "lib" / "data") << "data";
  // Modes are set explicitly because the umask of the test run would have trimmed them at
  // creation.
  fs::permissions(content / "orlavine", fs::perms(0777));
  fs::permissions(content / "lib", fs::perms(0777));
  fs::permissions(content / "lib" / "data", fs::perms(0666));
  const fs::path archive = dir / "open.tar.gz";
  run(fmt::format("tar -czf {} -C {} orlavine lib", archive.string(), content.string()));
  sign(archive, "k.key", signed_comment("0.2.4", "linux-x86_64"));
  offer("0.2.4", signature_of(archive));
  served = read_file(archive);

  auto description = LinuxUpdater(options()).check();
  ASSERT_TRUE(description && *description);
  LogCapture log;
  // With a umask of 0 nothing is trimmed, so whatever the install doesn't close itself stays open.
  // The umask belongs to the whole process, so it is put back before any assertion can leave the
  // test.
  const mode_t before = ::umask(0);
  const Status done = LinuxUpdater(options()).download_and_install(**description, {}, {});
  ::umask(before);
  ASSERT_TRUE(done.ok()) << done.error().full_text();
  EXPECT_EQ(current_program(), "0.2.4");

  std::vector<std::string> open_to_others;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "root")) {
    // A symbolic link's own mode is 0777 on Linux and grants nothing, so it would be a false hit.
    if (entry.is_symlink()) continue;
    // The mask keeps the group and other bits: 0700 gives 0 and passes, while 0755 gives 055 and
    // is listed.
    if ((mode_of(entry.path()) & 077) != 0) {
      open_to_others.push_back(fmt::format("{} {:o}", entry.path().string(), mode_of(entry.path())));
    }
  }
  EXPECT_EQ(open_to_others, std::vector<std::string>{});
  EXPECT_EQ(mode_of(dir / "root"), 0700u);
  EXPECT_EQ(mode_of(dir / "root/versions/0.2.4"), 0700u);
  EXPECT_EQ(mode_of(dir / "root/versions/0.2.4/orlavine"), 0700u) << "the program still runs";
  EXPECT_EQ(mode_of(dir / "root/install.lock"), 0600u);
  const auto closed = [](const fs::path& folder) {
    return fmt::format("[tray] a pasta {} estava aberta a outros usuários (0777); agora só o dono a acessa (0700)",
                       folder.string());
  };
  // The whole log is compared: one line for each folder opened above, the parent first, and
  // nothing about the files from the archive.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{closed(dir / "root"), closed(dir / "root/versions")}));
}

// Without a folder of the user's own there is nowhere to install: a shared
// one such as /tmp could be another user's first.
TEST_F(UpdaterTest, WithoutAHomeNothingIsInstalled) {
  struct Env {
    const char* xdg_data_home;  // null: unset
    const char* home;
    const char* running;
    const char* root;  // "" for none
  };
  // An absolute XDG_DATA_HOME wins; unset, empty or relative, it gives way to HOME, which must be
  // absolute as well or there is no root. In the last row the program already runs from a versions
  // folder, so the root is the folder above it, /opt/o, with no environment needed.
  const Env cases[] = {
      {"/x/data", "/h", "/usr/bin/orlavine", "/x/data/orlavine/app"},
      {nullptr, "/h", "/usr/bin/orlavine", "/h/.local/share/orlavine/app"},
      {"", "/h", "/usr/bin/orlavine", "/h/.local/share/orlavine/app"},
      {"relative/data", "/h", "/usr/bin/orlavine", "/h/.local/share/orlavine/app"},
      {nullptr, nullptr, "/usr/bin/orlavine", ""},
      {"", "", "/usr/bin/orlavine", ""},
      {"relative", "relative", "/usr/bin/orlavine", ""},
      {nullptr, nullptr, "/opt/o/versions/0.2.3/orlavine", "/opt/o"},
  };
  // Copies the value, because the pointer from getenv may not survive the setenv calls that
  // follow.
  const auto keep = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  // Keeps unset and empty apart: no value removes the variable, while an empty string sets it to
  // "".
  const auto put = [](const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  };
  const auto saved_data = keep("XDG_DATA_HOME"), saved_home = keep("HOME");
  for (const Env& c : cases) {
    put("XDG_DATA_HOME", c.xdg_data_home ? std::optional<std::string>(c.xdg_data_home) : std::nullopt);
    put("HOME", c.home ? std::optional<std::string>(c.home) : std::nullopt);
    // A failed expectation doesn't leave the test, so the real environment is restored after the
    // loop in any case.
    EXPECT_EQ(default_install_root(c.running), fs::path(c.root))
        << (c.xdg_data_home ? c.xdg_data_home : "-") << " " << (c.home ? c.home : "-") << " " << c.running;
  }
  put("XDG_DATA_HOME", saved_data);
  put("HOME", saved_home);

  auto description = LinuxUpdater(options()).check();
  ASSERT_TRUE(description && *description);
  LinuxUpdaterOptions homeless = options();
  homeless.install_root.clear();
  int fetched = 0;
  // Counts calls to show that the refusal comes before anything is downloaded.
  homeless.fetch = [&fetched](const std::string&, std::size_t, std::stop_token) -> Result<std::string> {
    ++fetched;
    return Err(Error("no fetch expected"));
  };
  const Status refused = LinuxUpdater(homeless).download_and_install(**description, {}, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().full_text(), "install: no home folder to install into");
  EXPECT_EQ(fetched, 0);

  // Giving a folder to another user takes root, so the rest runs only then.
  if (::geteuid() != 0) return;
  // An install folder another user made is theirs: nothing goes into it. It
  // is set aside, and the version goes into a new folder of the user's.
  ASSERT_EQ(::chown((dir / "root").c_str(), 65534, 65534), 0);
  LogCapture log;
  const Status installed = LinuxUpdater(options()).download_and_install(**description, {}, {});
  ASSERT_TRUE(installed.ok()) << installed.error().full_text();
  const std::string aside = "[tray] " + (dir / "root").string() +
                            " era uma pasta de outro usuário (uid 65534); agora está em " +
                            (dir / "root.alheio").string();
  EXPECT_TRUE(log.contains(aside));
  // The old install is moved whole, and its relative `current` link still finds its own 0.2.3.
  EXPECT_EQ(read_file(dir / "root.alheio/current/orlavine"), "0.2.3");
  EXPECT_FALSE(fs::exists(dir / "root.alheio/versions/0.2.4"));
  EXPECT_EQ(current_program(), "0.2.4");
  struct stat st {};
  // lstat looks at the entry itself, so a link left at this path would not pass for the new
  // folder.
  ASSERT_EQ(::lstat((dir / "root").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  // The mask includes the set-id and sticky bits, so the mode must be exactly 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(UpdaterTest, AVersionThatIsNoVersionNamesNoFolder) {
  // Joined to root/versions this name would climb two levels, to `escape` directly under the test
  // folder, which is the path looked for at the end.
  offer("../../escape", signature_of(package));
  LogCapture log;
  host.click_item("update");
  // The message is the one for checking, so the version is refused on the first click, before an
  // install is offered.
  EXPECT_TRUE(log.contains("[tray] verificar atualização: ")) << (log.lines().empty() ? "" : log.lines()[0]);
  EXPECT_FALSE(fs::exists(dir / "escape"));
}

}  // namespace
}  // namespace orlavine::platform
