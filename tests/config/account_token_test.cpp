/*
 * Checks where account_token finds a token: first the stored account credential, then
 * account.token in the config, and failing both an error that asks the user to sign in. A
 * credential that is empty, not UTF-8, unreadable or stored under another name counts as none, and
 * a config token counts only as a non-empty string. Each row builds its own store and config, so
 * rows do not affect one another.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/config.h"
#include "platform/fake/fake_credential_store.h"

namespace orlavine::config {
namespace {

TEST(AccountToken, CredentialFirstThenAnEarlierVersionsTokenThenTheSignInError) {
  struct Case {
    const char* name;
    const char* credential_name;  // null: nothing stored
    std::string secret;
    bool read_fails;
    // Json(nullptr) is different from nullopt: it writes the key with a null value.
    std::optional<Json> config_token;  // account.token; nullopt: no such key
    std::optional<std::string> expected;
  };
  const std::string legacy = "tok-legacy";
  const Case cases[] = {
      {"credential wins", "orlavine/account", "tok-cred", false, Json(legacy), "tok-cred"},
      {"credential alone", "orlavine/account", "tok-cred", false, std::nullopt, "tok-cred"},
      {"empty credential", "orlavine/account", "", false, Json(legacy), legacy},
      {"credential not UTF-8", "orlavine/account", "tok\xff", false, Json(legacy), legacy},
      {"failing read counts as none", "orlavine/account", "tok-cred", true, Json(legacy), legacy},
      {"other credential name", "orlavine/other", "tok-cred", false, Json(legacy), legacy},
      {"no credential", nullptr, "", false, Json(legacy), legacy},
      {"nothing at all", nullptr, "", false, std::nullopt, std::nullopt},
      {"empty legacy token", nullptr, "", false, Json(""), std::nullopt},
      {"null legacy token", nullptr, "", false, Json(nullptr), std::nullopt},
      {"legacy token not a text", nullptr, "", false, Json(42), std::nullopt},
      {"failing read and no token", "orlavine/account", "tok-cred", true, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    platform::FakeCredentialStore store;
    if (c.credential_name != nullptr) {
      ASSERT_TRUE(store.write(c.credential_name, c.secret).ok());
    }
    // The secret is stored before reads start failing, so the row has a token that is present but
    // cannot be read.
    if (c.read_fails) store.fail_reads(Error("Cannot autolaunch D-Bus"));
    // The address is there in every row, which shows that an email without a token is not enough.
    Json root = {{"account", {{"email", "ana@example.com"}}}};
    if (c.config_token) root["account"]["token"] = *c.config_token;
    const Config config(root);

    auto token = account_token(config, store);
    if (c.expected) {
      ASSERT_TRUE(token.ok()) << c.name << ": " << token.error().full_text();
      EXPECT_EQ(*token, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(token.ok()) << c.name;
      EXPECT_EQ(token.error().full_text(), "Entre na sua conta orlavine para transcrever e resumir.") << c.name;
    }
  }
}

}  // namespace
}  // namespace orlavine::config
