#include "session/folders.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "config/paths.h"
#include "core/file_cache.h"
#include "core/fs.h"
#include "core/i18n.h"
#include "core/json_read.h"
#include "core/text.h"
#include "session/ids.h"
#include "session/store.h"

namespace orlavine::session {

// Room for the folders and assignments of a library far larger than any seen.
constexpr std::size_t FOLDERS_FILE_LIMIT = std::size_t{16} << 20;

PoisonableMutex<FoldersFile> FOLDERS_LOCK;

namespace {
std::atomic<BeforeFoldersChange> BEFORE_CHANGE{nullptr};

void before_change(const std::vector<Folder>& current) {
  if (const BeforeFoldersChange hook = BEFORE_CHANGE.load()) hook(current);
}
}  // namespace

void on_before_folders_change(BeforeFoldersChange hook) { BEFORE_CHANGE.store(hook); }

namespace {

std::string folder_not_found_text(std::string_view id) {
  return trf("Pasta '{}' não encontrada.", "Folder '{}' not found.", id);
}

Result<std::string> validate_title(std::string_view title) {
  std::string_view trimmed = trim(title);
  if (trimmed.empty()) return Err(tr("O nome da pasta não pode ficar vazio.", "Folder name cannot be empty."));
  if (count_chars(trimmed) > FOLDER_TITLE_MAX) {
    return Err(trf("O nome da pasta passa de {} caracteres.", "Folder name exceeds {} characters.",
                   FOLDER_TITLE_MAX));
  }
  return std::string(trimmed);
}

// The limit applies to the text as received, before trimming.
Result<std::string> validate_description(std::string_view description) {
  if (count_chars(description) > FOLDER_DESCRIPTION_MAX) {
    return Err(trf("A descrição passa de {} caracteres.", "Description exceeds {} characters.",
                   FOLDER_DESCRIPTION_MAX));
  }
  return std::string(trim(description));
}

Result<Folder> parse_folder(const JsonNode& node) {
  Folder folder;
  RecordReader reader(node, "Folder");
  reader.required("id", folder.id);
  reader.required("title", folder.title);
  reader.defaulted("description", folder.description);
  reader.required("created_at", folder.created_at);
  reader.defaulted("session_ids", folder.session_ids);
  TRY(reader.finish());
  return folder;
}

// Seconds since 1970 with a fraction, at the 100 ns the stored times keep; 0 before 1970.
double epoch_seconds(std::chrono::system_clock::time_point t) {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  const auto ticks = std::chrono::duration_cast<Ticks>(t.time_since_epoch()).count();
  return ticks < 0 ? 0.0 : static_cast<double>(ticks) / 1e7;
}

bool has_folder_id(const std::vector<Folder>& folders, std::string_view id) {
  return std::any_of(folders.begin(), folders.end(), [&](const Folder& f) { return f.id == id; });
}

std::size_t find_folder(const std::vector<Folder>& folders, std::string_view id) {
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (folders[i].id == id) return i;
  }
  return folders.size();
}

// The frame of every change: take the lock (refusing a broken one before the
// file is read), load the list strictly, let `change` work on a copy, and write
// the copy only when it differs from what was loaded. `change` returns the
// operation's result or its error; nothing is written on an error.
template <typename F>
auto change_folders(F&& change) -> decltype(change(std::declval<std::vector<Folder>&>())) {
  std::exception_ptr ended;
  auto result = [&]() -> decltype(change(std::declval<std::vector<Folder>&>())) {
    auto guard = FOLDERS_LOCK.lock();
    if (!guard.ok()) return Err(folders_lock_poisoned_error());
    const std::vector<Folder> loaded = TRY(folders_load_checked());
    std::vector<Folder> changed = loaded;
    auto result = change(changed);
    if (!result.ok()) return result;
    if (changed.size() != loaded.size() || !folders_equal(changed, loaded)) {
      before_change(loaded);
      TRY(folders_save_keeping_lock_whole(changed, ended));
    }
    return result;
  }();
  if (ended) std::rethrow_exception(ended);
  return result;
}

bool holds(const Folder& folder, std::string_view session_id) {
  return std::find(folder.session_ids.begin(), folder.session_ids.end(), session_id) != folder.session_ids.end();
}

// A membership change refused as stale answers what the folder holds now.
FolderChange as_it_stands(const Folder& folder, std::string_view session_id) {
  return FolderChange{folder, holds(folder, session_id) ? FolderOutcome::AlreadyInFolder : FolderOutcome::NotInFolder};
}

// True, with `stale` set, when the folder is no longer as its caller read it.
// Whether `folder` is still what `base` says of it, for the meeting `session_id`.
bool folder_matches_base(const Folder& folder, const FolderBase& base, std::string_view session_id) {
  if (base.title && *base.title != folder.title) return false;
  if (base.description && *base.description != folder.description) return false;
  return !base.holds_session || *base.holds_session == holds(folder, session_id);
}

bool refused_as_stale(const Folder& folder, const FolderBase& base, std::string_view session_id,
                      std::optional<Folder>* stale) {
  if (folder_matches_base(folder, base, session_id)) return false;
  if (stale != nullptr) *stale = folder;
  return true;
}

}  // namespace

std::string_view folder_outcome_name(FolderOutcome outcome) {
  switch (outcome) {
    case FolderOutcome::Created: return "created";
    case FolderOutcome::AlreadyExists: return "already_exists";
    case FolderOutcome::Added: return "added";
    case FolderOutcome::AlreadyInFolder: return "already_in_folder";
    case FolderOutcome::Removed: return "removed";
    case FolderOutcome::NotInFolder: return "not_in_folder";
  }
  return "";
}

Error folders_lock_poisoned_error() {
  return Error(std::string("folders lock poisoned: ") + kPoisonedLockText, ErrorKind::Poisoned);
}

// Without the lock: every change replaces the file whole by a rename, so a reader finds the list
// before or after it, never part of one. Readers on the window thread (the page's folder list,
// re-read after each move of an assistant's burst) thus never wait behind a change's write.
//
// The list read is kept while the file shows the stamp it was read with: a library's folders file
// holds every meeting's id (half a megabyte at 20,000 meetings), and reading and parsing it on
// each listing cost more than the assistant's quick tools may take on a busy machine.
namespace {

const SharedFolders& no_folders() {
  static const SharedFolders none = std::make_shared<const std::vector<Folder>>();
  return none;
}

// A few entries: tests give each case a data folder of its own.
FileCache<SharedFolders>& listed_folders() {
  static FileCache<SharedFolders> cache(8);
  return cache;
}

}  // namespace

SharedFolders folders_listed() {
  const auto listed = listed_folders().get(config::folders_path(), [](std::string_view text) {
    if (text.size() > FOLDERS_FILE_LIMIT) return no_folders();
    auto folders = parse_folders(text);
    return folders.ok() ? std::make_shared<const std::vector<Folder>>(std::move(*folders)) : no_folders();
  });
  return listed ? *listed : no_folders();
}

std::vector<Folder> folders_list() { return *folders_listed(); }

void set_folders_list_settle(std::chrono::nanoseconds settle) { listed_folders().set_settle(settle); }

Result<FolderChange> folders_create(std::string_view title, std::string_view description) {
  std::string valid_title = TRY(validate_title(title));
  std::string valid_description = TRY(validate_description(description));
  return change_folders([&](std::vector<Folder>& folders) -> Result<FolderChange> {
    const std::string wanted = to_lowercase(valid_title);
    for (const Folder& folder : folders) {
      if (to_lowercase(folder.title) == wanted) return FolderChange{folder, FolderOutcome::AlreadyExists};
    }
    // Ids come from the clock in whole milliseconds: a second folder made within
    // the same millisecond waits for the next one, so no two folders share an id
    // (deleting one would take the other along).
    auto now = std::chrono::system_clock::now();
    std::string id = "fld-" + session_id_at(now);
    while (has_folder_id(folders, id)) {
      std::this_thread::yield();
      now = std::chrono::system_clock::now();
      id = "fld-" + session_id_at(now);
    }
    Folder folder{std::move(id), std::move(valid_title), std::move(valid_description), epoch_seconds(now), {}};
    folders.push_back(folder);
    return FolderChange{std::move(folder), FolderOutcome::Created};
  });
}

Result<Folder> folders_update(std::string_view folder_id, const std::optional<std::string>& title,
                              const std::optional<std::string>& description, const FolderBase& base,
                              std::optional<Folder>* stale) {
  std::optional<std::string> valid_title;
  std::optional<std::string> valid_description;
  if (title) valid_title = TRY(validate_title(*title));
  if (description) valid_description = TRY(validate_description(*description));
  return change_folders([&](std::vector<Folder>& folders) -> Result<Folder> {
    const std::size_t at = find_folder(folders, folder_id);
    if (at == folders.size()) return Err(folder_not_found_text(folder_id));
    Folder& folder = folders[at];
    if (refused_as_stale(folder, base, {}, stale)) return folder;
    if (valid_title) folder.title = std::move(*valid_title);
    if (valid_description) folder.description = std::move(*valid_description);
    return folder;
  });
}

Status folders_delete(std::string_view folder_id, const FolderBase& base, std::optional<Folder>* stale) {
  return change_folders([&](std::vector<Folder>& folders) -> Status {
    const std::size_t at = find_folder(folders, folder_id);
    if (at == folders.size()) return Err(folder_not_found_text(folder_id));
    if (refused_as_stale(folders[at], base, {}, stale)) return Ok();
    std::erase_if(folders, [&](const Folder& f) { return f.id == folder_id; });
    return Ok();
  });
}

Result<FolderChange> folders_add_session(std::string_view folder_id, std::string_view session_id,
                                         const FolderBase& base, std::optional<Folder>* stale) {
  if (!load_session_record(session_id).ok()) return Err(session_not_found_text(session_id));
  return change_folders([&](std::vector<Folder>& folders) -> Result<FolderChange> {
    const std::size_t at = find_folder(folders, folder_id);
    if (at == folders.size()) return Err(folder_not_found_text(folder_id));
    Folder& folder = folders[at];
    if (refused_as_stale(folder, base, session_id, stale)) return as_it_stands(folder, session_id);
    if (holds(folder, session_id)) return FolderChange{folder, FolderOutcome::AlreadyInFolder};
    folder.session_ids.emplace_back(session_id);
    return FolderChange{folder, FolderOutcome::Added};
  });
}

Result<FolderChange> folders_remove_session(std::string_view folder_id, std::string_view session_id,
                                            const FolderBase& base, std::optional<Folder>* stale) {
  return change_folders([&](std::vector<Folder>& folders) -> Result<FolderChange> {
    const std::size_t at = find_folder(folders, folder_id);
    if (at == folders.size()) return Err(folder_not_found_text(folder_id));
    Folder& folder = folders[at];
    if (refused_as_stale(folder, base, session_id, stale)) return as_it_stands(folder, session_id);
    const std::size_t removed = std::erase(folder.session_ids, session_id);
    return FolderChange{folder, removed > 0 ? FolderOutcome::Removed : FolderOutcome::NotInFolder};
  });
}

Status folders_replace_session(std::string_view session_id, std::optional<std::string_view> replacement) {
  std::exception_ptr ended;
  Status saved = [&]() -> Status {
    auto guard = FOLDERS_LOCK.lock();
    if (!guard.ok()) return Err(folders_lock_poisoned_error());
    // Unchecked: a damaged file reads as no folders, which hold nothing to change.
    const std::vector<Folder> loaded = folders_load();
    std::vector<Folder> changed = loaded;
    for (Folder& folder : changed) {
      if (!replacement) {
        std::erase(folder.session_ids, session_id);
        continue;
      }
      for (std::string& id : folder.session_ids) {
        if (id == session_id) id = *replacement;
      }
    }
    if (folders_equal(changed, loaded)) return Ok();
    before_change(loaded);
    return folders_save_keeping_lock_whole(changed, ended);
  }();
  if (ended) std::rethrow_exception(ended);
  return saved;
}

std::vector<Folder> folders_load() { return folders_load_checked().value_or({}); }

Result<std::vector<Folder>> folders_load_checked() {
  auto text = read_text_file(config::folders_path(), FOLDERS_FILE_LIMIT);
  if (!text.ok()) {
    if (text.error().kind() == ErrorKind::Io && text.error().os_code() == ENOENT) return std::vector<Folder>{};
    return Err(trf("O arquivo de pastas não pôde ser lido e foi mantido como está: {}",
                   "The folders file can't be read, so it was left as it is: {}", text.error().full_text()));
  }
  auto folders = parse_folders(*text);
  if (!folders.ok()) {
    return Err(trf("O arquivo de pastas não pôde ser lido e foi mantido como está: {}",
                   "The folders file can't be read, so it was left as it is: {}", folders.error().full_text()));
  }
  return folders;
}

Status folders_save(const std::vector<Folder>& folders) {
  return write_atomic(config::folders_path(), folders_to_json(folders));
}

Status folders_save_keeping_lock_whole(const std::vector<Folder>& folders, std::exception_ptr& ended) {
  try {
    return folders_save(folders);
  } catch (...) {
    ended = std::current_exception();
    return Err(std::string("the write of the folders file ended"));
  }
}

bool folders_equal(const std::vector<Folder>& a, const std::vector<Folder>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const Folder& x = a[i];
    const Folder& y = b[i];
    if (!(x.created_at == y.created_at) || x.id != y.id || x.title != y.title || x.description != y.description ||
        x.session_ids != y.session_ids) {
      return false;
    }
  }
  return true;
}

OrderedJson folder_to_value(const Folder& folder) {
  OrderedJson value = OrderedJson::object();
  value["id"] = folder.id;
  value["title"] = folder.title;
  value["description"] = folder.description;
  value["created_at"] = folder.created_at;
  value["session_ids"] = folder.session_ids;
  return value;
}

std::string folders_to_json(const std::vector<Folder>& folders) {
  OrderedJson list = OrderedJson::array();
  for (const Folder& folder : folders) list.push_back(folder_to_value(folder));
  return json_pretty(list);
}

Result<std::vector<Folder>> parse_folders(std::string_view text) {
  const JsonNode document = TRY(parse_json_document(text));
  return folders_from_node(document);
}

Result<std::vector<Folder>> folders_from_node(const JsonNode& node) {
  std::vector<Folder> folders;
  TRY(read_json(node, folders, parse_folder));
  return folders;
}

}  // namespace orlavine::session
