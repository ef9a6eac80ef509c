#include "sync/sync_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <utility>

#include <fmt/core.h>

#include "config/paths.h"
#include "core/fs.h"
#include "core/json_read.h"
#include "core/log.h"

namespace orlavine::sync {
namespace {

// The array form takes the first seven by position; the later ones come only
// by name.
constexpr std::array<std::string_view, 11> FIELDS = {
    "account",    "cursor", "meetings", "folders_version", "folders_base", "folders_remote_at",
    "tombstones", "held",   "edited",   "applying",        "versions"};
constexpr std::size_t ARRAY_FIELDS = 7;

bool read_id_map(const JsonNode& node, IdMap& out) {
  if (node.kind != JsonNode::Kind::Object) return false;
  out.clear();
  for (const auto& member : node.members) {
    std::int64_t value = 0;
    if (!read_json_value(member.value, value)) return false;
    out.insert_or_assign(member.key, value);  // a repeated id: the later value
  }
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
    default:
      return false;
  }
}

OrderedJson id_map_value(const IdMap& map) {
  OrderedJson out = OrderedJson::object();
  for (const auto& [id, value] : map) out[id] = value;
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
  if (document->kind == JsonNode::Kind::Object) {
    std::array<bool, FIELDS.size()> seen{};
    for (const auto& member : document->members) {
      for (std::size_t i = 0; i < FIELDS.size(); ++i) {
        if (member.key != FIELDS[i]) continue;
        if (seen[i] || !read_field(i, member.value, state)) return std::nullopt;
        seen[i] = true;
      }
    }
    return state;
  }
  if (document->kind == JsonNode::Kind::Array) {
    if (document->items.size() > ARRAY_FIELDS) return std::nullopt;
    for (std::size_t i = 0; i < document->items.size(); ++i) {
      if (!read_field(i, document->items[i], state)) return std::nullopt;
    }
    return state;
  }
  return std::nullopt;
}

SyncState sync_state_load() {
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
    return std::move(backup).value();
  }
  if (fault == UNREADABLE) {
    logf(AREA, "{} e sync.json.bak também não; a sincronização recomeça do zero", fault);
  } else if (!fault.empty()) {
    logf(AREA, "{}, e sync.json.bak não se lê; a sincronização recomeça do zero", fault);
  }
  return {};
}

std::string sync_state_to_json(const SyncState& state) {
  OrderedJson value = OrderedJson::object();
  value["account"] = state.account;
  value["cursor"] = state.cursor;
  value["meetings"] = id_map_value(state.meetings);
  value["folders_version"] = state.folders_version;
  if (state.folders_base) {
    OrderedJson folders = OrderedJson::array();
    for (const auto& folder : *state.folders_base) folders.push_back(session::folder_to_value(folder));
    value["folders_base"] = std::move(folders);
  } else {
    value["folders_base"] = nullptr;
  }
  value["folders_remote_at"] = state.folders_remote_at;
  value["tombstones"] = id_map_value(state.tombstones);
  if (!state.held.empty()) value["held"] = id_map_value(state.held);
  if (!state.edited.empty()) value["edited"] = id_map_value(state.edited);
  if (!state.applying.empty()) value["applying"] = id_map_value(state.applying);
  if (!state.versions.empty()) value["versions"] = id_map_value(state.versions);
  return json_pretty(value);
}

Status sync_state_save(const SyncState& state) {
  const auto path = config::sync_state_path();
  auto text = read_text_file(path);
  const bool missing = !text && is_missing(text.error());
  const std::optional<SyncState> replaced = text ? parse_sync_state(*text) : std::nullopt;
  if (replaced) {
    // A file system without hard links keeps an older copy; the save goes on.
    (void)keep_good_copy(path);
  } else if (!missing && !read_state_file(backup_path())) {
    // Nothing better to fall back on: what is left of it stays for whoever looks.
    TRY(keep_aside(path));
  }
  const std::string bytes = sync_state_to_json(state);
  TRY(write_atomic(path, bytes));
  // Deletions, held deletions and edits are what a fresh start would lose for
  // good, so the copy takes them at once rather than one save later.
  const bool decisions_changed = missing || (replaced && (replaced->tombstones != state.tombstones ||
                                                          replaced->held != state.held ||
                                                          replaced->edited != state.edited));
  if (decisions_changed) (void)write_atomic(backup_path(), bytes);
  return Ok();
}

void sync_state_update_folders(std::vector<session::Folder> base, std::int64_t remote_at, bool push_pending,
                               std::int64_t local_folders_mtime) {
  std::lock_guard lock(SYNC_STATE_LOCK);
  SyncState state = sync_state_load();
  state.folders_base = std::move(base);
  state.folders_remote_at = remote_at;
  if (!push_pending) state.folders_version = local_folders_mtime;
  (void)sync_state_save(state);
}

void id_map_insert(IdMap& map, std::string_view id, std::int64_t value) {
  map.insert_or_assign(std::string(id), value);
}

void id_map_remove(IdMap& map, std::string_view id) {
  if (auto it = map.find(std::string(id)); it != map.end()) map.erase(it);
}

void record_deletion(std::string_view id, std::int64_t now_ms) {
  std::lock_guard lock(SYNC_STATE_LOCK);
  SyncState state = sync_state_load();
  id_map_remove(state.meetings, id);
  id_map_remove(state.edited, id);
  id_map_remove(state.versions, id);
  id_map_remove(state.applying, id);
  id_map_insert(state.tombstones, id, now_ms);
  (void)sync_state_save(state);
}

}  // namespace orlavine::sync
