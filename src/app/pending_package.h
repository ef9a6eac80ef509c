// The hand-over slot through which a meeting package named on a command line
// reaches the web interface, even before the interface listens.
#pragma once

#include <optional>
#include <string>

#include "core/error.h"
#include "core/poisonable_mutex.h"
#include "platform/event_sink.h"

namespace orlavine::app {

// At most one path waits; a newer request replaces an older one. The lock is
// held only for the swap.
class PendingPackage {
 public:
  // Stores a copy of `path`; a broken lock leaves the slot alone.
  void offer(const std::string& path);
  // Takes the waiting path out of the slot.
  Result<std::optional<std::string>> take();
  // The waiting path, left in place.
  std::optional<std::string> peek();

  // For tests: breaks the lock as a failing holder would.
  void break_lock();

 private:
  PoisonableMutex<std::optional<std::string>> slot_;
};

// Stores `path` in the slot and announces it with "package:open-request" (the
// path as one JSON string).
void open_package_request(PendingPackage& pending, platform::EventSink& events, const std::string& path);

}  // namespace orlavine::app
