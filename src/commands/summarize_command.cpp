/*
 * Refuses an id that isn't plain, has the note generated, and turns the outcome into the command's
 * result.
 */
#include "commands/summarize_command.h"

#include "session/detail.h"
#include "session/ids.h"
#include "session/store.h"
#include "summarize/note.h"

namespace orlavine::commands {

CommandResult summarize_session(const config::Config& config, platform::CredentialStore& credentials,
                                session::SharedSessionManager& manager, std::string_view id, Clock& clock,
                                std::stop_token stop) {
  if (!session::is_plain_session_id(id)) return Err(session::session_not_found_text(id));
  auto detail = summarize::generate_note(config, credentials, manager, id, clock, std::move(stop));
  // Only the outer message is kept, but the kind is carried over so callers can still tell
  // failures apart.
  if (!detail) return Err(Error(detail.error().short_text(), detail.error().kind()));
  return session::session_detail_to_json(*detail);
}

}  // namespace orlavine::commands
