#include "sync/folder_merge.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/json_read.h"
#include "sync/sync_run.h"
#include "sync/sync_state.h"

namespace orlavine::sync {
namespace {

using session::Folder;

const Folder* find_folder(const std::vector<Folder>& folders, const std::string& id) {
  for (const Folder& folder : folders) {
    if (folder.id == id) return &folder;
  }
  return nullptr;
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The side that changed a field since the base wins; without a base, or when
// both changed it, the local side does.
const std::string& merged_text(const std::string& local, const std::string& remote, const std::string* base) {
  return base != nullptr && *base == local ? remote : local;
}

Folder merge_folder(const Folder& l, const Folder& r, const Folder* b) {
  Folder merged;
  merged.id = l.id;
  merged.created_at = l.created_at;
  merged.title = merged_text(l.title, r.title, b ? &b->title : nullptr);
  merged.description = merged_text(l.description, r.description, b ? &b->description : nullptr);
  static const std::vector<std::string> no_members;
  const std::vector<std::string>& base_ids = b ? b->session_ids : no_members;
  // A member the service removed since the base leaves; one added here stays.
  for (const std::string& id : l.session_ids) {
    if (contains(r.session_ids, id) || !contains(base_ids, id)) merged.session_ids.push_back(id);
  }
  // A member added on the service joins at the end; one removed here stays out.
  for (const std::string& id : r.session_ids) {
    if (!contains(l.session_ids, id) && !contains(base_ids, id)) merged.session_ids.push_back(id);
  }
  return merged;
}

bool lists_equal(const std::vector<Folder>& a, const std::vector<Folder>& b) {
  return a.size() == b.size() && session::folders_equal(a, b);
}

// A change of folders.json through the folder store (the user's, the
// assistant's, a deletion or move of a meeting) while the state still marks
// a merged list that a run wrote and ended before it recorded the list it
// pulled. Once the change is written nothing tells whether that merged list
// ever reached the file (a power cut may have lost it), so it is settled
// first: when the file holds the merged list, the pulled list becomes its
// base now, and the next pull merges from it rather than joining the lists
// with no base. When it does not, the mark stays and says nothing, as before.
// Under FOLDERS_LOCK; the state's lock is taken inside it, never the other
// way round.
void settle_merge_mark(const std::vector<Folder>& current) {
  bool holds = false;
  sync_state_read([&](const SyncState& state) {
    holds = state.folders_merging && lists_equal(state.folders_merging->merged, current);
  });
  if (!holds) return;
  (void)sync_state_rewrite([&](SyncState& state) {
    if (!state.folders_merging || !lists_equal(state.folders_merging->merged, current)) return;
    state.folders_base = std::move(state.folders_merging->remote);
    state.folders_remote_at = state.folders_merging->updated_at;
    state.folders_merging.reset();
  });
}

[[maybe_unused]] const bool SETTLES_BEFORE_A_CHANGE = (session::on_before_folders_change(&settle_merge_mark), true);

// Whether `remote` holds a folder that only the pending list carried to the
// service: one not in the base, so made here since. Folder ids are made on
// one device, from its clock, so another list holds it only when its author
// pulled the pending list (or one built on it).
bool carries_a_folder_of(const std::vector<Folder>& pending, const std::optional<std::vector<Folder>>& base,
                         const std::vector<Folder>& remote) {
  for (const Folder& folder : pending) {
    if (base && find_folder(*base, folder.id) != nullptr) continue;
    if (find_folder(remote, folder.id) != nullptr) return true;
  }
  return false;
}

}  // namespace

Result<std::vector<Folder>> folders_from_value(const Json& value) {
  if (!value.is_array()) return Err(std::string("a folder list must be an array"));
  return session::folders_from_node(to_json_node(value));
}

Json folders_to_sync_value(const std::vector<Folder>& folders) {
  Json list = Json::array();
  for (const Folder& folder : folders) {
    list.push_back(Json{{"created_at", folder.created_at},
                        {"description", folder.description},
                        {"id", folder.id},
                        {"session_ids", folder.session_ids},
                        {"title", folder.title}});
  }
  return list;
}

std::vector<Folder> merge_folders(const std::vector<Folder>& base, const std::vector<Folder>& local,
                                  const std::vector<Folder>& remote) {
  std::vector<Folder> merged;
  for (const Folder& l : local) {
    const Folder* r = find_folder(remote, l.id);
    const Folder* b = find_folder(base, l.id);
    if (r != nullptr) {
      merged.push_back(merge_folder(l, *r, b));
    } else if (b == nullptr) {
      merged.push_back(l);  // created here
    }
    // Otherwise deleted on the service: the deletion wins.
  }
  for (const Folder& r : remote) {
    if (find_folder(local, r.id) != nullptr) continue;
    // In the base but gone here: deleted here, and the deletion wins.
    if (find_folder(base, r.id) == nullptr) merged.push_back(r);
  }
  return merged;
}

bool folders_untouched(std::int64_t mtime, std::int64_t version, const std::optional<std::vector<Folder>>& base,
                       const std::vector<Folder>& local) {
  if (mtime != version) return mtime < version;
  return !base || lists_equal(*base, local);
}

bool apply_pulled_folders(const Json& payload, std::int64_t updated_at) {
  auto remote = folders_from_value(payload);
  if (!remote) return false;

  std::int64_t folders_version = 0;
  std::optional<std::vector<Folder>> base;
  std::optional<SyncState::MergingFolders> merging;
  {
    std::lock_guard lock(SYNC_STATE_LOCK);
    SyncState state = sync_state_load();
    folders_version = state.folders_version;
    base = std::move(state.folders_base);
    merging = std::move(state.folders_merging);
    // A run pushed a list and ended before it recorded the answer. The
    // service holds exactly that list: whoever made it, it is what both sides
    // share, so it is the base, and folders.json as read for that push is in
    // step. So it is when the service holds a newer list that has a folder
    // made here since the base, which only that list carried: the service
    // took it and another device changed it (a folder of it missing was
    // deleted there). Another newer list says nothing of whether the service
    // took this one (a device that never saw it may have pushed over the
    // older list, and the same move or deletion made on two devices tells
    // nothing either): the base stays.
    const auto& pending = state.folders_pending;
    if (pending && (lists_equal(pending->folders, *remote) ||
                    (updated_at > pending->updated_at && carries_a_folder_of(pending->folders, base, *remote)))) {
      base = pending->folders;
      folders_version = std::max(folders_version, pending->folders_mtime);
    }
  }

  bool rewritten = false;
  bool push_pending = false;
  std::int64_t folder_time = 0;
  // A write that ends the run leaves the list as it was and nothing in the
  // state says the service's was taken: the run ends once the lock is let go
  // unbroken, and the next run takes the list again.
  std::exception_ptr ended;
  // The merged list is marked in the state before folders.json takes it, and
  // the two locks are never held together: when the list changed while the
  // mark was saved, the merge is made again.
  std::optional<std::vector<Folder>> marked;
  // The earlier run's mark whose merged list folders.json holds.
  bool base_from_mark = false;
  for (int attempt = 0;; ++attempt) {
    std::optional<std::vector<Folder>> to_mark;
    {
      auto guard = session::FOLDERS_LOCK.lock_even_if_poisoned();
      // A damaged folders.json is left for the user rather than replaced by a
      // list that lost every local folder.
      auto local = session::folders_load_checked();
      if (!local) return false;
      // A run that ended after it wrote a merged list, before it recorded the
      // list it pulled: that list is the base of what folders.json holds.
      std::optional<std::vector<Folder>> merge_base = base;
      base_from_mark = merging && lists_equal(merging->merged, *local);
      if (base_from_mark) merge_base = merging->remote;
      const std::vector<Folder> merged =
          merge_base && folders_untouched(folders_mtime_ms(), folders_version, merge_base, *local)
              ? *remote
              : merge_folders(merge_base.value_or(std::vector<Folder>{}), *local, *remote);
      push_pending = !lists_equal(merged, *remote);
      if (!lists_equal(merged, *local)) {
        if (session::FOLDERS_LOCK.is_poisoned()) return false;
        if (!marked || !lists_equal(*marked, merged)) {
          to_mark = merged;
        } else {
          if (!session::folders_save_keeping_lock_whole(merged, ended) && !ended) return false;
          rewritten = true;
        }
      }
      if (!to_mark) folder_time = folders_mtime_ms();
    }
    if (!to_mark) break;
    if (attempt == 2) return false;
    const bool saved = sync_state_rewrite([&](SyncState& state) {
      // The mark it replaces told the base of folders.json: until the new
      // merged list is written over it, that base is the list the earlier
      // run pulled, so it becomes the state's (a power cut that loses the
      // write then leaves folders.json with its base, not with none, which
      // would join the lists and send its titles back over newer ones).
      if (base_from_mark) {
        state.folders_base = merging->remote;
        state.folders_remote_at = merging->updated_at;
      }
      state.folders_merging = SyncState::MergingFolders{*remote, updated_at, *to_mark};
    });
    if (!saved) return false;
    marked = std::move(to_mark);
  }
  if (ended) std::rethrow_exception(ended);
  sync_state_update_folders(std::move(*remote), updated_at, push_pending, folder_time);
  return rewritten;
}

}  // namespace orlavine::sync
