#include "service_process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace orlavine::bench {

ServiceProcess start_service_process(const std::filesystem::path& program, int count, const std::filesystem::path& log,
                                     const std::filesystem::path& library) {
  int to_service[2];
  int from_service[2];
  // Closed on exec, so that no other process the benchmark starts (a window's
  // helpers) holds an end of them and keeps the service waiting for input.
  if (::pipe2(to_service, O_CLOEXEC) != 0 || ::pipe2(from_service, O_CLOEXEC) != 0) std::exit(1);
  std::fflush(stdout);
  ServiceProcess service;
  service.pid = ::fork();
  if (service.pid == 0) {
    // A service is another machine: on the cores the device was not given
    // (taskset), when it was given only some.
    cpu_set_t mine;
    if (::sched_getaffinity(0, sizeof mine, &mine) == 0) {
      cpu_set_t others;
      CPU_ZERO(&others);
      const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
      for (long cpu = 0; cpu < online && cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &mine)) CPU_SET(cpu, &others);
      }
      if (CPU_COUNT(&others) > 0) (void)::sched_setaffinity(0, sizeof others, &others);
    }
    ::dup2(to_service[0], 0);
    ::dup2(from_service[1], 1);
    const std::string n = std::to_string(count);
    ::execl(program.c_str(), "sync_library_bench", "--serve", n.c_str(), log.c_str(), library.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(to_service[0]);
  ::close(from_service[1]);
  service.to = to_service[1];
  for (char ch; ::read(from_service[0], &ch, 1) == 1 && ch != '\n';) service.origin.push_back(ch);
  ::close(from_service[0]);
  return service;
}

void stop_service_process(ServiceProcess& service) {
  ::close(service.to);
  ::kill(service.pid, SIGTERM);
  ::waitpid(service.pid, nullptr, 0);
}

}  // namespace orlavine::bench
