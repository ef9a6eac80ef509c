// The note command: writes the meeting's AI note and answers its detail.
#pragma once

#include <stop_token>
#include <string_view>

#include "config/config.h"
#include "commands/command_result.h"
#include "core/clock.h"
#include "platform/credential_store.h"
#include "session/session_manager.h"

namespace orlavine::commands {

// Runs generate_note for the meeting; its detail, or the generation's text.
// Runs as a task: it waits for the service and the session manager's lock.
CommandResult summarize_session(const config::Config& config, platform::CredentialStore& credentials,
                                session::SharedSessionManager& manager, std::string_view id, Clock& clock,
                                std::stop_token stop = {});

}  // namespace orlavine::commands
