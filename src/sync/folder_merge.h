// The folder list as one synchronised item: a pulled list replaces an
// untouched local one, and otherwise the local list, the service's list and
// the list both last shared are merged folder by folder and member by member.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "session/folders.h"

namespace orlavine::sync {

// A folder list as it travels: an array of folder objects read as folders.json
// reads its entries; any bad element makes the whole list unreadable.
Result<std::vector<session::Folder>> folders_from_value(const Json& value);
// The list as sent: the folder objects with their keys in byte order.
Json folders_to_sync_value(const std::vector<session::Folder>& folders);

// The three-way merge of `base`, `local` and `remote`: surviving local folders
// in local order, then the service's new folders in its order. A deletion on
// either side wins over changes on the other; a title or description changed
// on both sides keeps the local one.
std::vector<session::Folder> merge_folders(const std::vector<session::Folder>& base,
                                           const std::vector<session::Folder>& local,
                                           const std::vector<session::Folder>& remote);

// Whether folders.json, last changed at `mtime` and holding `local`, has no
// change made since `base` (the list last shared with the service) was
// recorded with the file time `version`. File times are coarse: a write made
// soon after the one recorded can keep its time, so a tie counts as untouched
// only while the file still holds the base. Without a base a tie says
// nothing was changed (no list was ever recorded).
bool folders_untouched(std::int64_t mtime, std::int64_t version,
                       const std::optional<std::vector<session::Folder>>& base,
                       const std::vector<session::Folder>& local);

// Takes a pulled folder list with its `updated_at`: writes the result to
// folders.json when it differs from the local list and records the service's
// list as the new base in sync.json. FOLDERS_LOCK and SYNC_STATE_LOCK are
// never held together. Returns whether folders.json was rewritten; every
// failure ends the step without a change or a message.
bool apply_pulled_folders(const Json& payload, std::int64_t updated_at);

}  // namespace orlavine::sync
