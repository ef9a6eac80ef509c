// The push: what changed here goes to the service in bounded batches, each
// meeting as decide() says, and the service's answers go into sync.json.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.h"
#include "sync/sync_run.h"

namespace orlavine::sync {

// Ends the run with the error's line, or silently for a refused token.
void report(std::string_view step, const Error& error);

// Sends the deletions made here, the meetings changed here and the folder
// list, as decide() says of each; stops at the first request that fails.
void push(const SyncEnv& env, const std::string& token, std::stop_token stop);

}  // namespace orlavine::sync
