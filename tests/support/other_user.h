// Another local user, for the checks of what other users of the machine can
// reach. CI runs as root, so a child process can become `nobody` (uid 65534)
// and try the program's loopback servers from there.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>

namespace orlavine::testing {

inline constexpr uid_t OTHER_UID = 65534;
inline constexpr gid_t OTHER_GID = 65534;

// Whether this process may become another user; the checks skip otherwise.
inline bool can_become_other_user() { return ::geteuid() == 0; }
inline constexpr const char* NOT_ROOT =
    "becoming another user takes root (CI runs as root); skipped under this uid";

// Runs `body` in a child process that has become uid and gid 65534 with no
// supplementary groups; the child's exit code, or -1 when it could not
// become that user or did not exit by itself. `body` may make system calls
// only: the child is a copy of a threaded process.
inline int run_as_other_user(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(OTHER_GID, OTHER_GID, OTHER_GID) != 0 ||
        ::setresuid(OTHER_UID, OTHER_UID, OTHER_UID) != 0) {
      ::_exit(100);
    }
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 100) return -1;
  return WEXITSTATUS(status);
}

// Another user who acts first and keeps what they did going: a child process
// that has become uid 65534 runs `first` (which opens, locks or plants
// something and answers a descriptor to keep, or -1), then waits while the
// test runs the program, until finish() runs `then` with that descriptor.
// Both may make system calls only (see run_as_other_user).
class OtherUserMeanwhile {
 public:
  OtherUserMeanwhile(const std::function<int()>& first, const std::function<int(int kept)>& then) {
    int ready[2], go[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(go, O_CLOEXEC) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(OTHER_GID, OTHER_GID, OTHER_GID) != 0 ||
          ::setresuid(OTHER_UID, OTHER_UID, OTHER_UID) != 0) {
        ::_exit(100);
      }
      const int kept = first();
      const char done = kept >= 0 ? 1 : 0;
      (void)!::write(ready[1], &done, 1);
      char byte = 0;
      (void)!::read(go[0], &byte, 1);
      ::_exit(then(kept));
    }
    ::close(ready[1]);
    ::close(go[0]);
    go_ = go[1];
    char done = 0;
    started_ = pid_ > 0 && ::read(ready[0], &done, 1) == 1 && done == 1;
    ::close(ready[0]);
  }
  ~OtherUserMeanwhile() { (void)finish(); }
  OtherUserMeanwhile(const OtherUserMeanwhile&) = delete;
  OtherUserMeanwhile& operator=(const OtherUserMeanwhile&) = delete;

  // Whether `first` ran as that user and kept a descriptor.
  bool started() const { return started_; }
  // Runs `then` and answers its exit code; -1 when the child did not get there.
  int finish() {
    if (pid_ <= 0) return -1;
    ::close(go_);
    int status = 0;
    const bool ended = ::waitpid(pid_, &status, 0) == pid_;
    pid_ = -1;
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) == 100) return -1;
    return WEXITSTATUS(status);
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  bool started_ = false;
};

// A connection to 127.0.0.1:`port` with a receive time-out of 10 s; -1 on
// failure. A server that takes no connections makes the connect wait up to
// `connect_seconds` (the system's minutes when 0).
inline int connect_loopback(uint16_t port, int connect_seconds = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval wait{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  timeval connect_wait{connect_seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &connect_wait, sizeof connect_wait);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

enum class PeerOutcome {
  ClosedUnanswered,  // the server closed the connection without sending a byte
  Answered,          // some bytes came back
  Waiting,           // nothing for 10 s, and the connection still open
  Failed,            // no child as the other user, or no connection
};

// What another user gets for `request` sent to 127.0.0.1:`port`.
inline PeerOutcome exchange_as_other_user(uint16_t port, const std::string& request) {
  const int code = run_as_other_user([port, &request] {
    const int fd = connect_loopback(port);
    if (fd < 0) return 3;
    // The server may close before the request goes out; that is no failure.
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, 0);
    if (n > 0) return 1;
    if (n == 0 || errno == ECONNRESET) return 0;
    return 2;
  });
  switch (code) {
    case 0: return PeerOutcome::ClosedUnanswered;
    case 1: return PeerOutcome::Answered;
    case 2: return PeerOutcome::Waiting;
    default: return PeerOutcome::Failed;
  }
}

}  // namespace orlavine::testing
