#include "session/library_announcer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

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
constexpr const char* FOLDERS_UPDATE = "folders:update";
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
// and the roster (transcripts). Private notes are left out: only their own
// editor writes them, and each save would make the open meeting read again.
// Temporary files ("<name>.tmp") name no meeting.
std::optional<std::string_view> meeting_of(std::size_t folder, std::string_view name) {
  std::optional<std::string_view> id;
  if (folder == kNotes) {
    if (name.ends_with(".private.md")) return std::nullopt;
    id = without_suffix(name, ".json");
    if (!id) id = without_suffix(name, ".md");
  } else {
    id = without_suffix(name, ".participants.json");
    if (!id) id = without_suffix(name, ".json");
  }
  if (!id || !is_plain_session_id(*id)) return std::nullopt;
  return id;
}

}  // namespace

LibraryAnnouncer::LibraryAnnouncer(Announce announce, Clock& clock, Options options)
    : announce_(std::move(announce)),
      clock_(clock),
      options_(options),
      watch_(std::vector<std::filesystem::path>{config::notes_dir(), config::transcripts_dir(), config::data_dir()}) {
  // The watches are set before the constructor returns, so a change made
  // after it is told; the first poll's "untold" is what the windows read anyway.
  (void)watch_.poll();
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

LibraryAnnouncer::~LibraryAnnouncer() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void LibraryAnnouncer::noted(const std::string& event, const Json& payload) {
  const auto now = clock_.now();
  std::lock_guard lock(mutex_);
  if (event == SESSION_CHANGED && payload.is_string()) {
    if (own_ids_.size() >= OWN_NOTES_MAX) own_ids_.clear();
    own_ids_[payload.get<std::string>()] = now;
  } else if (event == FOLDERS_UPDATE) {
    own_folders_ = now;
  }
}

void LibraryAnnouncer::run(std::stop_token stop) {
  std::stop_callback wake(stop, [this] {
    const std::uint64_t one = 1;
    if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
  });
  while (!stop.stop_requested()) {
    // Asleep until the kernel queues a change or the stop comes; a folder not
    // watched yet is tried again now and then.
    pollfd fds[2] = {{watch_.fd(), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int timeout = watch_.watching_all() ? -1 : RETRY_UNWATCHED_MS;
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) {
      // No way to sleep on the queue: look at it at the retry pace.
      if (!clock_.sleep_for(stop, std::chrono::milliseconds(RETRY_UNWATCHED_MS))) break;
    }
    if (stop.stop_requested()) break;
    Batch batch;
    take(watch_.poll(), batch);
    if (batch.empty()) continue;
    // The rest of a burst (a pull's page, a folder copied in) joins this one.
    if (!clock_.sleep_for(stop, options_.gather)) break;
    take(watch_.poll(), batch);
    if (relists(batch) && last_relist_ && clock_.now() < *last_relist_ + options_.relist_gap) {
      if (!clock_.sleep_until(stop, *last_relist_ + options_.relist_gap)) break;
      take(watch_.poll(), batch);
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
    }
  }
}

void LibraryAnnouncer::flush(Batch& batch) {
  {
    // What the program announced after the last change seen needs no repeat.
    std::lock_guard lock(mutex_);
    std::erase_if(batch.ids, [&](const auto& entry) {
      const auto own = own_ids_.find(entry.first);
      return own != own_ids_.end() && own->second >= entry.second;
    });
    if (batch.folders && own_folders_ && *own_folders_ >= batch.folders_seen) batch.folders = false;
    // Every later change is seen after this point: the notes so far can hold none back.
    own_ids_.clear();
    own_folders_.reset();
  }
  if (relists(batch)) {
    last_relist_ = clock_.now();
    announce_(SESSION_CHANGED, Json(nullptr));
  } else {
    for (const auto& [id, seen] : batch.ids) announce_(SESSION_CHANGED, Json(id));
  }
  if (batch.folders) announce_(FOLDERS_UPDATE, Json(nullptr));
  ++batches_sent_;
}

}  // namespace orlavine::session
