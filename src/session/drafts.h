// What the main window's fields hold that is not stored yet (a title being
// typed, private notes between two saves, transcript edits, a folder's name,
// corrections), kept as the user types in ~/.orlavine/.rascunhos, so that it
// outlives a crash, a kill, the display going away and a quit on a full disk:
// the window offers it back when the field is shown again. Each draft is a
// text the window gives under a key of its own; this file does not read it.
//
// The file keeps its room: it is made at its full size before the first
// draft is written (two slots, each the whole set of drafts with a sequence
// number and a hash), and each write goes into the older slot in place, so
// a disk that fills later does not keep the drafts out, and a write cut
// short leaves the other slot whole. Writes are not flushed to disk: they
// outlive the process, not a power cut. The file grows (to twice what it
// needs) only when the drafts outgrow a slot.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace orlavine::session {

inline constexpr std::string_view DRAFTS_FILE_NAME = ".rascunhos";
// Each slot's smallest size; the file is twice a slot.
inline constexpr std::size_t DRAFTS_SLOT_MIN = 64 * 1024;
// The drafts' whole text at most: far beyond what anyone types between two saves.
inline constexpr std::size_t DRAFTS_MAX_BYTES = 4 * 1024 * 1024;

using Drafts = std::map<std::string, std::string, std::less<>>;

// ~/.orlavine/.rascunhos
std::filesystem::path drafts_path();

// The drafts as last written (read from the file once, then kept in memory),
// with the file made at its size when it was not there yet. A file that does
// not read (cut short, damaged, not the user's own) counts as no drafts and
// is made anew. A file that cannot be made is logged; the drafts are then
// those in memory.
Drafts load_drafts();

// Puts `text` under `key` (none: takes the key out) and writes every draft.
// The draft stays in memory when the write fails (a disk too full to grow
// the file): the error is the write's.
Status keep_draft(std::string_view key, std::optional<std::string_view> text);

// For tests: forgets what is held in memory, so the next call reads the file.
void forget_drafts_in_memory();

}  // namespace orlavine::session
