// What the call detector asks of the system besides the window tree: which
// processes are recording from a microphone right now, and what their
// executables are called.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/error.h"

namespace orlavine::platform {

using ProcessId = std::uint32_t;

class AudioSessions {
 public:
  virtual ~AudioSessions() = default;
  // The process ids of the active capture streams, in the system's order
  // (a process may appear more than once). Paused streams are not active.
  virtual Result<std::vector<ProcessId>> active_capture_pids() = 0;
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // Process id → executable file name, as the system spells it.
  virtual Result<std::map<ProcessId, std::string>> snapshot() = 0;
};

}  // namespace orlavine::platform
