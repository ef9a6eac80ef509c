/*
 * Guards one phase with a mutex: a start is refused at once unless the phase is idle, while an end
 * sleeps until it is.
 */
#include "commands/recording.h"

namespace orlavine::commands {

bool RecordingGate::try_start() {
  std::lock_guard lock(mutex_);
  if (phase_ != Phase::Idle) return false;
  phase_ = Phase::Starting;
  return true;
}

void RecordingGate::begin_end() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return phase_ == Phase::Idle; });
  phase_ = Phase::Ending;
}

void RecordingGate::release() {
  {
    std::lock_guard lock(mutex_);
    phase_ = Phase::Idle;
  }
  idle_.notify_all();
}

}  // namespace orlavine::commands
