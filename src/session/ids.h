// Meeting ids: the local time a meeting started, which also names its files.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace orlavine::session {

// A new meeting id for the local time now: "%Y%m%d-%H%M%S" followed by a dash
// and the milliseconds as three digits (19 characters). Ids of earlier versions
// have no millisecond part (15 characters); every reader takes both, and since
// the old form is a prefix of the new one it sorts first within its second.
std::string new_session_id();
// The id for a given moment, in the machine's current local time.
std::string session_id_at(std::chrono::system_clock::time_point when);

// Whether `id` can name a meeting's files: one plain file-name component, not
// empty, not "." or "..", without '/', '\\' or ':', and without control
// characters (a NUL would cut the name short in the system calls).
bool is_plain_session_id(std::string_view id);

}  // namespace orlavine::session
