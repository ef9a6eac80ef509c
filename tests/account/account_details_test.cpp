/*
 * Checks what account_details and sign_out do to a signed-in account when the service accepts,
 * refuses, garbles or never receives the request. A typical test signs in with a token issued by
 * the fake service, makes one call on env_, and compares the reply with the stored token, the
 * overlay file, the recorded events and the requests the service saw. Two helpers describe the end
 * states, untouched and cleared. For account_details a 401 clears the account and other failures
 * leave it alone; sign_out clears it unless the credential cannot be removed.
 */
#include <gtest/gtest.h>

#include "account/account.h"
#include "core/log.h"
#include "service_fixture.h"
#include "service/api_base.h"

namespace orlavine::account {
namespace {

using Event = std::pair<std::string, Json>;
using orlavine::testing::ScriptedReply;

// Both sign_out's reply and the payload of account:changed. The comparisons are exact, so "email"
// has to be present as null, not left out.
const Json kSignedOut = Json{{"email", nullptr}};

class AccountDetailsTest : public AccountServiceTest {
 protected:
  // Signed in with a token the fake service knows.
  std::string sign_in_with_service(const std::string& email = "ana@example.com") {
    // Issued first and stored second, so the service and the credential store hold the same token
    // and a later revoke or token_valid concerns the one in use.
    const std::string token = accounts_.issue_token(email);
    sign_in_as(email, token);
    return token;
  }

  // The e-mail is fixed, so this fits only a sign-in with the default address. The empty event
  // list covers the whole test, not just the last call.
  void expect_still_signed_in(const std::string& token) {
    EXPECT_EQ(stored_token(), token);
    EXPECT_EQ(current_account_email(config_, credentials_), "ana@example.com");
    EXPECT_TRUE(events_.events().empty());
  }

  // The overlay keeps the "account" key with a null value. The event list must hold exactly one
  // entry since the test began, so this cannot be used after a second sign-out in the same test.
  void expect_cleared() {
    EXPECT_EQ(stored_token(), std::nullopt);
    EXPECT_EQ(overlay_file().at("account"), Json(nullptr));
    EXPECT_EQ(current_account_email(config_, credentials_), std::nullopt);
    EXPECT_EQ(events_.events(), (std::vector<Event>{{"account:changed", kSignedOut}}));
  }
};

TEST_F(AccountDetailsTest, NotSignedInRepliesNullWithoutAsking) {
  auto details = account_details(env_);
  ASSERT_TRUE(details.ok());
  EXPECT_EQ(*details, Json(nullptr));
  EXPECT_EQ(service_.request_count(), 0u);
  EXPECT_TRUE(events_.events().empty());
}

// Besides the reply, this pins the request's shape and that a successful read leaves token, e-mail
// and events as they were.
TEST_F(AccountDetailsTest, ASignedInAccountGetsItsEmailFromTheService) {
  const std::string token = sign_in_with_service();
  auto details = account_details(env_);
  ASSERT_TRUE(details.ok()) << details.error().full_text();
  EXPECT_EQ(*details, (Json{{"email", "ana@example.com"}}));
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/v1/account");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + token);
  expect_still_signed_in(token);
}

// To the caller a revoked token is a success with null, the same answer as never having signed in;
// the clearing happens on the way.
TEST_F(AccountDetailsTest, ARevokedTokenClearsTheAccount) {
  const std::string token = sign_in_with_service();
  accounts_.revoke(token);
  auto details = account_details(env_);
  ASSERT_TRUE(details.ok()) << details.error().full_text();
  EXPECT_EQ(*details, Json(nullptr));
  expect_cleared();
  EXPECT_EQ(service_.request_count(), 1u);  // a 401 is not retried
}

// The credential is removed before the rest is touched, so when that fails the e-mail stays, no
// event goes out, and the removal's error takes the place of the null reply.
TEST_F(AccountDetailsTest, A401WhoseClearingFailsRepliesThatError) {
  const std::string token = sign_in_with_service();
  accounts_.revoke(token);
  credentials_.fail_removes(Error("keyring locked"));
  auto details = account_details(env_);
  ASSERT_FALSE(details.ok());
  EXPECT_EQ(details.error().full_text(), "keyring locked");
  expect_still_signed_in(token);
}

TEST_F(AccountDetailsTest, UnusableRepliesAreErrorsAndClearNothing) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    bool english;
    std::string text;  // the start of the error's whole chain
  };
  // Two kinds of failure: an error status is reported by its number and reason phrase, while a 200
  // with an unusable body is a read error. For the last two cases only the prefix is pinned, as
  // the parser's own words follow it.
  const Case cases[] = {
      {"404", reply(404, R"({"error":{"message":"nope"}})"), true, "Orlavine server responded 404 Not Found"},
      {"500", reply(500, "oops"), false, "O servidor do orlavine respondeu 500 Internal Server Error"},
      {"no email", reply(200, R"({"plan":"free"})"), true, "read account data: missing field `email`"},
      {"email not text", reply(200, R"({"email":3})"), false, "ler os dados da conta: invalid type"},
      {"not JSON", reply(200, "<html>"), true, "read account data: "},
      {"empty", reply(200, ""), false, "ler os dados da conta: "},
  };
  const std::string token = sign_in_with_service();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UI_ENGLISH = c.english;
    service_.script("GET", "/v1/account", {c.reply});
    auto details = account_details(env_);
    // Put back before the assertions, because a failing ASSERT_FALSE leaves the test at once.
    UI_ENGLISH = false;
    ASSERT_FALSE(details.ok());
    EXPECT_TRUE(details.error().full_text().starts_with(c.text)) << details.error().full_text();
    expect_still_signed_in(token);
  }
  // Six cases, six requests: none of these replies is retried, the 500 included.
  EXPECT_EQ(service_.request_count(), std::size(cases));
}

TEST_F(AccountDetailsTest, AnUnreachableServiceIsReportedAsSuch) {
  const std::string token = sign_in_with_service();
  service::set_api_base_for_tests(unreachable_origin());
  for (const bool english : {false, true}) {
    UI_ENGLISH = english;
    auto details = account_details(env_);
    UI_ENGLISH = false;
    ASSERT_FALSE(details.ok());
    EXPECT_EQ(details.error().short_text(),
              english ? "Could not reach the Orlavine server" : "Não foi possível falar com o servidor do orlavine");
    // The translated sentence is only the outer layer; the underlying cause stays attached beneath
    // it.
    EXPECT_NE(details.error().inner(), nullptr);
  }
  expect_still_signed_in(token);
}

TEST_F(AccountDetailsTest, SignOutRevokesTheTokenAndClears) {
  const std::string token = sign_in_with_service();
  LogCapture log;
  auto reply = sign_out(env_);
  ASSERT_TRUE(reply.ok()) << reply.error().full_text();
  EXPECT_EQ(*reply, kSignedOut);
  EXPECT_FALSE(accounts_.token_valid(token));
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/auth/logout");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + token);
  // The bearer header alone says which token to revoke.
  EXPECT_EQ(requests[0].body, "");
  expect_cleared();
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(AccountDetailsTest, SignOutClearsWhateverTheServiceAnswers) {
  for (const int status : {500, 401}) {
    SCOPED_TRACE(status);
    // Signs in anew each round, since the previous sign-out removed the token.
    sign_in_with_service();
    service_.script("POST", "/v1/auth/logout", {reply(status, R"({"error":{"message":"no"}})")});
    LogCapture log;
    auto reply = sign_out(env_);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(*reply, kSignedOut);
    EXPECT_EQ(stored_token(), std::nullopt);
    EXPECT_EQ(overlay_file().at("account"), Json(nullptr));
    // An HTTP answer, even an error, leaves no log line; a service that cannot be reached does, as
    // the next test shows.
    EXPECT_TRUE(log.lines().empty());
    // Looks at the last event only, because in the second round the list still holds the first
    // round's event.
    EXPECT_EQ(events_.events().back(), (Event{"account:changed", kSignedOut}));
  }
}

TEST_F(AccountDetailsTest, SignOutFromAnUnreachableServiceLogsAndClears) {
  sign_in_with_service();
  service::set_api_base_for_tests(unreachable_origin());
  LogCapture log;
  auto reply = sign_out(env_);
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(*reply, kSignedOut);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[account] revogar token falhou: ")) << lines[0];
  // Longer than the bare prefix, so some reason follows it, whatever its wording.
  EXPECT_GT(lines[0].size(), std::string("[account] revogar token falhou: ").size());
  expect_cleared();
}

// With no token there is nothing to revoke, yet the clearing still runs: the overlay gets its null
// and the window its event.
TEST_F(AccountDetailsTest, SignOutWhenSignedOutSendsNothingAndStillClears) {
  auto reply = sign_out(env_);
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(*reply, kSignedOut);
  EXPECT_EQ(service_.request_count(), 0u);
  expect_cleared();
}

TEST_F(AccountDetailsTest, SignOutWhoseCredentialCannotGoChangesNothingElse) {
  const std::string token = sign_in_with_service();
  credentials_.fail_removes(Error("keyring locked"));
  auto reply = sign_out(env_);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().full_text(), "keyring locked");
  expect_still_signed_in(token);
}

}  // namespace
}  // namespace orlavine::account
