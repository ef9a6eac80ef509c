/*
 * Keeps the latest requested package path in a locked slot until it is taken, and announces each
 * request with an event.
 */
#include "app/pending_package.h"

#include <stdexcept>

#include "app/texts.h"

namespace orlavine::app {

void PendingPackage::offer(const std::string& path) {
  auto guard = slot_.lock();
  if (!guard.ok()) return;
  **guard = path;
}

Result<std::optional<std::string>> PendingPackage::take() {
  auto guard = TRY(slot_.lock());
  // Reading and emptying under one lock means two callers cannot both receive the same path.
  return std::exchange(*guard, std::nullopt);
}

std::optional<std::string> PendingPackage::peek() { return *slot_.lock_even_if_poisoned(); }

void PendingPackage::break_lock() { slot_.lock_even_if_poisoned().poison(); }

void open_package_request(PendingPackage& pending, platform::EventSink& events, const std::string& path) {
  // Stored first, so whoever reacts to the event finds the path waiting.
  pending.offer(path);
  events.emit(std::string(PACKAGE_OPEN_REQUEST_EVENT), Json(path));
}

}  // namespace orlavine::app
