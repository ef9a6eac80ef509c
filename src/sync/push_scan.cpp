#include "sync/push_scan.h"

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

#include "config/paths.h"
#include "core/dir_watch.h"

namespace orlavine::sync {
namespace fs = std::filesystem;

namespace {

// How the names of the files that make a meeting's version end (see
// local_meeting_mtime_ms). An id may hold dots, so one name may be two
// meetings' ("a.private.md": the private notes of "a", or the note of
// "a.private"); both are looked at.
constexpr std::array<std::string_view, 4> VERSION_FILE_ENDINGS = {".json", ".md", ".private.md", ".participants.json"};

// The folders watched, by their place in the watch.
enum Watched : std::size_t { Notes, Transcripts, Data };

// What the pushes of this process found in one data folder.
struct Memory {
  std::vector<fs::path> folders;
  std::optional<DirWatch> watch;
  // Every listed meeting was looked at since the folders' files last
  // changed, so each is in `quiet` or in `loud`.
  bool complete = false;
  // Meetings whose last look found nothing to send, with the state they
  // were listed in then.
  std::unordered_map<std::string, session::SessionState> quiet;
  // Meetings to look at in every push until a look finds them quiet.
  std::set<std::string> loud;
  std::shared_ptr<const PushScan::Entries> entries = std::make_shared<const PushScan::Entries>();
  // When `entries` was taken (sync_state_read_if_changed).
  std::uint64_t state_revision = 0;
  // The last look at folders.json found the folder base in it, and a
  // change of it reaches the watch.
  bool folders_untouched = false;
  // Moves on whenever the rest is forgotten: the looks of a push begun
  // before then are not kept.
  std::uint64_t generation = 0;

  void reset() {
    watch.reset();
    complete = false;
    quiet.clear();
    loud.clear();
    entries = std::make_shared<const PushScan::Entries>();
    state_revision = 0;
    folders_untouched = false;
    ++generation;
  }
};

std::mutex MEMORY_LOCK;

Memory& memory() {
  static Memory instance;
  return instance;
}

// The ids whose entries differ between the two maps, added to `changed`.
void differences(const IdMap& before, const IdMap& now, std::vector<std::string>& changed) {
  auto a = before.begin();
  auto b = now.begin();
  while (a != before.end() || b != now.end()) {
    if (b == now.end() || (a != before.end() && a->first < b->first)) {
      changed.push_back(a->first);
      ++a;
    } else if (a == before.end() || b->first < a->first) {
      changed.push_back(b->first);
      ++b;
    } else {
      if (a->second != b->second) changed.push_back(a->first);
      ++a;
      ++b;
    }
  }
}

}  // namespace

PushScan PushScan::begin() {
  std::lock_guard lock(MEMORY_LOCK);
  Memory& m = memory();
  std::vector<fs::path> folders = {config::notes_dir(), config::transcripts_dir(), config::data_dir()};
  if (!m.watch || folders != m.folders) {
    m.reset();
    m.folders = std::move(folders);
    m.watch.emplace(m.folders);
  }
  const DirWatch::Changes changes = m.watch->poll();
  if (changes.lost[Notes] || changes.lost[Transcripts]) {
    m.quiet.clear();
    m.complete = false;
  }
  if (changes.lost[Data]) m.folders_untouched = false;
  const std::string folders_file = config::folders_path().filename().string();
  for (const auto& [folder, name] : changes.names) {
    if (folder == Data) {
      if (name == folders_file) m.folders_untouched = false;
      continue;
    }
    // A record file may be another meeting's (one whose id is not its
    // name), or a meeting's that was not listed: the whole list is looked
    // at until a push has gone through it.
    m.complete = false;
    for (std::string_view ending : VERSION_FILE_ENDINGS) {
      if (name.size() > ending.size() && name.ends_with(ending)) {
        const std::string id = name.substr(0, name.size() - ending.size());
        m.quiet.erase(id);
        m.loud.insert(id);
      }
    }
  }
  std::vector<std::string> changed;
  const bool read = sync_state_read_if_changed(m.state_revision, [&](const SyncState& state) {
    differences(m.entries->exchanged, state.meetings, changed);
    differences(m.entries->held, state.held, changed);
    differences(m.entries->applying, state.applying, changed);
    m.entries =
        std::make_shared<const Entries>(Entries{state.meetings, state.held, state.applying, state.tombstones,
                                                state.folders_version, state.folders_remote_at, state.folders_base});
  });
  // The folder base and its time may have changed with it.
  if (read) m.folders_untouched = false;
  for (std::string& id : changed) {
    m.quiet.erase(id);
    m.loud.insert(std::move(id));
  }
  PushScan scan;
  scan.entries_ = m.entries;
  scan.generation_ = m.generation;
  scan.folders_known_untouched_ = m.folders_untouched;
  if (m.complete) scan.ids_.emplace(m.loud.begin(), m.loud.end());
  return scan;
}

void PushScan::looked_at_all() const {
  std::lock_guard lock(MEMORY_LOCK);
  Memory& m = memory();
  if (m.generation == generation_) m.complete = true;
}

std::vector<session::SharedRecord> PushScan::to_look() const {
  if (ids_) return session::library_records(*ids_);
  std::vector<session::SharedRecord> listed = session::library_records();
  std::lock_guard lock(MEMORY_LOCK);
  const auto& quiet = memory().quiet;
  std::erase_if(listed, [&](const session::SharedRecord& record) {
    const auto it = quiet.find(record->id);
    return it != quiet.end() && it->second == record->state;
  });
  return listed;
}

void PushScan::looked(const session::SessionRecord& record, const Decision& decision, bool parts_read,
                      bool seen_by_watch) const {
  // Left out until one of what it was decided from changes: its files, its
  // listed state, its entries in sync.json. A record that did not read
  // again as this done meeting's (an error that may pass) is not.
  const bool quiet = seen_by_watch && decision.action == Action::LeaveOut &&
                     (decision.reason == Reason::Unchanged || decision.reason == Reason::DeletionHeld ||
                      decision.reason == Reason::InPart || (decision.reason == Reason::NotDone && !parts_read));
  std::lock_guard lock(MEMORY_LOCK);
  Memory& m = memory();
  if (m.generation != generation_) return;
  if (quiet) {
    m.quiet.insert_or_assign(record.id, record.state);
    m.loud.erase(record.id);
  } else {
    m.quiet.erase(record.id);
    m.loud.insert(record.id);
  }
}

void PushScan::folders_looked(bool untouched) const {
  // Read through a link, or with a second name elsewhere: the watch may not see it change.
  struct stat st {};
  const bool seen_by_watch =
      ::lstat(config::folders_path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
  std::lock_guard lock(MEMORY_LOCK);
  Memory& m = memory();
  if (m.generation != generation_) return;
  m.folders_untouched = untouched && seen_by_watch;
}

void PushScan::forget() {
  std::lock_guard lock(MEMORY_LOCK);
  memory().reset();
}

}  // namespace orlavine::sync
