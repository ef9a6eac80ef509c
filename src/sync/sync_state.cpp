#include "sync/sync_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <utility>

#include <fmt/core.h>

#include "config/paths.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/json_read.h"
#include "core/log.h"
#include "sync/push_scan.h"

namespace orlavine::sync {
namespace {

// The array form takes the first seven by position; the later ones come only
// by name.
constexpr std::array<std::string_view, 15> FIELDS = {
    "account",    "cursor", "meetings", "folders_version", "folders_base", "folders_remote_at", "tombstones",
    "held",       "edited", "applying", "versions",        "passed_over",  "worked",            "folders_pending",
    "folders_merging"};
constexpr std::size_t ARRAY_FIELDS = 7;

bool read_id_map(const JsonNode& node, IdMap& out) {
  if (node.kind() != JsonNode::Kind::Object) return false;
  out.clear();
  for (const auto& member : node.members()) {
    std::int64_t value = 0;
    if (!read_json_value(member.value(), value)) return false;
    out.insert_or_assign(std::string(member.key()), value);  // a repeated id: the later value
  }
  return true;
}

// {"folders": [...], "updated_at": n, "folders_mtime": n}, every key present.
bool read_pending_folders(const JsonNode& node, std::optional<SyncState::PendingFolders>& out) {
  if (node.kind() != JsonNode::Kind::Object) return false;
  const JsonNode* folders = node.find("folders");
  const JsonNode* updated_at = node.find("updated_at");
  const JsonNode* mtime = node.find("folders_mtime");
  if (folders == nullptr || updated_at == nullptr || mtime == nullptr) return false;
  SyncState::PendingFolders pending;
  if (!read_json_value(*updated_at, pending.updated_at) || !read_json_value(*mtime, pending.folders_mtime)) {
    return false;
  }
  auto list = session::folders_from_node(*folders);
  if (!list) return false;
  pending.folders = std::move(list).value();
  out = std::move(pending);
  return true;
}

// {"remote": [...], "updated_at": n, "merged": [...]}, every key present.
bool read_merging_folders(const JsonNode& node, std::optional<SyncState::MergingFolders>& out) {
  if (node.kind() != JsonNode::Kind::Object) return false;
  const JsonNode* remote = node.find("remote");
  const JsonNode* updated_at = node.find("updated_at");
  const JsonNode* merged = node.find("merged");
  if (remote == nullptr || updated_at == nullptr || merged == nullptr) return false;
  SyncState::MergingFolders merging;
  if (!read_json_value(*updated_at, merging.updated_at)) return false;
  auto remote_list = session::folders_from_node(*remote);
  auto merged_list = session::folders_from_node(*merged);
  if (!remote_list || !merged_list) return false;
  merging.remote = std::move(remote_list).value();
  merging.merged = std::move(merged_list).value();
  out = std::move(merging);
  return true;
}

bool read_field(std::size_t index, const JsonNode& node, SyncState& state) {
  switch (index) {
    case 0:
      return static_cast<bool>(read_json_value(node, state.account));
    case 1:
      return static_cast<bool>(read_json_value(node, state.cursor));
    case 2:
      return read_id_map(node, state.meetings);
    case 3:
      return static_cast<bool>(read_json_value(node, state.folders_version));
    case 4:
      if (node.is_null()) {
        state.folders_base.reset();
        return true;
      }
      if (auto folders = session::folders_from_node(node)) {
        state.folders_base = std::move(folders).value();
        return true;
      }
      return false;
    case 5:
      return static_cast<bool>(read_json_value(node, state.folders_remote_at));
    case 6:
      return read_id_map(node, state.tombstones);
    case 7:
      return read_id_map(node, state.held);
    case 8:
      return read_id_map(node, state.edited);
    case 9:
      return read_id_map(node, state.applying);
    case 10:
      return read_id_map(node, state.versions);
    case 11:
      return read_id_map(node, state.passed_over);
    case 12:
      return read_id_map(node, state.worked);
    case 13:
      return read_pending_folders(node, state.folders_pending);
    case 14:
      return read_merging_folders(node, state.folders_merging);
    default:
      return false;
  }
}

OrderedJson id_map_value(const IdMap& map) {
  OrderedJson out = OrderedJson::object();
  // Appended as they come: the ids are unique already, and the ordered
  // object's own insertion looks for each key among those before it, which
  // made every save of a large library cost the square of its meetings.
  using Members = std::vector<std::pair<const std::string, OrderedJson>>;
  auto& members = static_cast<Members&>(out.get_ref<OrderedJson::object_t&>());
  members.reserve(map.size());
  for (const auto& [id, value] : map) members.emplace_back(id, value);
  return out;
}

OrderedJson folders_value(const std::vector<session::Folder>& folders) {
  OrderedJson out = OrderedJson::array();
  for (const auto& folder : folders) out.push_back(session::folder_to_value(folder));
  return out;
}

constexpr std::string_view AREA = "sync";

std::filesystem::path backup_path() {
  auto path = config::sync_state_path();
  path += ".bak";
  return path;
}

bool is_missing(const Error& error) { return error.kind() == ErrorKind::Io && error.os_code() == ENOENT; }

std::optional<SyncState> read_state_file(const std::filesystem::path& path) {
  auto text = read_text_file(path);
  if (!text) return std::nullopt;
  return parse_sync_state(*text);
}

// The good sync.json about to be replaced becomes the last good copy: a second
// name for the same file, swapped in by rename so a good copy is always there.
Status keep_good_copy(const std::filesystem::path& path) {
  auto staged = backup_path();
  staged += ".tmp";
  if (::unlink(staged.c_str()) != 0 && errno != ENOENT) return Err(Error::last_os());
  if (::link(path.c_str(), staged.c_str()) != 0) return Err(Error::last_os());
  if (std::rename(staged.c_str(), backup_path().c_str()) != 0) return Err(Error::last_os());
  return Ok();
}

}  // namespace

std::mutex SYNC_STATE_LOCK;

std::optional<SyncState> parse_sync_state(std::string_view text) {
  auto document = parse_json_document(text);
  if (!document) return std::nullopt;
  SyncState state;
  if (document->kind() == JsonNode::Kind::Object) {
    std::array<bool, FIELDS.size()> seen{};
    for (const auto& member : document->members()) {
      for (std::size_t i = 0; i < FIELDS.size(); ++i) {
        if (member.key() != FIELDS[i]) continue;
        if (seen[i] || !read_field(i, member.value(), state)) return std::nullopt;
        seen[i] = true;
      }
    }
    // A work's mark means something only beside the meeting's in-part mark.
    std::erase_if(state.worked, [&](const auto& entry) { return !state.applying.contains(entry.first); });
    return state;
  }
  if (document->kind() == JsonNode::Kind::Array) {
    if (document->items().size() > ARRAY_FIELDS) return std::nullopt;
    for (std::size_t i = 0; i < document->items().size(); ++i) {
      if (!read_field(i, document->items()[i], state)) return std::nullopt;
    }
    return state;
  }
  return std::nullopt;
}

namespace {

// Which file the state was read from.
enum class Source : std::uint8_t { File, Backup, None };

// The state in sync.json alone, or its last good copy.
SyncState load_state_file(Source& source) {
  source = Source::File;
  static constexpr std::string_view UNREADABLE = "sync.json não se lê";
  const auto path = config::sync_state_path();
  // Why sync.json itself was not used; empty when it was simply not there.
  std::string fault;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) fault = UNREADABLE;
  } else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    // Not the user's own file: a folder no save can replace, a link to an
    // older state, a FIFO a read would wait on. Out of the way, so the next
    // save makes the file anew.
    const std::string what = what_stands_at(path);
    auto aside = set_aside(path);
    fault = aside ? fmt::format("sync.json era {}; agora está em {}", what, aside->string())
                  : fmt::format("sync.json é {} e não pôde sair do lugar: {}", what, aside.error().full_text());
  } else if (auto text = read_text_file(path); !text) {
    if (!is_missing(text.error())) fault = UNREADABLE;
  } else if (auto state = parse_sync_state(*text)) {
    return std::move(state).value();
  } else {
    fault = UNREADABLE;
  }
  // Starting over would pull back what was deleted here and push everything
  // again; the copy one save behind loses at most that save. A sync.json that
  // is gone (removed by hand, lost from a backup) gives way to it as well.
  if (auto backup = read_state_file(backup_path())) {
    if (!fault.empty()) logf(AREA, "{}; usada a última cópia boa, sync.json.bak", fault);
    source = Source::Backup;
    return std::move(backup).value();
  }
  source = Source::None;
  if (fault == UNREADABLE) {
    logf(AREA, "{} e sync.json.bak também não; a sincronização recomeça do zero", fault);
  } else if (!fault.empty()) {
    logf(AREA, "{}, e sync.json.bak não se lê; a sincronização recomeça do zero", fault);
  }
  return {};
}

constexpr std::array<std::string_view, 8> MAP_NAMES = {"meetings", "tombstones", "held",        "edited",
                                                       "applying", "versions",   "passed_over", "worked"};
constexpr std::string_view CURSOR_STEP = "cursor";

IdMap& map_of(SyncState& state, int map) {
  switch (map) {
    case 0:
      return state.meetings;
    case 1:
      return state.tombstones;
    case 2:
      return state.held;
    case 3:
      return state.edited;
    case 4:
      return state.applying;
    case 5:
      return state.versions;
    case 7:
      return state.worked;
    default:
      return state.passed_over;
  }
}

std::optional<std::int64_t> int_of(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  return std::nullopt;
}

// One journal line read back; none for a line cut short by a crash (or
// anything else that is not a whole change), which is then passed over whole.
std::optional<StateChange> read_journal_line(std::string_view line) {
  auto value = parse_json(line);
  if (!value || !value->is_array()) return std::nullopt;
  StateChange change;
  for (const Json& step : *value) {
    if (!step.is_array() || step.empty() || !step[0].is_string()) return std::nullopt;
    const auto& name = step[0].get_ref<const std::string&>();
    if (name == CURSOR_STEP) {
      const auto cursor = step.size() == 2 ? int_of(step[1]) : std::nullopt;
      if (!cursor) return std::nullopt;
      change.set_cursor(*cursor);
      continue;
    }
    const auto found = std::find(MAP_NAMES.begin(), MAP_NAMES.end(), name);
    if (found == MAP_NAMES.end() || step.size() != 3 || !step[1].is_string()) return std::nullopt;
    const auto map = static_cast<StateMap>(found - MAP_NAMES.begin());
    const auto& id = step[1].get_ref<const std::string&>();
    if (step[2].is_null()) {
      change.remove(map, id);
    } else if (const auto entry = int_of(step[2])) {
      change.insert(map, id, *entry);
    } else {
      return std::nullopt;
    }
  }
  return change;
}

std::string stamp_value(const std::filesystem::path& path) {
  const auto stamp = file_stamp(path);
  if (!stamp) return "null";
  return fmt::format("[{},{},{},{}]", stamp->device, stamp->inode, stamp->size, stamp->modified_ns);
}

// The first line of a journal: which sync.json it follows (the file as it
// was when the journal began), so a journal left beside another sync.json (a
// copy put back, a save by someone else) is not replayed over it.
std::string journal_header() { return fmt::format(R"({{"follows":{}}})", stamp_value(config::sync_state_path())); }

// The second line: which sync.json.bak was beside it then. A sync.json that
// is gone or damaged gives way to that copy, and the journal is replayed
// over it, so the edits and deletions made since the last save are not lost
// with it. Readers that do not know the line pass over it, as over any line
// that is not a change.
std::string journal_backup_line() { return fmt::format(R"({{"bak":{}}})", stamp_value(backup_path())); }

bool take_line(std::string_view& rest, std::string_view line) {
  while (rest.starts_with('\n')) rest.remove_prefix(1);
  if (!rest.starts_with(line) || (rest.size() > line.size() && rest[line.size()] != '\n')) return false;
  rest.remove_prefix(line.size());
  return true;
}

// The changes appended since the last save, over the state they follow.
// Each step sets a value outright, so a journal replayed over the save that
// already holds it changes nothing.
// False for a journal that follows neither the file the state was read from
// nor, when that was the copy, the copy.
bool journal_follows(std::string_view& rest, Source source) {
  if (source != Source::Backup) return take_line(rest, journal_header());
  while (rest.starts_with('\n')) rest.remove_prefix(1);
  if (!rest.starts_with(R"({"follows":)")) return false;
  rest.remove_prefix(std::min(rest.find('\n'), rest.size()));
  return take_line(rest, journal_backup_line());
}

void replay_journal(SyncState& state, Source source) {
  auto text = read_text_file(sync_state_journal_path());
  if (!text) return;
  std::string_view rest = *text;
  if (!journal_follows(rest, source)) return;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    if (end > 0) {
      if (auto change = read_journal_line(rest.substr(0, end))) change->apply_to(state);
    }
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
}

// The state in sync.json or its copy, with the journal that follows it.
SyncState load_with_journal(Source& source) {
  SyncState state = load_state_file(source);
  replay_journal(state, source);
  return state;
}

// The state in memory, for the sync.json it was read from or last written
// to, with what both files looked like then: a file changed behind it (a
// restore, another data folder) is read again. Guarded by SYNC_STATE_LOCK.
struct Cached {
  bool valid = false;
  bool unsaved = false;  // changes made in memory only
  // Changes kept in memory only (Durability::Later) since the file system
  // was last flushed: they may say that meetings whose files are not on disk
  // yet were exchanged, so a save flushes those files first.
  bool files_unflushed = false;
  std::filesystem::path path;
  SyncState state;
  std::optional<FileStamp> file;
  std::optional<FileStamp> journal;
  // Moves on with every change of the state in memory, a read of the files included.
  std::uint64_t revision = 1;
};

Cached& cached() {
  static Cached instance;
  return instance;
}

void restamp(Cached& c) {
  c.file = file_stamp(c.path);
  c.journal = file_stamp(sync_state_journal_path());
}

// The lock is held.
SyncState& current_state() {
  Cached& c = cached();
  const auto path = config::sync_state_path();
  if (!c.valid || c.path != path || c.file != file_stamp(path) ||
      c.journal != file_stamp(sync_state_journal_path())) {
    Source source = Source::File;
    c.state = load_with_journal(source);
    ++c.revision;
    c.path = path;
    c.valid = true;
    // Read from the last good copy: sync.json does not hold the state, and
    // the next save writes it anew.
    c.unsaved = source == Source::Backup;
    // A journal that follows another state goes, so the next change starts
    // one of its own. One replayed over the copy stays until the next save
    // holds it.
    if (auto text = read_text_file(sync_state_journal_path())) {
      std::string_view rest = *text;
      if (!journal_follows(rest, source)) (void)::unlink(sync_state_journal_path().c_str());
    }
    restamp(c);
  }
  return c.state;
}

// The lock is held. What is in memory stays the state even when the save
// fails: the next save that works writes it.
bool save_current() {
  Cached& c = cached();
  // Nothing that says a meeting was exchanged reaches the disk before its
  // files do, whichever save it goes with (a page's end, a folder merge, a
  // deletion in the middle of a page, an account change): a power cut
  // would otherwise leave it counted as taken, in part, for good.
  if (c.files_unflushed) {
    if (!FileSystemFlush(config::data_dir()).flush().ok()) return false;
    c.files_unflushed = false;
  }
  const bool saved = sync_state_save(c.state).ok();
  if (saved) c.unsaved = false;
  restamp(c);
  return saved;
}

// Appends one line to the journal (made 0600 when new, never written through
// a link), leaving the file open in `journal`; false when it could not be
// written whole. `made` says whether the journal was new.
bool append_journal(const std::string& line, Fd& journal, bool& made) {
  const auto path = sync_state_journal_path();
  write_step(path);
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || ::fchmod(fd.get(), 0600) != 0) return false;
  // Each line starts on a line of its own, so one cut short by a crash is
  // never joined to the next.
  const std::string bytes =
      (st.st_size == 0 ? journal_header() + "\n" + journal_backup_line() : std::string()) + "\n" + line;
  std::string_view left = bytes;
  while (!left.empty()) {
    const ssize_t n = ::write(fd.get(), left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  made = st.st_size == 0;
  journal = std::move(fd);
  return true;
}

// Flushes the lines written to `journal` to disk and closes it. Called
// without the lock: a flush of the file removed by a save meanwhile is
// harmless, as the save holds the line too.
bool flush_journal(Fd& journal, bool made) {
  if (::fdatasync(journal.get()) != 0) return false;
  if (made) {
    // A journal just made: its name must last as well.
    Fd dir(::open(sync_state_journal_path().parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) (void)::fsync(dir.get());
  }
  return journal.close() == 0;
}

}  // namespace

SyncState sync_state_load() {
  Source source = Source::File;
  return load_with_journal(source);
}

std::filesystem::path sync_state_journal_path() {
  auto path = config::sync_state_path();
  path += ".journal";
  return path;
}

void StateChange::insert(StateMap map, std::string_view id, std::int64_t value) {
  steps_.push_back(Step{static_cast<int>(map), std::string(id), value});
}

void StateChange::remove(StateMap map, std::string_view id) {
  steps_.push_back(Step{static_cast<int>(map), std::string(id), std::nullopt});
}

void StateChange::set_cursor(std::int64_t value) { steps_.push_back(Step{-1, {}, value}); }

void StateChange::apply_to(SyncState& state) const {
  for (const Step& step : steps_) {
    if (step.map < 0) {
      state.cursor = *step.value;
    } else if (step.value) {
      id_map_insert(map_of(state, step.map), step.id, *step.value);
    } else {
      id_map_remove(map_of(state, step.map), step.id);
      if (step.map == static_cast<int>(StateMap::Applying)) id_map_remove(state.worked, step.id);
    }
  }
}

std::string StateChange::to_journal_line() const {
  Json line = Json::array();
  for (const Step& step : steps_) {
    if (step.map < 0) {
      line.push_back(Json::array({std::string(CURSOR_STEP), *step.value}));
    } else {
      line.push_back(Json::array({std::string(MAP_NAMES[static_cast<std::size_t>(step.map)]), step.id,
                                  step.value ? Json(*step.value) : Json(nullptr)}));
    }
  }
  return json_compact(line);
}

void sync_state_read(const std::function<void(const SyncState&)>& read) {
  std::lock_guard lock(SYNC_STATE_LOCK);
  read(current_state());
}

bool sync_state_read_if_changed(std::uint64_t& revision, const std::function<void(const SyncState&)>& read) {
  std::lock_guard lock(SYNC_STATE_LOCK);
  const SyncState& state = current_state();
  if (cached().revision == revision) return false;
  revision = cached().revision;
  read(state);
  return true;
}

bool sync_state_apply(const std::function<void(const SyncState&, StateChange&)>& build, Durability durability) {
  Fd journal(-1);
  bool made = false;
  {
    std::lock_guard lock(SYNC_STATE_LOCK);
    SyncState& state = current_state();
    StateChange change;
    build(state, change);
    if (change.empty()) return true;
    change.apply_to(state);
    ++cached().revision;
    if (durability == Durability::Settled && cached().unsaved) return save_current();
    if (durability == Durability::Later) {
      cached().unsaved = true;
      cached().files_unflushed = true;
      return true;
    }
    if (!append_journal(change.to_journal_line(), journal, made)) return save_current();
    cached().journal = file_stamp(sync_state_journal_path());
    if (durability == Durability::Written) return journal.close() == 0 || save_current();
  }
  // The disk is waited for without the lock, so the readers of the state
  // and the changes of other threads go on meanwhile.
  if (flush_journal(journal, made)) return true;
  std::lock_guard lock(SYNC_STATE_LOCK);
  (void)current_state();
  return save_current();
}

bool sync_state_rewrite(const std::function<void(SyncState&)>& change) {
  std::lock_guard lock(SYNC_STATE_LOCK);
  change(current_state());
  ++cached().revision;
  return save_current();
}

void sync_state_compact() {
  std::lock_guard lock(SYNC_STATE_LOCK);
  (void)current_state();
  if (cached().journal || cached().unsaved) (void)save_current();
}

void sync_state_files_flushed() {
  std::lock_guard lock(SYNC_STATE_LOCK);
  cached().files_unflushed = false;
}

void sync_state_forget() {
  {
    std::lock_guard lock(SYNC_STATE_LOCK);
    cached().valid = false;
  }
  // Not under the state's lock: a push's scan takes that one under its own.
  PushScan::forget();
}

void sync_state_start_from_disk() {
  std::lock_guard lock(SYNC_STATE_LOCK);
  if (cached().unsaved) cached().valid = false;
}

bool sync_state_pending() {
  std::lock_guard lock(SYNC_STATE_LOCK);
  (void)current_state();
  return cached().journal || cached().unsaved;
}

std::string sync_state_to_json(const SyncState& state) {
  OrderedJson value = OrderedJson::object();
  value["account"] = state.account;
  value["cursor"] = state.cursor;
  value["meetings"] = id_map_value(state.meetings);
  value["folders_version"] = state.folders_version;
  if (state.folders_base) {
    value["folders_base"] = folders_value(*state.folders_base);
  } else {
    value["folders_base"] = nullptr;
  }
  value["folders_remote_at"] = state.folders_remote_at;
  value["tombstones"] = id_map_value(state.tombstones);
  if (!state.held.empty()) value["held"] = id_map_value(state.held);
  if (!state.edited.empty()) value["edited"] = id_map_value(state.edited);
  if (!state.applying.empty()) value["applying"] = id_map_value(state.applying);
  if (!state.versions.empty()) value["versions"] = id_map_value(state.versions);
  if (!state.passed_over.empty()) value["passed_over"] = id_map_value(state.passed_over);
  if (!state.worked.empty()) value["worked"] = id_map_value(state.worked);
  if (state.folders_pending) {
    OrderedJson pending = OrderedJson::object();
    pending["folders"] = folders_value(state.folders_pending->folders);
    pending["updated_at"] = state.folders_pending->updated_at;
    pending["folders_mtime"] = state.folders_pending->folders_mtime;
    value["folders_pending"] = std::move(pending);
  }
  if (state.folders_merging) {
    OrderedJson merging = OrderedJson::object();
    merging["remote"] = folders_value(state.folders_merging->remote);
    merging["updated_at"] = state.folders_merging->updated_at;
    merging["merged"] = folders_value(state.folders_merging->merged);
    value["folders_merging"] = std::move(merging);
  }
  return json_pretty(value);
}

Status sync_state_save(const SyncState& state) {
  const auto path = config::sync_state_path();
  auto text = read_text_file(path);
  const bool missing = !text && is_missing(text.error());
  const std::optional<SyncState> replaced = text ? parse_sync_state(*text) : std::nullopt;
  // What the copy holds when sync.json does not read: the state was read from
  // it, with the journal replayed over it, which the save ends.
  const std::optional<SyncState> copy = replaced || missing ? std::nullopt : read_state_file(backup_path());
  if (replaced) {
    // A file system without hard links keeps an older copy; the save goes on.
    (void)keep_good_copy(path);
  } else if (!missing && !read_state_file(backup_path())) {
    // Nothing better to fall back on: what is left of it stays for whoever looks.
    TRY(keep_aside(path));
  }
  const std::string bytes = sync_state_to_json(state);
  TRY(write_atomic(path, bytes));
  // The file holds every change the journal did.
  (void)::unlink(sync_state_journal_path().c_str());
  // Deletions, held deletions and edits are what a fresh start would lose for
  // good, so the copy takes them at once rather than one save later. Beside
  // a sync.json that did not read they are weighed against the copy itself,
  // over which the journal that this save ends was replayed.
  const auto differs = [&](const SyncState& before) {
    return before.tombstones != state.tombstones || before.held != state.held || before.edited != state.edited;
  };
  const bool decisions_changed = missing || (replaced && differs(*replaced)) || (copy && differs(*copy));
  if (decisions_changed) (void)write_atomic(backup_path(), bytes);
  return Ok();
}

void sync_state_update_folders(std::vector<session::Folder> base, std::int64_t remote_at, bool push_pending,
                               std::int64_t local_folders_mtime) {
  (void)sync_state_rewrite([&](SyncState& state) {
    state.folders_base = std::move(base);
    state.folders_remote_at = remote_at;
    if (!push_pending) state.folders_version = local_folders_mtime;
    state.folders_pending.reset();
    state.folders_merging.reset();
  });
}

void id_map_insert(IdMap& map, std::string_view id, std::int64_t value) {
  map.insert_or_assign(std::string(id), value);
}

void id_map_remove(IdMap& map, std::string_view id) {
  if (auto it = map.find(std::string(id)); it != map.end()) map.erase(it);
}

void record_deletion(std::string_view id, std::int64_t now_ms) {
  // Saved whole, with its good copy: a deletion is what a fresh start would
  // bring back.
  (void)sync_state_rewrite([&](SyncState& state) {
    id_map_remove(state.meetings, id);
    id_map_remove(state.edited, id);
    id_map_remove(state.versions, id);
    id_map_remove(state.applying, id);
    id_map_remove(state.worked, id);
    id_map_insert(state.tombstones, id, now_ms);
  });
}

}  // namespace orlavine::sync
