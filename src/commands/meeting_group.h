// Registers the meeting and folder commands (and the note command) with the
// dispatcher.
#pragma once

#include <memory>

#include "config/config.h"
#include "commands/dispatcher.h"
#include "core/clock.h"
#include "platform/credential_store.h"
#include "platform/event_sink.h"
#include "session/session_manager.h"

namespace orlavine::commands {

struct MeetingCommandsContext {
  std::shared_ptr<platform::EventSink> events;
  std::shared_ptr<config::Config> config;
  std::shared_ptr<platform::CredentialStore> credentials;
  std::shared_ptr<session::SharedSessionManager> sessions;
  Clock* clock = &SystemClock::instance();
};

void register_meeting_commands(Dispatcher& dispatcher, MeetingCommandsContext context);

}  // namespace orlavine::commands
