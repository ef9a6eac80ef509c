/*
 * Covers the parts of the account code that need no service: who counts as signed in, how an
 * account is cleared, how the main window is brought forward and what the device is called. The
 * AccountTest cases put the credential store and the overlay into a chosen state, make one step
 * fail, and check what was already changed by then. Clearing goes credential first, overlay
 * second, event last, and the failure tests each stop it at a different point. The window tests
 * run against a fake shell, the device name tests against the real process environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "account/account.h"
#include "account_fixture.h"
#include "core/log.h"
#include "platform/fake/fake_shell.h"

namespace orlavine::account {
namespace {

using Event = std::pair<std::string, Json>;

// Three answers are told apart: nullopt for signed out, the empty string for a token without a
// usable e-mail, and the e-mail itself. An empty result therefore still means signed in.
TEST_F(AccountTest, CurrentEmailFollowsTheTokenAndTheOverlay) {
  EXPECT_EQ(current_account_email(config_, credentials_), std::nullopt);
  EXPECT_EQ(AccountSummary{current_account_email(config_, credentials_)}.to_json(), Json::parse(R"({"email":null})"));

  // A token without a stored e-mail, or with one that is not text, is the empty e-mail.
  ASSERT_TRUE(credentials_.write(config::ACCOUNT_CREDENTIAL, "tok").ok());
  EXPECT_EQ(current_account_email(config_, credentials_), "");
  ASSERT_TRUE(config::save_overlay(config_, Json{{"account", Json{{"email", 5}}}}).ok());
  EXPECT_EQ(current_account_email(config_, credentials_), "");

  ASSERT_TRUE(config::save_overlay(config_, Json{{"account", Json{{"email", "ana@example.com"}}}}).ok());
  EXPECT_EQ(current_account_email(config_, credentials_), "ana@example.com");

  // An e-mail without any token is not a signed-in account.
  ASSERT_TRUE(credentials_.remove(config::ACCOUNT_CREDENTIAL).ok());
  EXPECT_EQ(current_account_email(config_, credentials_), std::nullopt);
}

TEST_F(AccountTest, ClearAccountForgetsTokenEmailAndAnOldOverlayToken) {
  sign_in_as("ana@example.com");
  ASSERT_TRUE(config::save_overlay(config_, Json{{"account", Json{{"token", "old-token"}}}}).ok());

  auto cleared = clear_account(env_);
  ASSERT_TRUE(cleared.ok()) << cleared.error().full_text();
  EXPECT_EQ(*cleared, std::nullopt);
  EXPECT_EQ(stored_token(), std::nullopt);
  // One null replaces the whole object, so the e-mail and the old token go together.
  EXPECT_EQ(overlay_file().at("account"), Json(nullptr));
  EXPECT_EQ(config::configured_account_email(config_), std::nullopt);
  EXPECT_EQ(events_.events(), (std::vector<Event>{{"account:changed", Json{{"email", nullptr}}}}));
}

// The credential goes first, so a locked keyring stops the clearing while the overlay and the
// event list are still untouched.
TEST_F(AccountTest, ClearAccountStopsBeforeChangingAnythingWhenTheCredentialCannotGo) {
  sign_in_as("ana@example.com");
  credentials_.fail_removes(Error("keyring locked"));

  auto cleared = clear_account(env_);
  ASSERT_FALSE(cleared.ok());
  EXPECT_EQ(cleared.error().full_text(), "keyring locked");
  EXPECT_EQ(stored_token(), "tok-1");
  EXPECT_EQ(config::configured_account_email(config_), "ana@example.com");
  EXPECT_TRUE(events_.events().empty());
}

TEST_F(AccountTest, ClearAccountWithABrokenOverlayLeavesTheCredentialGone) {
  sign_in_as("ana@example.com");
  // Makes the second step fail. The credential is already gone by then and is not put back, and no
  // event announces the half-finished clearing.
  config_.mark_broken();

  auto cleared = clear_account(env_);
  ASSERT_FALSE(cleared.ok());
  EXPECT_TRUE(cleared.error().full_text().starts_with("config lock envenenado")) << cleared.error().full_text();
  EXPECT_EQ(stored_token(), std::nullopt);
  EXPECT_TRUE(events_.events().empty());
}

// A sign-out whose overlay cannot be written: what this run shows is what the
// next start shows (here the token an earlier version kept in the overlay
// still signs in), not an account gone only until the restart.
TEST_F(AccountTest, ClearAccountWhoseOverlayCannotBeWrittenShowsWhatTheNextStartShows) {
  sign_in_as("ana@example.com");
  // Saving merges into the existing account object: the e-mail written by sign_in_as survives
  // beside the token, and the checks below depend on both.
  ASSERT_TRUE(config::save_overlay(config_, Json{{"account", Json{{"token", "old-token"}}}}).ok());
  // A directory standing at the temporary file's path makes the overlay's write fail with "Is a
  // directory", error 21 on Linux.
  std::filesystem::path temporary = config::settings_local_path();
  temporary += ".tmp";
  std::filesystem::create_directories(temporary);

  auto cleared = clear_account(env_);
  ASSERT_FALSE(cleared.ok());
  EXPECT_EQ(cleared.error().full_text(), "persistir overlay: Is a directory (os error 21)");
  EXPECT_EQ(stored_token(), std::nullopt);
  // The failed save must not leave the cleared values in memory: the credential is gone, but the
  // overlay's old token and e-mail still count.
  EXPECT_EQ(current_account_email(config_, credentials_), "ana@example.com");
  // Loads the same profile from disk again, as a restart would, and has to agree with the running
  // configuration.
  auto next_start = config::load_config();
  ASSERT_TRUE(next_start.ok()) << next_start.error().full_text();
  EXPECT_EQ(current_account_email(**next_start, credentials_), "ana@example.com");
  EXPECT_TRUE(events_.events().empty());
}

// Windows get a label and otherwise keep their defaults, since the focus tests look windows up by
// label.
platform::ShellConfig shell_with(std::vector<std::string> labels) {
  platform::ShellConfig config;
  config.identifier = "org.orlavine.test";
  for (auto& label : labels) {
    platform::WindowDef window;
    window.label = std::move(label);
    config.windows.push_back(std::move(window));
  }
  return config;
}

TEST(FocusMainWindow, UnminimisesShowsAndFocusesTheMainWindowOnTheWindowThread) {
  platform::FakeShell shell(shell_with({"widget", "main"}));
  ASSERT_TRUE(shell.minimize("main").ok());
  // Counted after the minimize, so whatever that recorded stays out of the comparison below.
  const auto before = shell.calls().size();

  focus_main_window(shell);
  EXPECT_EQ(shell.calls().size(), before);  // nothing until the window thread runs it
  // Stands in for the window thread by running the queued work here.
  shell.run_posted();

  const auto calls = shell.calls();
  EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
            (std::vector<std::string>{"unminimize main", "show main", "set_focus main"}));
  const auto main = shell.window("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
  EXPECT_FALSE(main->minimized);
}

// The list is compared after the posted work has run as well, so a missing "main" is passed over
// without touching "widget".
TEST(FocusMainWindow, WithoutAMainWindowNothingHappens) {
  platform::FakeShell shell(shell_with({"widget"}));
  const auto before = shell.calls();
  focus_main_window(shell);
  shell.run_posted();
  EXPECT_EQ(shell.calls(), before);
}

// Environment variables belong to the whole process, so both are saved before each test and put
// back after it; otherwise later tests that call device_name would see the leftovers.
class DeviceNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    save("COMPUTERNAME", computer_);
    save("HOSTNAME", host_);
  }
  void TearDown() override {
    restore("COMPUTERNAME", computer_);
    restore("HOSTNAME", host_);
  }
  // Copies the value, because getenv's pointer may not survive a later setenv. An unset variable
  // leaves the slot empty, which restore turns back into unset, not into an empty string.
  static void save(const char* name, std::optional<std::string>& slot) {
    if (const char* v = std::getenv(name)) slot = v;
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    if (slot)
      ::setenv(name, slot->c_str(), 1);
    else
      ::unsetenv(name);
  }
  // Null unsets the variable while "" sets it to empty; the cases below need both.
  static void set(const char* name, const char* value) {
    if (value != nullptr)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  std::optional<std::string> computer_, host_;
};

TEST_F(DeviceNameTest, ComputerNameThenHostNameThenTheFixedName) {
  struct Case {
    const char* computer;
    const char* host;
    const char* expected;
  };
  // The bytes 0xff and 0xfe never occur in valid UTF-8, and such a value is skipped as if unset.
  // With "bad\xff" and "laptop" the host name is used; with both values bad, the fixed name.
  const Case cases[] = {
      {"DESK-1", "laptop", "DESK-1"},
      {nullptr, "laptop", "laptop"},
      {"", "laptop", ""},  // an empty value still counts
      {"bad\xff", "laptop", "laptop"},
      {"bad\xff", "bad\xfe", "orlavine desktop"},
      {nullptr, nullptr, "orlavine desktop"},
  };
  for (const auto& c : cases) {
    set("COMPUTERNAME", c.computer);
    set("HOSTNAME", c.host);
    EXPECT_EQ(device_name(), c.expected) << (c.computer ? c.computer : "(unset)");
  }
}

}  // namespace
}  // namespace orlavine::account
