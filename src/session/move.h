// Giving a meeting a new id. Ids are start times to the millisecond, so two
// devices can make the same one for different meetings; when the other
// meeting arrives under that id, this device's meeting moves aside to a new
// id with all its files rather than being written over.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace orlavine::session {

// Moves every file of the meeting to a new id chosen by reserve_session_id
// (`taken` names ids to pass over besides those the library uses), writes its
// record with the new id and puts the new id in its place in every folder.
// Either all the files move or, after a failure, they are all back where they
// were and the error comes back. Returns the new id.
Result<std::string> move_session_to_new_id(std::string_view id,
                                           const std::function<bool(std::string_view)>& taken = {});

}  // namespace orlavine::session
