#include "core/background.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orlavine {
namespace {

void idle_io(pid_t tid) {
  constexpr int kWhoProcess = 1;
  constexpr int kClassIdle = 3;
  (void)::syscall(SYS_ioprio_set, kWhoProcess, tid, kClassIdle << 13);
}

}  // namespace

void lower_this_threads_priority() {
  const auto tid = ::gettid();
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 19);
  idle_io(tid);
}

void idle_this_thread() {
  const auto tid = ::gettid();
  sched_param param{};
  if (::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &param) != 0) {
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 19);
  }
  idle_io(tid);
}

}  // namespace orlavine
