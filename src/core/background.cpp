#include "core/background.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orlavine {

void lower_this_threads_priority() {
  const auto tid = static_cast<id_t>(::gettid());
  (void)::setpriority(PRIO_PROCESS, tid, 19);
  constexpr int kWhoProcess = 1;
  constexpr int kClassIdle = 3;
  (void)::syscall(SYS_ioprio_set, kWhoProcess, tid, kClassIdle << 13);
}

}  // namespace orlavine
