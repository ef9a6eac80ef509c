#include "service_process.h"

#include <fcntl.h>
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
