#include "session/library_announcer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "config/paths.h"
#include "session/ids.h"

namespace orlavine::session {
namespace {

enum Folder : std::size_t { kNotes = 0, kTranscripts = 1, kData = 2 };

constexpr const char* SESSION_CHANGED = "session:changed";
constexpr const char* NOTES_CHANGED = "notes:changed";
constexpr const char* FOLDERS_UPDATE = "folders:update";
constexpr std::string_view PRIVATE_NOTES_SUFFIX = ".private.md";
constexpr std::string_view FOLDERS_FILE = "folders.json";
// How often a folder that could not be watched (missing) is tried again.
constexpr int RETRY_UNWATCHED_MS = 5000;
// Beyond this many noted events with no change seen, the oldest notes are of no use.
constexpr std::size_t OWN_NOTES_MAX = 4096;

std::optional<std::string_view> without_suffix(std::string_view name, std::string_view suffix) {
  if (!name.ends_with(suffix) || name.size() == suffix.size()) return std::nullopt;
  return name.substr(0, name.size() - suffix.size());
}

// The meeting a file of the notes or transcripts folder belongs to, when it
// is one the windows show: the record and the note (notes), the transcript
// and the roster (transcripts). Private notes are told apart
// (private_notes_of): their editor reads them alone, not the whole meeting.
// Temporary files ("<name>.tmp") name no meeting.
std::optional<std::string_view> meeting_of(std::size_t folder, std::string_view name) {
  std::optional<std::string_view> id;
  if (folder == kNotes) {
    if (name.ends_with(PRIVATE_NOTES_SUFFIX)) return std::nullopt;
    id = without_suffix(name, ".json");
    if (!id) id = without_suffix(name, ".md");
  } else {
    id = without_suffix(name, ".participants.json");
    if (!id) id = without_suffix(name, ".json");
  }
  if (!id || !is_plain_session_id(*id)) return std::nullopt;
  return id;
}

// The meeting whose private notes a file of the notes folder is.
std::optional<std::string_view> private_notes_of(std::size_t folder, std::string_view name) {
  if (folder != kNotes) return std::nullopt;
  auto id = without_suffix(name, PRIVATE_NOTES_SUFFIX);
  if (!id || !is_plain_session_id(*id)) return std::nullopt;
  return id;
}

}  // namespace

struct LibraryAnnouncer::Hold::Shared {
  Shared() : wake_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Shared() {
    if (wake_fd >= 0) ::close(wake_fd);
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  void wake() const {
    const std::uint64_t one = 1;
    if (wake_fd >= 0) (void)!::write(wake_fd, &one, sizeof one);
  }
  std::atomic<int> holds{0};
  const int wake_fd;
};

LibraryAnnouncer::Hold::Hold(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) { ++shared_->holds; }

LibraryAnnouncer::Hold& LibraryAnnouncer::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    end();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

void LibraryAnnouncer::Hold::end() {
  if (!shared_) return;
  // The last hold's end sends what waits at once.
  if (--shared_->holds == 0) shared_->wake();
  shared_.reset();
}

LibraryAnnouncer::LibraryAnnouncer(Announce announce, Clock& clock, Options options)
    : announce_(std::move(announce)),
      clock_(clock),
      options_(options),
      watch_(std::vector<std::filesystem::path>{config::notes_dir(), config::transcripts_dir(), config::data_dir()}),
      shared_(std::make_shared<Hold::Shared>()) {
  // The watches are set before the constructor returns, so a change made
  // after it is told; the first poll's "untold" is what the windows read anyway.
  (void)watch_.poll();
  thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

LibraryAnnouncer::~LibraryAnnouncer() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

LibraryAnnouncer::Hold LibraryAnnouncer::hold() { return Hold(shared_); }

void LibraryAnnouncer::noted(const std::string& event, const Json& payload) {
  const auto now = clock_.now();
  std::lock_guard lock(mutex_);
  if (event == SESSION_CHANGED && payload.is_string()) {
    const std::string id = payload.get<std::string>();
    // A held meeting was seen changing before now: this announcement covers it.
    held_.erase(id);
    if (own_ids_.size() >= OWN_NOTES_MAX) own_ids_.clear();
    own_ids_[id] = now;
  } else if (event == FOLDERS_UPDATE) {
    own_folders_ = now;
  }
}

bool LibraryAnnouncer::holding_back() {
  std::lock_guard lock(mutex_);
  return !held_.empty();
}

void LibraryAnnouncer::run(std::stop_token stop) {
  std::stop_callback wake(stop, [shared = shared_] { shared->wake(); });
  const int wake_fd = shared_->wake_fd;
  while (!stop.stop_requested()) {
    // Asleep until the kernel queues a change or the stop comes; a folder not
    // watched yet is tried again now and then, and meetings held back are
    // looked at again as often as changes are gathered, for their time.
    pollfd fds[2] = {{watch_.fd(), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int timeout = watch_.watching_all() ? -1 : RETRY_UNWATCHED_MS;
    if (holding_back()) timeout = static_cast<int>(options_.gather.count());
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) {
      // No way to sleep on the queue: look at it at the retry pace.
      if (!clock_.sleep_for(stop, std::chrono::milliseconds(RETRY_UNWATCHED_MS))) break;
    }
    if (stop.stop_requested()) break;
    std::uint64_t signals = 0;
    (void)!::read(wake_fd, &signals, sizeof signals);
    Batch batch;
    take(watch_.poll(), batch);
    const bool changed = !batch.empty();
    if (changed) {
      // The rest of a burst (a pull's page, a folder copied in) joins this one.
      if (!clock_.sleep_for(stop, options_.gather)) break;
      take(watch_.poll(), batch);
    }
    const bool released = settle(batch);
    if (!changed && !released) continue;
    if (relists(batch) && last_relist_ && clock_.now() < *last_relist_ + options_.relist_gap) {
      if (!clock_.sleep_until(stop, *last_relist_ + options_.relist_gap)) break;
      take(watch_.poll(), batch);
      (void)settle(batch);
    }
    flush(batch);
  }
}

void LibraryAnnouncer::take(const DirWatch::Changes& changes, Batch& batch) {
  const auto now = clock_.now();
  for (std::size_t f = 0; f < changes.lost.size(); ++f) {
    // A folder watched anew may have changed unseen; one that still cannot be
    // watched says nothing new.
    if (!changes.lost[f] || !watch_.watching(f)) continue;
    if (f == kData) {
      batch.folders = true;
      batch.folders_seen = now;
    } else {
      batch.relist = true;
    }
  }
  for (const auto& [folder, name] : changes.names) {
    if (folder == kData) {
      if (name == FOLDERS_FILE) {
        batch.folders = true;
        batch.folders_seen = now;
      }
    } else if (auto id = meeting_of(folder, name)) {
      batch.ids.insert_or_assign(std::string(*id), now);
    } else if (auto notes = private_notes_of(folder, name)) {
      batch.notes.insert_or_assign(std::string(*notes), now);
    }
  }
}

bool LibraryAnnouncer::settle(Batch& batch) {
  const auto now = clock_.now();
  const bool holding = shared_->holds.load() > 0;
  bool released = false;
  std::lock_guard lock(mutex_);
  // What the program announced after the last change seen needs no repeat.
  const auto announced = [&](const auto& entry) {
    const auto own = own_ids_.find(entry.first);
    return own != own_ids_.end() && own->second >= entry.second;
  };
  std::erase_if(batch.ids, announced);
  std::erase_if(batch.notes, announced);
  if (batch.folders && own_folders_ && *own_folders_ >= batch.folders_seen) batch.folders = false;
  // Every later change is seen after this point: the notes so far can hold none back.
  own_ids_.clear();
  own_folders_.reset();
  if (batch.relist) {
    // The whole list brings what was held too.
    held_.clear();
    return false;
  }
  if (holding) {
    // Private notes held too, as changes of their meeting: the program's own
    // announcement of it has the window read them with the rest.
    for (const auto* changed : {&batch.ids, &batch.notes}) {
      for (const auto& [id, seen] : *changed) {
        auto [at, added] = held_.try_emplace(id, Held{seen, seen});
        if (!added) at->second.seen = std::max(at->second.seen, seen);
      }
    }
    batch.ids.clear();
    batch.notes.clear();
  }
  for (auto it = held_.begin(); it != held_.end();) {
    if (!holding || now >= it->second.since + options_.hold_limit) {
      batch.ids.insert_or_assign(it->first, it->second.seen);
      it = held_.erase(it);
      released = true;
    } else {
      ++it;
    }
  }
  return released;
}

void LibraryAnnouncer::flush(Batch& batch) {
  if (relists(batch)) {
    last_relist_ = clock_.now();
    announce_(SESSION_CHANGED, Json(nullptr));
  } else {
    for (const auto& [id, seen] : batch.ids) announce_(SESSION_CHANGED, Json(id));
    // A whole-list announcement has the open meeting read again, its notes with it.
    for (const auto& [id, seen] : batch.notes) {
      if (!batch.ids.contains(id)) announce_(NOTES_CHANGED, Json(id));
    }
  }
  if (batch.folders) announce_(FOLDERS_UPDATE, Json(nullptr));
  ++batches_sent_;
}

}  // namespace orlavine::session
