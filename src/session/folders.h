// The user's folders of meetings, all kept in one file, folders.json. Nothing
// is held in memory: every operation reads the file anew under FOLDERS_LOCK and
// writes it whole, and only when the list actually changed, because the file's
// modification time is the folder list's version for synchronisation.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/poisonable_mutex.h"

namespace orlavine {
class JsonNode;
}

namespace orlavine::session {

struct Folder {
  std::string id;           // "fld-" and a meeting id taken at creation; compared byte for byte
  std::string title;        // trimmed, 1 to 100 code points when set here
  std::string description;  // trimmed; at most 500 code points before trimming when set here
  double created_at = 0.0;  // seconds since 1970-01-01 UTC
  std::vector<std::string> session_ids;  // in the order they were added; may repeat when read
};

// What create, add and remove did.
enum class FolderOutcome { Created, AlreadyExists, Added, AlreadyInFolder, Removed, NotInFolder };

// "created", "already_exists", "added", "already_in_folder", "removed", "not_in_folder".
std::string_view folder_outcome_name(FolderOutcome outcome);

// A folder after a change, with what happened to it.
struct FolderChange {
  Folder folder;
  FolderOutcome outcome;
};

// What the caller of a change read of the folder, for a change made only over
// that version: each part given must still be what is stored, else nothing is
// written. The title and description are compared with what the change sets;
// `holds_session` says whether the meeting being added or removed was in the
// folder as read (the folder it was read in, for a meeting's folders).
struct FolderBase {
  std::optional<std::string> title = std::nullopt;
  std::optional<std::string> description = std::nullopt;
  std::optional<bool> holds_session = std::nullopt;
};

// Limits of the texts set through this store, in code points.
inline constexpr std::size_t FOLDER_TITLE_MAX = 100;
inline constexpr std::size_t FOLDER_DESCRIPTION_MAX = 500;

// The lock guards the file, not memory. Every load-modify-save of folders.json
// in the process holds it from before the load until after the save; listing
// reads without it (a save replaces the file whole). A holder that leaves by an exception breaks it for
// the rest of the process: changes then fail, listing still reads.
struct FoldersFile {};
extern PoisonableMutex<FoldersFile> FOLDERS_LOCK;

// "folders lock poisoned: poisoned lock: another task failed inside", the
// failure of every change once the lock is broken.
Error folders_lock_poisoned_error();

// ---- The operations of the commands and the assistant's tools -------------
// Error texts are for the user, in the language UI_ENGLISH chooses.

// Every folder in file order; an unreadable file lists as empty. Never fails.
std::vector<Folder> folders_list();

// The same list, shared with the other readers: a file last changed more than
// a few seconds before it was read is not read again until its stamp changes,
// and the same pointer comes back meanwhile.
using SharedFolders = std::shared_ptr<const std::vector<Folder>>;
SharedFolders folders_listed();

// How young a folders file may be and still be kept (tests set 0).
void set_folders_list_settle(std::chrono::nanoseconds settle);

// A new folder at the end of the list, or the first one whose title matches
// case-insensitively (then the description is ignored and nothing is written).
Result<FolderChange> folders_create(std::string_view title, std::string_view description);

// Sets the title and/or the description (an empty description clears it).
//
// The operations below take an optional `base` (what the caller read) and
// `stale`: when the stored folder no longer matches the base, nothing is
// written and `stale` is set to the folder as stored (then the result is that
// folder, or Ok for a deletion). The compare runs under FOLDERS_LOCK, with the
// load and save of the change.
Result<Folder> folders_update(std::string_view folder_id, const std::optional<std::string>& title,
                              const std::optional<std::string>& description, const FolderBase& base = {},
                              std::optional<Folder>* stale = nullptr);

// Removes every folder with the id; the member meetings are left alone.
Status folders_delete(std::string_view folder_id, const FolderBase& base = {},
                      std::optional<Folder>* stale = nullptr);

// Appends the meeting unless the folder holds it already. The meeting must
// have a readable record.
Result<FolderChange> folders_add_session(std::string_view folder_id, std::string_view session_id,
                                         const FolderBase& base = {}, std::optional<Folder>* stale = nullptr);

// Takes every occurrence of the meeting out of the folder.
Result<FolderChange> folders_remove_session(std::string_view folder_id, std::string_view session_id,
                                            const FolderBase& base = {}, std::optional<Folder>* stale = nullptr);

// Puts `replacement` in the meeting's place in every folder, or takes the
// meeting out of every folder when there is none. folders.json is written
// only when some folder held the meeting.
Status folders_replace_session(std::string_view session_id, std::optional<std::string_view> replacement);

// Called under FOLDERS_LOCK with the list folders.json holds, just before a
// change made through the functions above (not folders_save) writes over it.
// One at a time, set before use; none until something sets one. The
// synchronisation settles there what a run that ended left unrecorded about
// the list it last wrote, while the file still shows it.
using BeforeFoldersChange = void (*)(const std::vector<Folder>& current);
void on_before_folders_change(BeforeFoldersChange hook);

// ---- Lower level, for meeting deletion and synchronisation ----------------
// The caller holds FOLDERS_LOCK around load and save.

// The list in folders.json: empty when the file is missing, unreadable or
// malformed. For reading only: a writer must start from folders_load_checked,
// or it would replace a damaged file with a list that has lost every folder.
std::vector<Folder> folders_load();

// The list in folders.json, empty when the file is missing; an error (for the
// user, naming the cause) when it exists but can't be read or parsed.
Result<std::vector<Folder>> folders_load_checked();

// Writes the whole list through write_atomic.
Status folders_save(const std::vector<Folder>& folders);

// folders_save for a holder of FOLDERS_LOCK. The file is replaced whole by a
// rename, so a write ended by an exception (a run stopped at it) leaves the
// list as it was: the exception is kept in `ended` and answered as an error,
// for the holder to throw again once it has let the lock go, unbroken.
Status folders_save_keeping_lock_whole(const std::vector<Folder>& folders, std::exception_ptr& ended);

// Equal lists: same length and, position by position, the same id, title,
// description and session ids byte for byte and the same created_at as a
// double (NaN equals nothing).
bool folders_equal(const std::vector<Folder>& a, const std::vector<Folder>& b);

// The JSON object form: id, title, description, created_at, session_ids.
OrderedJson folder_to_value(const Folder& folder);

// The text of folders.json for a list: pretty, no final newline.
std::string folders_to_json(const std::vector<Folder>& folders);
// Reads the text of folders.json: an array of folder objects; `id`, `title`
// and `created_at` required, other keys ignored, duplicates refused.
Result<std::vector<Folder>> parse_folders(std::string_view text);
// The same rules for a list already parsed (a folder list inside another file
// or received from the service).
Result<std::vector<Folder>> folders_from_node(const JsonNode& node);

}  // namespace orlavine::session
