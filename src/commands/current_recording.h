// The id of the meeting being recorded, readable without the session
// manager's lock. Synchronous commands run on the window thread and may not
// wait for that lock, yet deleting a meeting must know whether its WAV files
// are open for writing.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orlavine::commands {

class CurrentRecordingId {
 public:
  // The recording start sets it before capture opens the meeting's files; the
  // stop and the cancel clear it once capture has closed them.
  void set(std::string_view id);
  void clear();
  std::optional<std::string> get() const;
  bool is(std::string_view id) const;

 private:
  mutable std::mutex mutex_;  // held only to copy the id
  std::optional<std::string> id_;
};

extern CurrentRecordingId CURRENT_RECORDING_ID;

}  // namespace orlavine::commands
