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

// An origin on this machine where nothing listens: a port the system just
// handed out and that was closed again.
inline std::string unreachable_origin() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 1;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace orlavine::account
