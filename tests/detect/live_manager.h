// A session manager whose current recording is a given meeting, for the
// watchers' tests.
#pragma once

#include <memory>
#include <string>

#include "session/session_manager.h"

namespace orlavine::detect::testing {

inline constexpr const char* LIVE_ID = "20250101-090000-000";

inline std::shared_ptr<session::SharedSessionManager> manager_recording(const std::string& id = LIVE_ID) {
  auto manager = session::create_session_manager().manager;
  session::SessionRecord record;
  record.id = id;
  session::lock_session_manager(*manager)->current = record;
  return manager;
}

}  // namespace orlavine::detect::testing
