// What the automatic stops share: the check that their recording is still the
// live one, and the stop they ask for.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "session/session_manager.h"

namespace orlavine::detect {

// Stops the live recording the way the user's stop does; an error is the
// user's text.
using StopRecording = std::function<Status()>;

// Whether `id` is the meeting being recorded (the manager's lock is held only
// for the check).
inline bool is_live_recording(session::SharedSessionManager& sessions, std::string_view id) {
  auto manager = session::lock_session_manager(sessions);
  return manager->current && manager->current->id == id;
}

}  // namespace orlavine::detect
