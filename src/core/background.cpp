#include "core/background.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orlavine {
namespace {

constexpr int kIoClassBestEffort = 2;
constexpr int kIoClassIdle = 3;

void io_class(pid_t tid, int klass, int level) {
  constexpr int kWhoProcess = 1;  // with a thread's id: that thread alone
  (void)::syscall(SYS_ioprio_set, kWhoProcess, tid, (klass << 13) | level);
}

}  // namespace

void lower_this_threads_priority() {
  const auto tid = ::gettid();
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 19);
  io_class(tid, kIoClassIdle, 0);
}

void batch_this_thread() {
  const auto tid = ::gettid();
  const sched_param param{};
  (void)::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &param);
  // Only ever lower: a thread already further down stays there.
  if (::getpriority(PRIO_PROCESS, static_cast<id_t>(tid)) < BATCH_NICE) {
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), BATCH_NICE);
  }
  io_class(tid, kIoClassBestEffort, BATCH_IO_LEVEL);
}

}  // namespace orlavine
