// A signed-out (or signed-in) application for the account tests: a temporary
// profile, the configuration, an in-memory credential store and recorded events.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "account/account.h"
#include "config/config.h"
#include "config/paths.h"
#include "core/clock.h"
#include "core/i18n.h"
#include "core/json_read.h"
#include "platform/event_sink.h"
#include "platform/fake/fake_credential_store.h"
#include "support/temp_home.h"

namespace orlavine::account {

// Tests reach the account functions through env_, then inspect the members it was built from.
class AccountTest : public orlavine::testing::TempHomeTest {
 protected:
  // UI_ENGLISH is shared by the whole process. Resetting it on both sides keeps a test that stops
  // early from leaking English into the next one.
  void SetUp() override { UI_ENGLISH = false; }
  void TearDown() override { UI_ENGLISH = false; }

  // Writes the state directly, so no request or event results. A failing ASSERT leaves only this
  // helper; the calling test goes on.
  void sign_in_as(const std::string& email, const std::string& token = "tok-1") {
    ASSERT_TRUE(credentials_.write(config::ACCOUNT_CREDENTIAL, token).ok());
    ASSERT_TRUE(config::save_overlay(config_, Json{{"account", Json{{"email", email}}}}).ok());
  }

  // settings.local.json as JSON (an object when the file is missing).
  Json overlay_file() const {
    const auto path = config::settings_local_path();
    if (!std::filesystem::exists(path)) return Json::object();
    auto parsed = parse_json(orlavine::testing::read_file(path));
    // ASSERT_TRUE needs a void function, so an unparsable file is recorded as a failure and read
    // as null.
    EXPECT_TRUE(parsed.ok());
    return parsed.ok() ? *parsed : Json();
  }

  std::optional<std::string> stored_token() const {
    // Reads the credential store alone; a token kept only in the overlay is not reported.
    const auto entries = credentials_.entries();
    const auto it = entries.find(config::ACCOUNT_CREDENTIAL);
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }

  config::Config config_;
  platform::FakeCredentialStore credentials_;
  platform::RecordingEventSink events_;
  SignInState sign_in_;
  ManualClock clock_;
  int focus_calls_ = 0;
  // Must stay last: members are initialised in declaration order, and this one is built from those
  // above.
  AccountEnv env_{config_, credentials_, events_, sign_in_, clock_, [this] { ++focus_calls_; }};
};

}  // namespace orlavine::account
