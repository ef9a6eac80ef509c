// One prompt to the service's language model and its reply text. Knows
// nothing of notes: the note generator and the assistant's question tool both
// use it with prompts of their own.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

#include "config/config.h"
#include "core/clock.h"
#include "core/error.h"
#include "platform/credential_store.h"

namespace orlavine::summarize {

inline constexpr std::string_view CHAT_COMPLETIONS_PATH = "/v1/chat/completions";
// The name the error texts give the service.
inline constexpr std::string_view CHAT_API_NAME = "orlavine API";
// Each attempt as a whole: connecting, sending, waiting and reading the reply.
inline constexpr std::chrono::seconds CHAT_ATTEMPT_TIMEOUT{180};
inline constexpr int CHAT_ATTEMPTS = 3;

// POSTs {"messages":[{"role":"user","content":prompt}]} with the account's
// bearer token and returns choices[0].message.content trimmed. Up to three
// attempts: a failed send is tried again after 2 s, then 4 s; a rate limit
// (HTTP 429, or error.code 429 in the answer) after 3 s, then 6 s. Every other
// failure ends the call at once. The error's short text is meant for the user.
// A stop during a wait ends the call with a Cancelled error.
Result<std::string> chat_completion(const config::Config& config, platform::CredentialStore& credentials,
                                    std::string_view prompt, Clock& clock, std::stop_token stop = {});

}  // namespace orlavine::summarize
