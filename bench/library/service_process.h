// The benchmarks' fake service in a process of its own: sync_library_bench
// --serve COUNT LOG LIBRARY serves pull pages of the meetings [0, COUNT) of
// the generated library in the profile folder LIBRARY, logs each request's
// arrival to LOG, and runs until its input closes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace orlavine::bench {

struct ServiceProcess {
  pid_t pid = -1;
  int to = -1;         // its input
  std::string origin;  // empty when it did not start
};

// Starts `program` as the service; returns once it listens. When this
// process may run only on some of the cores, the service runs on the others.
ServiceProcess start_service_process(const std::filesystem::path& program, int count, const std::filesystem::path& log,
                                     const std::filesystem::path& library);
// Ends it and waits for it.
void stop_service_process(ServiceProcess& service);

}  // namespace orlavine::bench
