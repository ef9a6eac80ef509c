// Writing a meeting's AI note on request: the transcript (corrected, with the
// participants in front) goes to the service's language model, in one request
// or chunk by chunk with a final merge, and the answer becomes the record's
// note body (and maybe its title) and the note file notes/{id}.md.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "config/config.h"
#include "core/clock.h"
#include "core/error.h"
#include "platform/credential_store.h"
#include "session/detail.h"
#include "session/session_manager.h"

namespace orlavine::summarize {

// "This session has no transcript to summarize." / Portuguese, by UI_ENGLISH.
std::string no_transcript_text();
// "A summary is already in progress for this session." / Portuguese, by UI_ENGLISH.
std::string summary_in_progress_text();

// The meeting's place in the manager's `summarizing` set, held from the moment
// it is taken until the guard goes, whatever ends the generation: an error, a
// stop request or an exception.
class SummarizingMark {
 public:
  // Takes the id under the manager's lock; none when it is already taken.
  static std::optional<SummarizingMark> take(session::SharedSessionManager& manager, std::string_view id);
  SummarizingMark(SummarizingMark&& other) noexcept;
  SummarizingMark& operator=(SummarizingMark&&) = delete;
  ~SummarizingMark();
  // Gives the id back now (finish_summarizing); later calls do nothing.
  void release();

 private:
  SummarizingMark(session::SharedSessionManager& manager, std::string id) : manager_(&manager), id_(std::move(id)) {}
  session::SharedSessionManager* manager_;
  std::string id_;
};

// Takes the id out of `summarizing` under the manager's lock. Never fails.
void finish_summarizing(session::SharedSessionManager& manager, std::string_view id);

// The whole generation; the meeting's detail as it stands after it, or an
// error whose short text is meant for the user. An id that is not a plain
// file-name component gets the not-found text before anything is read.
Result<session::SessionDetail> generate_note(const config::Config& config, platform::CredentialStore& credentials,
                                             session::SharedSessionManager& manager, std::string_view id,
                                             Clock& clock, std::stop_token stop = {});

}  // namespace orlavine::summarize
