// The account tests that talk to the fake Orlavine service.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "account/deep_link.h"
#include "account_fixture.h"
#include "support/unreachable_origin.h"
#include "fakes/fake_accounts.h"
#include "fakes/fake_service.h"

namespace orlavine::account {

// A scripted answer of the fake service.
inline orlavine::testing::ScriptedReply reply(int status, std::string body) {
  orlavine::testing::ScriptedReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

class AccountServiceTest : public AccountTest {
 protected:
  // Starts a sign-in as the sign-in command does and returns the page it opened.
  std::string begin_sign_in() {
    std::string opened;
    EXPECT_TRUE(start_sign_in(sign_in_, [&](const std::string& url) -> Status {
                  opened = url;
                  return Ok();
                }).ok());
    return opened;
  }

  std::optional<PendingSignIn> pending() { return *sign_in_.pending.lock_even_if_poisoned(); }

  // Runs `work` on its own thread while moving the manual clock on, so the
  // request routine's back-off waits pass without real waiting.
  template <typename F>
  void run_with_time_passing(F work) {
    std::atomic<bool> done = false;
    std::thread worker([&] {
      work();
      done = true;
    });
    while (!done) {
      if (clock_.wait_for_sleepers(1, std::chrono::milliseconds(20))) clock_.advance(std::chrono::seconds(1));
    }
    worker.join();
  }

  orlavine::testing::FakeService service_;
  orlavine::testing::FakeAccounts accounts_{service_};
};

using orlavine::testing::unreachable_origin;

}  // namespace orlavine::account
