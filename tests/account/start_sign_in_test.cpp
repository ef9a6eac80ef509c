/*
 * Runs start_sign_in with an opener that records URLs instead of launching a browser, then
 * compares them with the pending sign-in left in SignInState. The cases cover a normal start, a
 * replaced one, a failing opener and a poisoned lock.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account/account.h"
#include "account/deep_link.h"
#include "account/pkce.h"
#include "core/i18n.h"
#include "service/api_base.h"

namespace orlavine::account {
namespace {

// The returned opener captures this, so the object must outlive it. The URL is recorded before any
// failure is returned, so failed attempts count too.
struct RecordingOpener {
  std::vector<std::string> urls;
  std::optional<Error> failure;
  Opener opener() {
    return [this](const std::string& url) -> Status {
      urls.push_back(url);
      if (failure) return Err(*failure);
      return Ok();
    };
  }
};

// Returns a copy, which stays unchanged when a later sign-in replaces the stored one.
std::optional<PendingSignIn> pending_of(SignInState& state) { return *state.pending.lock_even_if_poisoned(); }

TEST(StartSignIn, OpensTheSignInPageWithTheChallengeOfTheNewPendingSignIn) {
  service::set_api_base_for_tests("https://api.example.test");
  SignInState state;
  RecordingOpener browser;
  ASSERT_TRUE(start_sign_in(state, browser.opener()).ok());

  const auto pending = pending_of(state);
  ASSERT_TRUE(pending);
  ASSERT_EQ(browser.urls.size(), 1u);
  // The URL carries the verifier's hash, not the verifier itself.
  EXPECT_EQ(browser.urls[0], "https://api.example.test/app-login?challenge=" + s256_challenge(pending->code_verifier) +
                                 "&state=" + pending->state + "&scheme=orlavine");
  EXPECT_EQ(query_param(browser.urls[0], "state"), pending->state);
  // The base is global, so the override is cleared for later tests.
  service::set_api_base_for_tests(std::nullopt);
}

TEST(StartSignIn, ASecondSignInReplacesTheFirst) {
  SignInState state;
  RecordingOpener browser;
  ASSERT_TRUE(start_sign_in(state, browser.opener()).ok());
  const auto first = pending_of(state);
  ASSERT_TRUE(start_sign_in(state, browser.opener()).ok());
  const auto second = pending_of(state);
  EXPECT_EQ(browser.urls.size(), 2u);
  EXPECT_NE(first->state, second->state);
  EXPECT_NE(first->code_verifier, second->code_verifier);
  EXPECT_EQ(query_param(browser.urls[1], "state"), second->state);
}

TEST(StartSignIn, AFailedOpenKeepsThePendingSignInAndSaysWhatFailed) {
  for (const bool english : {false, true}) {
    UI_ENGLISH = english;
    SignInState state;
    RecordingOpener browser;
    browser.failure = Error("no handler").context("xdg-open failed");
    auto started = start_sign_in(state, browser.opener());
    // Reset before the assertions, because a failed ASSERT returns at once and would leave later
    // tests in English.
    UI_ENGLISH = false;
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().full_text(),
              english ? "open the browser: xdg-open failed: no handler" : "abrir o navegador: xdg-open failed: no handler");
    EXPECT_TRUE(pending_of(state));
  }
}

TEST(StartSignIn, ABrokenLockOpensNothing) {
  SignInState state;
  {
    // The inner scope ends the guard before start_sign_in needs the same lock.
    auto guard = state.pending.lock_even_if_poisoned();
    guard.poison();
  }
  RecordingOpener browser;
  auto started = start_sign_in(state, browser.opener());
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().full_text(), "poisoned lock: another task failed inside");
  // An empty list shows that the lock is checked before the opener is called.
  EXPECT_TRUE(browser.urls.empty());
}

}  // namespace
}  // namespace orlavine::account
