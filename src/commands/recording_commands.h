// The recording commands: status, start_recording, stop_recording,
// cancel_recording and keep_recording.
#pragma once

#include <memory>

#include "config/config.h"
#include "commands/dispatcher.h"
#include "commands/recording.h"
#include "session/session_manager.h"

namespace orlavine::commands {

void register_recording_commands(Dispatcher& dispatcher, std::shared_ptr<RecordingApp> app,
                                 std::shared_ptr<config::Config> config,
                                 std::shared_ptr<session::SharedSessionManager> sessions);

}  // namespace orlavine::commands
