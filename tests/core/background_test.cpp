#include "core/background.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace orlavine {
namespace {

struct Scheduling {
  int policy = -1;
  int nice = -100;
  int io = -1;  // class << 13 | level
  bool operator==(const Scheduling&) const = default;
};

Scheduling this_threads_scheduling() {
  const auto tid = ::gettid();
  constexpr int kWhoProcess = 1;
  return Scheduling{::sched_getscheduler(tid), ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid)),
                    static_cast<int>(::syscall(SYS_ioprio_get, kWhoProcess, tid))};
}

// Each level, read back from the thread that asked for it; the thread that
// started it keeps its own, and neither goes above the nice the program was
// started at. The keeper's is batch work with best-effort I/O,
// not the idle classes: beside a busy build those give it no time at all.
TEST(Background, EachLevelIsTheCallingThreadsAlone) {
  struct Case {
    const char* name;
    void (*lower)();
    Scheduling expected;
  };
  const Case cases[] = {
      {"the warm-up's", lower_this_threads_priority, {SCHED_OTHER, 19, 3 << 13}},
      {"the keeper's", batch_this_thread, {SCHED_BATCH, BATCH_NICE, 2 << 13 | BATCH_IO_LEVEL}},
  };
  const Scheduling before = this_threads_scheduling();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scheduling seen;
    std::thread([&] {
      c.lower();
      seen = this_threads_scheduling();
    }).join();
    EXPECT_EQ(seen.policy, c.expected.policy);
    EXPECT_EQ(seen.nice, std::max(c.expected.nice, before.nice));  // a nice the program was started at holds
    EXPECT_EQ(seen.io, c.expected.io);
    EXPECT_EQ(this_threads_scheduling(), before);
  }
}

}  // namespace
}  // namespace orlavine
