/*
 * Checks the steps that run before the desktop shell: moving the legacy data folder to its present
 * place, loading config.yaml and turning it into the first MCP status. One group of tests calls
 * these functions directly under a temporary home; the other spawns the STARTUP_PROBE program with
 * a HOME of its own and judges its exit code, its two outputs and the files it leaves. Both work
 * on real files, so a test lays out the folders first, runs the step, and then reads the disk and
 * the log back.
 */
#include "app/startup.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include "mcp/status.h"
#include "config/paths.h"
#include "core/log.h"
#include "support/temp_home.h"

extern char** environ;

namespace orlavine::app {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::TempHomeTest;
using testing::write_file;

class StartupTest : public TempHomeTest {};

TEST_F(StartupTest, OnlyTheLegacyFolderIsMovedWithItsContents) {
  write_file(config::legacy_data_dir() / "notes" / "a.json", "{}");
  write_file(config::legacy_data_dir() / "config.yaml", "mcp:\n  port: 5000\n");
  migrate_legacy_data_dir();
  EXPECT_FALSE(fs::exists(config::legacy_data_dir()));
  EXPECT_EQ(read_file(config::data_dir() / "notes" / "a.json"), "{}");
  // 5000 is not the default port, so it can only come from the config.yaml that moved along with
  // the notes.
  EXPECT_EQ(config::mcp_port(*load_startup_config()), 5000);
}

// The same file name holds a different text in each folder, so a merge or an overwrite in either
// direction would show.
TEST_F(StartupTest, BothFoldersLeaveTheLegacyOneUntouched) {
  write_file(config::legacy_data_dir() / "keep.txt", "legacy");
  write_file(config::data_dir() / "keep.txt", "current");
  migrate_legacy_data_dir();
  EXPECT_EQ(read_file(config::legacy_data_dir() / "keep.txt"), "legacy");
  EXPECT_EQ(read_file(config::data_dir() / "keep.txt"), "current");
}

// A migration that prepared an empty data folder in advance would fail here: with nothing to move,
// neither folder may appear.
TEST_F(StartupTest, NeitherFolderMovesNothing) {
  migrate_legacy_data_dir();
  EXPECT_FALSE(fs::exists(config::legacy_data_dir()));
  EXPECT_FALSE(fs::exists(config::data_dir()));
}

TEST_F(StartupTest, FailedMigrationIsLoggedAndStartGoesOn) {
  write_file(config::legacy_data_dir() / "keep.txt", "legacy");
  // A dangling link at the new name: its metadata can't be read, and a folder
  // can't be renamed over it.
  fs::create_symlink(config::profile_dir() / "nowhere", config::data_dir());
  // Captured from here on, after the folders are laid out, so the single line counted below comes
  // from the migration alone.
  LogCapture log;
  migrate_legacy_data_dir();
  ASSERT_EQ(log.lines().size(), 1u);
  // Renaming a folder onto an existing entry that is not a folder fails with ENOTDIR, which is 20
  // on Linux. The link itself is the target; rename does not follow it.
  EXPECT_EQ(log.lines()[0], "[orlavine] falha ao migrar " + config::legacy_data_dir().string() + " para " +
                                config::data_dir().string() + ": Not a directory (os error 20)");
  EXPECT_EQ(read_file(config::legacy_data_dir() / "keep.txt"), "legacy");
}

// The bracket opens a list that never closes, so the whole file fails to parse and not just the
// mcp key. The load still returns a usable configuration.
TEST_F(StartupTest, InvalidYamlIsReportedOnceAndEveryKeyTakesItsDefault) {
  write_file(config::data_dir() / "config.yaml", "mcp: [unclosed\n");
  LogCapture log;
  const auto config = load_startup_config();
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "[orlavine] config inicial vazio (parsear config.yaml); usando defaults");
  EXPECT_TRUE(config::mcp_enabled(*config));
  EXPECT_EQ(config::mcp_port(*config), 47823);
}

TEST_F(StartupTest, McpStatusFromTheConfiguration) {
  struct Case {
    const char* yaml;
    bool enabled;
    unsigned port;
  };
  // A port counts only as a whole number from 0 to 65535, both ends included; 70000, -1, 8080.5
  // and the quoted '8080' all fall back to 47823. Likewise a plain `no` does not switch the server
  // off, while `false` does.
  const Case cases[] = {
      {"mcp:\n  port: 70000\n", true, 47823},  {"mcp:\n  port: -1\n", true, 47823},
      {"mcp:\n  port: 8080.5\n", true, 47823}, {"mcp:\n  port: '8080'\n", true, 47823},
      {"mcp:\n  port: 0\n", true, 0},          {"mcp:\n  port: 65535\n", true, 65535},
      {"mcp:\n  enabled: no\n", true, 47823},  {"mcp:\n  enabled: false\n", false, 47823},
  };
  for (const auto& c : cases) {
    write_file(config::config_yaml_path(), c.yaml);
    const auto config = load_startup_config();
    const mcp::McpStatus status = mcp::initial_mcp_status(*config);
    EXPECT_EQ(status.enabled, c.enabled) << c.yaml;
    EXPECT_EQ(config::mcp_port(*config), c.port) << c.yaml;
    EXPECT_EQ(status.url, "http://127.0.0.1:" + std::to_string(c.port) + "/mcp") << c.yaml;
    // This status is derived from the configuration alone, so even an enabled server is reported
    // as not running, and without an error.
    EXPECT_FALSE(status.running);
    EXPECT_EQ(status.error, std::nullopt);
  }
}

// --- the same steps in a process of their own, as the program runs them ---

struct ProbeRun {
  // Stays -1 when the spawn fails or a signal ends the child; a real exit status lies between 0
  // and 255, so the two can't be confused.
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the probe to its end and returns what it left. Output goes to files instead of pipes, so
// the child can't block on a full pipe while this side sits in waitpid.
ProbeRun run_probe(const fs::path& home, const fs::path& working_dir = {}) {
  // A folder apart from the home and the working folder, so the output files don't disturb checks
  // on what the program created there.
  TempDir io;
  const std::string out = (io.path() / "out").string(), err = (io.path() / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // An empty path keeps the caller's working folder. File actions run in the order they were
  // added, so both outputs are open before the folder changes.
  if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
  // The child gets these two variables and nothing else from the test's own environment, so the
  // result does not depend on who runs it.
  std::vector<std::string> env_text{"HOME=" + home.string(), "PATH=/usr/bin:/bin"};
  std::vector<char*> env;
  // The pointers lead into the strings of env_text, which must stay unchanged until the spawn; the
  // list ends with a null pointer.
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string program = STARTUP_PROBE;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  ProbeRun run;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // Read after waitpid, when the child has ended and written everything.
  run.out = read_file(out);
  run.err = read_file(err);
  return run;
}

// A relative HOME would make a new, empty library below whatever folder the
// program was started in: the start stops and says why, on standard error
// when there is no window.
TEST(StartupProcess, ARelativeHomeStopsTheStartAndMakesNothing) {
  TempDir working;
  for (const char* home : {"casa", "./casa"}) {
    SCOPED_TRACE(home);
    ProbeRun run = run_probe(home, working.path());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "O Orlavine não pôde iniciar.\n\nA variável HOME (" + std::string(home) +
                           ") não é um caminho absoluto: o Orlavine não sabe onde fica a pasta do usuário, e não cria "
                           "uma biblioteca nova e vazia na pasta atual.\n");
    // A relative HOME resolves against the working folder, so a library created by mistake would
    // turn up here.
    EXPECT_TRUE(fs::is_empty(working.path()));
  }
}

TEST(StartupProcess, MigratesOnlyWhenTheLegacyFolderIsAlone) {
  TempDir home;
  write_file(home.path() / ".bextarin" / "notes" / "m.json", "{}");
  write_file(home.path() / ".bextarin" / "config.yaml", "mcp:\n  port: 4100\n");
  ProbeRun run = run_probe(home.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_FALSE(fs::exists(home.path() / ".bextarin"));
  EXPECT_EQ(read_file(home.path() / ".orlavine" / "notes" / "m.json"), "{}");
  EXPECT_EQ(run.out, R"({"enabled":true,"running":false,"url":"http://127.0.0.1:4100/mcp","error":null})"
                     "\n");

  TempDir both;
  write_file(both.path() / ".bextarin" / "keep.txt", "legacy");
  write_file(both.path() / ".orlavine" / "keep.txt", "current");
  run = run_probe(both.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(read_file(both.path() / ".bextarin" / "keep.txt"), "legacy");
  EXPECT_EQ(read_file(both.path() / ".orlavine" / "keep.txt"), "current");
  // The test put only keep.txt there, so this file was written by the start itself: it went on
  // normally after leaving both folders alone.
  EXPECT_TRUE(fs::exists(both.path() / ".orlavine" / "config.yaml"));
}

TEST(StartupProcess, InvalidYamlGoesOnWithDefaults) {
  TempDir home;
  write_file(home.path() / ".orlavine" / "config.yaml", "mcp: [unclosed\n");
  fs::permissions(home.path() / ".orlavine", fs::perms::owner_all);  // as the program makes it
  const ProbeRun run = run_probe(home.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Standard error is compared whole, so a second report of the same bad file would fail the test.
  EXPECT_EQ(run.err, "[orlavine] config inicial vazio (parsear config.yaml); usando defaults\n");
  EXPECT_EQ(run.out, R"({"enabled":true,"running":false,"url":"http://127.0.0.1:47823/mcp","error":null})"
                     "\n");
}

}  // namespace
}  // namespace orlavine::app
