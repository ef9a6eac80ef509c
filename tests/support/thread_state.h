// The threads of this process as the kernel sees them. An order test waits
// until a thread is blocked on the lock it must wait for before letting the
// lock go, instead of pausing a while and hoping the thread got there; a test
// of how many threads something starts counts them by name.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace orlavine::testing {

// The kernel's id of the calling thread.
inline pid_t current_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The system call thread `tid` of this process is asleep in, or -1 while it
// runs, is ready to run or is gone: the kernel reads "running" there for a
// thread that is not asleep.
inline long asleep_in(pid_t tid) {
  if (tid <= 0) return -1;
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  return (in >> number) ? number : -1;
}

// Whether thread `tid` of this process is asleep in a futex wait: blocked on
// a mutex, a condition variable, a latch or a future.
inline bool blocked_on_futex(pid_t tid) { return asleep_in(tid) == SYS_futex; }

// Whether thread `tid` of this process is asleep in poll: none of the files
// it waits on is ready.
inline bool blocked_in_poll(pid_t tid) {
  const long call = asleep_in(tid);
  return call == SYS_poll || call == SYS_ppoll;
}

// The threads of this process by kernel id, with their names. A new thread
// carries its creator's name until it names itself.
inline std::map<pid_t, std::string> thread_names() {
  std::map<pid_t, std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    // A thread that ended while the folder was read has no name left to read.
    if (std::getline(comm, name)) names.emplace(static_cast<pid_t>(std::atoi(entry.path().filename().c_str())), name);
  }
  return names;
}

}  // namespace orlavine::testing
