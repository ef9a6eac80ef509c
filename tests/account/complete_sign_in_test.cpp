/*
 * Drives complete_sign_in with the links a browser would hand back and follows each through link
 * filter, state check, code exchange, storage and event. A test usually calls begin_sign_in, lets
 * the fake service turn the page into a link, may script the token reply, and passes the link to
 * complete. The pending sign-in ties these steps together: a link with the wrong state leaves it
 * in place, while one that gets as far as the exchange uses it up, whether or not the exchange
 * succeeds. Success shows as account:changed with a silent log, failure as account:error and a log
 * line.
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

// Wraps a single completion so that its log lines and events can be told from those of earlier
// completions in the same test.
class CompleteSignInTest : public AccountServiceTest {
 protected:
  // Runs a completion and returns what it logged.
  std::vector<std::string> complete(const std::string& link) {
    // Marks where this completion's events begin, for new_events.
    seen_ = events_.events().size();
    LogCapture log;
    run_with_time_passing([&] { complete_sign_in(env_, link); });
    return log.lines();
  }

  // Expects exactly one log line and one event with the same text, prefixed in the log and bare in
  // the event. The keyring test compares the two separately because there they differ.
  void expect_failure(const std::vector<std::string>& logged, const std::string& text) {
    EXPECT_EQ(logged, std::vector<std::string>{"[account] login falhou: " + text});
    EXPECT_EQ(new_events(), (std::vector<Event>{{"account:error", Json(text)}}));
  }

  // The events of the last completion.
  std::vector<Event> new_events() const {
    // Relies on the recorded list only growing after complete noted its size.
    const auto all = events_.events();
    return {all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end()};
  }
  std::size_t seen_ = 0;

  // Counts over the whole test, not per completion, and leaves out requests to other paths.
  std::size_t token_requests() {
    std::size_t n = 0;
    for (const auto& r : service_.requests()) n += r.path == "/v1/auth/token" ? 1 : 0;
    return n;
  }
};

TEST_F(CompleteSignInTest, ADeepLinkSignsInAgainstTheService) {
  // A token that an earlier version kept in the overlay goes away with the sign-in.
  ASSERT_TRUE(config::save_overlay(config_, Json{{"account", Json{{"token", "legacy"}, {"email", "old@x"}}}}).ok());
  const std::string page = begin_sign_in();
  // Copied now, because completing the sign-in discards the pending entry and its verifier is
  // compared below.
  const PendingSignIn started = *pending();
  const std::string link = accounts_.sign_in_in_browser(page, "ana@example.com");

  EXPECT_TRUE(complete(link).empty());

  const auto token = stored_token();
  ASSERT_TRUE(token);
  EXPECT_TRUE(accounts_.token_valid(*token));
  // The old token is overwritten with null. Saves merge into the existing object, so merely
  // leaving the key out would have kept "legacy".
  EXPECT_EQ(overlay_file().at("account"), Json::parse(R"({"email":"ana@example.com","token":null})"));
  EXPECT_EQ(config::account_token(config_, credentials_).value_or(""), *token);
  EXPECT_EQ(events_.events(), (std::vector<Event>{{"account:changed", Json{{"email", "ana@example.com"}}}}));
  EXPECT_EQ(pending(), std::nullopt);
  EXPECT_EQ(focus_calls_, 1);

  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/auth/token");
  // There is no bearer token yet at this point; the code and its verifier are what the exchange
  // presents.
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  const Json sent = Json::parse(requests[0].body);
  EXPECT_EQ(sent, (Json{{"code", query_param(link, "code")},
                        {"code_verifier", started.code_verifier},
                        {"device_name", device_name()}}));
  // Writing the parsed body out again gives the same bytes only if it was sent as compact JSON.
  EXPECT_EQ(requests[0].body, json_compact(sent));
}

TEST_F(CompleteSignInTest, APathAfterTheHostAndAnEncodedStateAreAccepted) {
  const std::string link = accounts_.sign_in_in_browser(begin_sign_in(), "ana@example.com");
  std::string encoded_state;
  // Encodes every character, even those that need none: "a" becomes "%61". The cast keeps a
  // negative char from being formatted with a sign. The rewritten link also puts state ahead of
  // code.
  for (char c : query_param(link, "state")) encoded_state += fmt::format("%{:02X}", static_cast<unsigned char>(c));
  const std::string rewritten = "orlavine://auth/?state=" + encoded_state + "&code=" + query_param(link, "code");

  EXPECT_TRUE(complete(rewritten).empty());
  EXPECT_EQ(events_.names(), std::vector<std::string>{"account:changed"});
}

TEST_F(CompleteSignInTest, LinksForSomethingElseAreIgnoredWithoutATrace) {
  const std::string link = accounts_.sign_in_in_browser(begin_sign_in(), "ana@example.com");
  // Each variant carries the valid code and state, so only its scheme, host or missing "//" can be
  // the reason it is ignored.
  const std::string query = link.substr(link.find('?'));
  for (const std::string& other : {"orlavine://other" + query, "orlavine:auth" + query, "https://auth/" + query,
                                   "orlavine://AUTH" + query}) {
    EXPECT_TRUE(complete(other).empty()) << other;
  }
  EXPECT_TRUE(events_.events().empty());
  EXPECT_EQ(service_.request_count(), 0u);
  // An ignored link does not even bring the window forward, unlike a sign-in link that fails.
  EXPECT_EQ(focus_calls_, 0);
  EXPECT_TRUE(pending());
}

// The state is compared before the pending sign-in is used up and before a request is sent, so a
// stray link cannot spoil a sign-in under way.
TEST_F(CompleteSignInTest, AWrongOrMissingStateKeepsThePendingSignInForTheRightLink) {
  const std::string link = accounts_.sign_in_in_browser(begin_sign_in(), "ana@example.com");
  const std::string code = query_param(link, "code");

  const auto logged = complete("orlavine://auth?code=" + code + "&state=forged");
  expect_failure(logged, "O link de login não é deste pedido. Clique em Entrar de novo.");
  EXPECT_TRUE(pending());

  UI_ENGLISH = true;
  // A link without state is treated like one with the wrong state, not as a separate error.
  EXPECT_EQ(complete("orlavine://auth?code=" + code),
            std::vector<std::string>{
                "[account] login falhou: Sign-in link does not match this request. Click Sign In again."});
  EXPECT_EQ(service_.request_count(), 0u);
  // Both refused links brought the window forward, so that the user sees the error.
  EXPECT_EQ(focus_calls_, 2);

  EXPECT_TRUE(complete(link).empty());
  EXPECT_EQ(events_.names(), (std::vector<std::string>{"account:error", "account:error", "account:changed"}));
  EXPECT_TRUE(stored_token());
}

TEST_F(CompleteSignInTest, TheSameLinkTwiceSignsInOnce) {
  const std::string link = accounts_.sign_in_in_browser(begin_sign_in(), "ana@example.com");
  EXPECT_TRUE(complete(link).empty());
  UI_ENGLISH = true;
  // The first completion consumed the pending sign-in, so the repeat is refused locally and the
  // spent code is not sent again.
  const auto logged = complete(link);
  EXPECT_EQ(logged, std::vector<std::string>{"[account] login falhou: No sign-in in progress. Click Sign In again."});
  EXPECT_EQ(events_.events().back(), (Event{"account:error", Json("No sign-in in progress. Click Sign In again.")}));
  EXPECT_EQ(token_requests(), 1u);
}

// With nothing pending there is no state to compare against, and the message differs from the one
// for a mismatch.
TEST_F(CompleteSignInTest, ALinkWithoutPendingSignInFailsInPortuguese) {
  const auto logged = complete("orlavine://auth?code=c&state=s");
  expect_failure(logged, "Nenhum login em andamento. Clique em Entrar de novo.");
  EXPECT_EQ(service_.request_count(), 0u);
}

TEST_F(CompleteSignInTest, RepliesWithoutAUsableTokenStoreNothing) {
  struct Case {
    const char* name;
    ScriptedReply reply;
  };
  // All six are 200 replies, so the failure comes from the body alone: the token must be non-empty
  // text. Empty and blank bodies give the same message, not a JSON error.
  const Case cases[] = {
      {"empty token", reply(200, R"({"token":"","email":"a@x"})")},
      {"token not text", reply(200, R"({"token":7,"email":"a@x"})")},
      {"no token", reply(200, R"({"email":"a@x"})")},
      {"array", reply(200, R"(["tok"])")},
      {"empty body", reply(200, "")},
      {"blank body", reply(200, " \n")},
  };
  for (const auto& c : cases) {
    for (const bool english : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (english ? " en" : " pt"));
      UI_ENGLISH = english;
      // Begun anew each round, since the failed exchange before it used up the pending sign-in.
      const std::string page = begin_sign_in();
      service_.script("POST", "/v1/auth/token", {c.reply});
      const auto logged = complete(accounts_.sign_in_in_browser(page, "a@x"));
      const std::string text = english ? "server did not return a token" : "o servidor não devolveu o token";
      EXPECT_EQ(logged, std::vector<std::string>{"[account] login falhou: " + text});
      // Checks the last event only; the list grows over all twelve rounds, six replies in two
      // languages.
      EXPECT_EQ(events_.events().back(), (Event{"account:error", Json(text)}));
      EXPECT_EQ(pending(), std::nullopt);
      EXPECT_EQ(stored_token(), std::nullopt);
      // The key is absent, not null: the overlay was not written at all.
      EXPECT_FALSE(overlay_file().contains("account"));
    }
  }
}

// A null e-mail becomes the empty string, the same value current_account_email gives for a token
// without one, and the unknown field is ignored.
TEST_F(CompleteSignInTest, AReplyWithoutEmailSignsInWithTheEmptyEmail) {
  const std::string page = begin_sign_in();
  service_.script("POST", "/v1/auth/token", {reply(200, R"({"token":"tok-x","email":null,"extra":1})")});
  EXPECT_TRUE(complete(accounts_.sign_in_in_browser(page, "a@x")).empty());
  EXPECT_EQ(stored_token(), "tok-x");
  EXPECT_EQ(events_.events(), (std::vector<Event>{{"account:changed", Json{{"email", ""}}}}));
}

TEST_F(CompleteSignInTest, TheServiceRefusingTheExchangeIsTheExchangeError) {
  // A code the service issued for another challenge, and a link with no code at all.
  const std::string page = begin_sign_in();
  const std::string state = pending()->state;
  // A code the service knows, sent with the right state: it passes the local check, and only the
  // service notices that the verifier belongs to another challenge.
  const std::string foreign_code = accounts_.issue_code("another-challenge", "a@x");
  expect_failure(complete("orlavine://auth?code=" + foreign_code + "&state=" + state),
                 "trocar o código de login: HTTP 400 Bad Request: code verifier does not match");
  EXPECT_EQ(pending(), std::nullopt);

  (void)begin_sign_in();
  UI_ENGLISH = true;
  const auto logged = complete("orlavine://auth?state=" + pending()->state);
  EXPECT_EQ(logged, std::vector<std::string>{
                        "[account] login falhou: exchange the sign-in code: HTTP 400 Bad Request: invalid code"});
  // A missing code is not caught locally; it is sent as empty text and the service refuses it.
  EXPECT_EQ(Json::parse(service_.requests().back().body).at("code"), "");
  EXPECT_EQ(stored_token(), std::nullopt);
}

TEST_F(CompleteSignInTest, TheExchangeIsRetriedAsTheRequestRoutineSays) {
  const ScriptedReply busy = reply(503, R"({"error":{"message":"busy"}})");
  // Two busy replies, then the service answers.
  {
    const std::string page = begin_sign_in();
    service_.script("POST", "/v1/auth/token", {busy, busy});
    EXPECT_TRUE(complete(accounts_.sign_in_in_browser(page, "a@x")).empty());
    // Two busy replies use two attempts and the third gets the service's own answer.
    EXPECT_EQ(token_requests(), 3u);
    EXPECT_EQ(new_events().size(), 1u);
    EXPECT_EQ(new_events()[0].first, "account:changed");
  }
  struct Case {
    const char* name;
    std::vector<ScriptedReply> replies;
    std::string text;
  };
  // Three busy replies use up the three attempts. The single 429 ends the exchange at once: a
  // retry would have met the service's own answer and signed in. The message is found both inside
  // "error" and at the top level.
  const Case cases[] = {
      {"busy three times", {busy, busy, busy}, "trocar o código de login: HTTP 503 Service Unavailable: busy"},
      {"long rate limit", {reply(429, R"({"message":"slow down"})")},
       "trocar o código de login: limite de uso atingido (libera em 60s): slow down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = begin_sign_in();
    service_.script("POST", "/v1/auth/token", c.replies);
    expect_failure(complete(accounts_.sign_in_in_browser(page, "a@x")), c.text);
  }
}

TEST_F(CompleteSignInTest, AnUnreachableServiceFailsAfterThreeAttempts) {
  // The link is made while the service is still the API base; only the exchange meets the
  // unreachable one.
  const std::string link = accounts_.sign_in_in_browser(begin_sign_in(), "a@x");
  service::set_api_base_for_tests(unreachable_origin());
  const auto logged = complete(link);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("[account] login falhou: trocar o código de login: falha após 3 tentativas - "))
      << logged[0];
  EXPECT_EQ(events_.names(), std::vector<std::string>{"account:error"});
  EXPECT_EQ(pending(), std::nullopt);
}

// The exchange has already succeeded here. The credential is written before the overlay, so its
// failure leaves the overlay untouched, and the pending sign-in is spent all the same.
TEST_F(CompleteSignInTest, AFailedCredentialWriteStoresNothing) {
  credentials_.fail_writes(Error("Cannot autolaunch D-Bus without X11 $DISPLAY"));
  expect_failure(complete(accounts_.sign_in_in_browser(begin_sign_in(), "a@x")),
                 "Cannot autolaunch D-Bus without X11 $DISPLAY");
  EXPECT_FALSE(overlay_file().contains("account"));
  EXPECT_EQ(pending(), std::nullopt);
}

// The keyring's prompt dismissed: its own words go to the log only, and the window is told, in its
// language, that a new sign-in is the way forward (the one-time code is spent).
TEST_F(CompleteSignInTest, AKeyringLeftLockedSaysSoAndHowToGoOnInTheWindowsLanguage) {
  const std::string raw = "GDBus.Error:org.freedesktop.Secret.Error.IsLocked: Cannot create an item in a locked collection";
  for (const bool english : {false, true}) {
    // exchange returns the former setting, which is put back as soon as the completion is done.
    const bool before = UI_ENGLISH.exchange(english);
    // The Cancelled kind, still recognised under the added context, selects the special message;
    // the plain error in the test above reaches the window in its own words.
    credentials_.fail_writes(Error(raw, ErrorKind::Cancelled).context("não foi possível guardar a credencial"));
    const auto logged = complete(accounts_.sign_in_in_browser(begin_sign_in(), "a@x"));
    UI_ENGLISH = before;
    // The context is part of the scripted error, so the log line is the same in both languages.
    EXPECT_EQ(logged, std::vector<std::string>{"[account] login falhou: não foi possível guardar a credencial: " + raw});
    const std::string told = english ? "The system keyring stayed locked and did not store your sign-in. Click Sign in "
                                       "with browser again and unlock the keyring when it asks."
                                     : "O chaveiro do sistema continuou trancado e não guardou o seu login. Clique em "
                                       "Entrar com o navegador de novo e desbloqueie o chaveiro quando ele pedir.";
    EXPECT_EQ(new_events(), (std::vector<Event>{{"account:error", Json(told)}}));
    EXPECT_FALSE(stored_token());
  }
}

// The credential is written first and not taken back when the overlay save fails: the token stays
// although the window is told of an error.
TEST_F(CompleteSignInTest, AFailedOverlaySaveKeepsTheCredential) {
  const std::string link = accounts_.sign_in_in_browser(begin_sign_in(), "a@x");
  config_.mark_broken();
  const auto logged = complete(link);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("[account] login falhou: config lock envenenado")) << logged[0];
  EXPECT_EQ(events_.names(), std::vector<std::string>{"account:error"});
  EXPECT_TRUE(stored_token());
}

}  // namespace
}  // namespace orlavine::account
