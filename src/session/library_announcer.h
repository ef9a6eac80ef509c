// Tells the windows what changed in the library's folders, whoever changed
// it: another program, a copy or removal in a file manager, or this program's
// own writes (a pull, a deletion, the assistant). A thread sleeps on the
// kernel's change queue for the notes and transcripts folders and the data
// folder (core/dir_watch.h); after the first change it gathers the changes for
// a moment, then announces each meeting once:
//   "session:changed" with the meeting id, for its record, note or transcript
//   files written, added or removed (a removed meeting reads as not found,
//   which drops its row);
//   "session:changed" with null in place of the ids when more than
//   `relist_over` meetings changed at once, or when changes may have gone
//   untold (the kernel's queue ran over, a folder watched anew): the window
//   then reads the whole list once;
//   a whole-list announcement comes at most once a `relist_gap`, the
//   changes meanwhile gathered into it (a long pull reads the list once a
//   second, not once per page);
//   "folders:update" with null when folders.json changed (a deletion takes
//   its meeting out of every folder, a pull rewrites the list);
//   "notes:changed" with the meeting id for its private notes written, added
//   or removed (an outside editor, a restore, a file-sync tool; this
//   program's own saves too, which the editor finds it holds already), but
//   for a meeting announced whole: they count with its other files towards a
//   whole-list announcement, which has the open meeting read again whole, and
//   are held back and dropped as its other files are (below).
// A change that this program announced itself after the watch saw it is not
// announced again (noted()).
// While the program writes many meetings that it announces itself (a
// synchronisation run announces each page's meetings at the page's end), it
// holds the announcements back (hold()): the meetings seen changing then wait,
// each dropped once the program announces it, and those left go out when the
// last hold ends or `hold_limit` after they were seen. Its own writes so never
// become whole-list announcements, which a window pays for with the whole
// library however few meetings changed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "core/clock.h"
#include "core/dir_watch.h"
#include "core/json.h"

namespace orlavine::session {

// Delivers one event to every window.
using Announce = std::function<void(const std::string& event, const Json& payload)>;

class LibraryAnnouncer {
 public:
  struct Options {
    std::chrono::milliseconds gather{200};  // how long changes are gathered after the first
    std::size_t relist_over = 50;           // more meetings than this: one whole-list announcement
    std::chrono::milliseconds relist_gap{1000};  // least time between two whole-list announcements
    std::chrono::milliseconds hold_limit{30000};  // longest a meeting seen changing waits in a hold
  };

  // Holds the announcements back while it lives (see above); one of an
  // announcer that is gone does nothing.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept : shared_(std::move(other.shared_)) {}
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { end(); }

   private:
    friend class LibraryAnnouncer;
    struct Shared;
    explicit Hold(std::shared_ptr<Shared> shared);
    void end();
    std::shared_ptr<Shared> shared_;
  };

  // Watches the current profile's folders from now on; what is there already
  // the windows read themselves.
  LibraryAnnouncer(Announce announce, Clock& clock, Options options);
  LibraryAnnouncer(Announce announce, Clock& clock) : LibraryAnnouncer(std::move(announce), clock, Options{}) {}
  ~LibraryAnnouncer();
  LibraryAnnouncer(const LibraryAnnouncer&) = delete;
  LibraryAnnouncer& operator=(const LibraryAnnouncer&) = delete;

  // An event this program sent the windows itself ("session:changed" with an
  // id, "folders:update"): the changes to it seen so far need no announcement.
  void noted(const std::string& event, const Json& payload);

  [[nodiscard]] Hold hold();

  // How many gathered batches were sent on (announcing something or not):
  // a test waits for a batch to be through before it changes more.
  std::uint64_t batches_sent() const { return batches_sent_.load(); }

 private:
  struct Batch {
    std::unordered_map<std::string, Clock::time_point> ids;  // meeting id -> when last seen changing
    std::unordered_map<std::string, Clock::time_point> notes;  // meetings whose private notes changed, likewise
    bool relist = false;
    bool folders = false;
    Clock::time_point folders_seen{};
    bool empty() const { return ids.empty() && notes.empty() && !relist && !folders; }
  };

  void run(std::stop_token stop);
  void take(const DirWatch::Changes& changes, Batch& batch);
  // Drops what the program announced itself, holds back what a hold keeps,
  // and adds what was held and may now go; whether anything was added.
  bool settle(Batch& batch);
  void flush(Batch& batch);
  bool holding_back();
  bool relists(const Batch& batch) const {
    return batch.relist || batch.ids.size() + batch.notes.size() > options_.relist_over;
  }

  Announce announce_;
  Clock& clock_;
  Options options_;
  DirWatch watch_;
  // How many holds live, and the signal that wakes the thread (to stop, or
  // for the end of the last hold): shared with the holds, which may outlive it.
  std::shared_ptr<Hold::Shared> shared_;

  std::mutex mutex_;
  // What this program announced itself, and when.
  std::unordered_map<std::string, Clock::time_point> own_ids_;
  std::optional<Clock::time_point> own_folders_;
  std::optional<Clock::time_point> last_relist_;  // the thread's own
  // Meetings held back: when each was last seen changing, and first held.
  struct Held {
    Clock::time_point seen;
    Clock::time_point since;
  };
  std::unordered_map<std::string, Held> held_;

  std::atomic<std::uint64_t> batches_sent_{0};

  std::jthread thread_;  // last: it stops and is joined before the rest goes
};

}  // namespace orlavine::session
