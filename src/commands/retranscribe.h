// Re-transcription: a stored meeting's recordings transcribed again in batch,
// directly rather than through the worker queue, replacing its transcript.
// The web interface's command waits for it; the assistant server runs the
// same core in the background.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "config/config.h"
#include "commands/dispatcher.h"
#include "core/clock.h"
#include "core/error.h"
#include "session/detail.h"
#include "session/session_manager.h"
#include "transcribe/transcriber.h"

namespace orlavine::commands {

// "Esta sessão já está sendo (re)transcrita." / English, by UI_ENGLISH.
std::string already_transcribing_text();
// "Sem áudio disponível para re-transcrever esta sessão." / English, by UI_ENGLISH.
std::string no_audio_to_retranscribe_text();

// Transcribes the meeting again from its recordings larger than 1024 bytes
// and answers its detail. The record goes `processing` while it runs, then
// `done`, or `error` with the cause's whole chain; its other fields (a title
// edited meanwhile) stay as stored. Pieces still failing after a second
// asking leave the new transcript written and the meeting in `error`, and the
// answer is the text saying how much is missing. The old transcript stays until the new
// one replaces it. A meeting being recorded or already in `transcribing` is
// refused, and the id leaves `transcribing` however this ends. The error's
// short text is meant for the user. Blocks for the whole transcription: call
// it off the window thread. A stop leaves the record `processing` for the
// start-up recovery.
Result<session::SessionDetail> retranscribe_session_core(std::string_view id, const config::Config& config,
                                                         const transcribe::AccountToken& account_token,
                                                         session::SharedSessionManager& sessions, Clock& clock,
                                                         std::stop_token stop = {});

struct RetranscribeContext {
  std::shared_ptr<config::Config> config;
  // The account token (bound to the credential store); unset reads as not signed in.
  transcribe::AccountToken account_token;
  std::shared_ptr<session::SharedSessionManager> sessions;
  Clock* clock = &SystemClock::instance();
  // Waits until crash recovery has claimed what an earlier process left
  // unfinished, so that a meeting it queues is not queued here too; false
  // when that did not come in time. Unset means always ready.
  std::function<bool(std::stop_token)> library_ready;
};

// Adds the body of `retranscribe_session`.
void register_retranscribe_command(Dispatcher& dispatcher, RetranscribeContext context);

}  // namespace orlavine::commands
