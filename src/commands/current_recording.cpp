/*
 * Guards one optional id with a mutex; get returns a copy and is compares under the lock, so no
 * caller holds a reference that a later set or clear would invalidate.
 */
#include "commands/current_recording.h"

namespace orlavine::commands {

CurrentRecordingId CURRENT_RECORDING_ID;

void CurrentRecordingId::set(std::string_view id) {
  std::lock_guard lock(mutex_);
  id_ = std::string(id);
}

void CurrentRecordingId::clear() {
  std::lock_guard lock(mutex_);
  id_.reset();
}

std::optional<std::string> CurrentRecordingId::get() const {
  std::lock_guard lock(mutex_);
  return id_;
}

bool CurrentRecordingId::is(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return id_ && *id_ == id;
}

}  // namespace orlavine::commands
