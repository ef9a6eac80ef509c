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

// Whether `name` is one plain file-name component: not empty, not "." or "..",
// without '/', '\\' or ':', and without control characters (a NUL would cut
// the name short in the system calls).
bool is_plain_file_name(std::string_view name);

// Whether `id` can name a meeting's files: a plain file-name component without
// any '.'. A meeting's companion files share its name ("{id}.private.md",
// "{id}.participants.json"), so an id such as "X.private" would reach the files
// of meeting X; generated ids never hold a dot. Every id from outside (the web
// interface, an assistant, the service, a package, the data folder itself)
// passes this test before a path is built from it.
bool is_plain_session_id(std::string_view id);

}  // namespace orlavine::session
