// What a push looks at. The first push of a process looks at every meeting
// here and at folders.json (what changed while no run could see it, in this
// program or another); each later one only at what may have something new
// to send: the meetings whose files the kernel reported changed since the
// last push (core/dir_watch.h) or whose entries in sync.json changed, and
// those whose last look did not end in a leave-out that only such a change
// undoes (a meeting sent, or left out for a part that does not read or a
// size too large to send, is looked at again at every run, and said
// again); folders.json when it changed, or sync.json did. A file read
// through a link, or with a second name elsewhere, is looked at every time;
// a watch that may have missed a change (the folders replaced, the
// kernel's queue run over) makes the next push look at everything again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "session/file_caches.h"
#include "session/folders.h"
#include "session/record.h"
#include "sync/sync_decision.h"
#include "sync/sync_state.h"

namespace orlavine::sync {

class PushScan {
 public:
  // What a push decides with of sync.json, as it was when the push began.
  struct Entries {
    IdMap exchanged;
    IdMap held;
    IdMap applying;
    IdMap tombstones;
    std::int64_t folders_version = 0;
    std::int64_t folders_remote_at = 0;
    std::optional<std::vector<session::Folder>> folders_base;
  };

  // Begins a push: takes what changed since the last one, before the push
  // reads any meeting's files or folders.json, so that a change made while
  // it reads them is looked at by the next one.
  static PushScan begin();

  const Entries& entries() const { return *entries_; }

  // The listed records whose meetings the push must look at, in the list's
  // order (newest first).
  std::vector<session::SharedRecord> to_look() const;

  // What the look at a meeting decided. `seen_by_watch`: every change of its
  // files reaches the watch (local_meeting_mtime_ms); `parts_read`: the
  // decision came after its record and parts were read.
  void looked(const session::SessionRecord& record, const Decision& decision, bool parts_read,
              bool seen_by_watch) const;

  // The push looked at every meeting to_look() gave.
  void looked_at_all() const;

  // Whether folders.json holds the folder base still, as the last look found
  // with neither it nor sync.json changed since; false when it must be read.
  bool folders_known_untouched() const { return folders_known_untouched_; }
  // What reading it found.
  void folders_looked(bool untouched) const;

  // Every push looks at everything until the next one begins, as in a new
  // process (sync_state_forget).
  static void forget();

 private:
  PushScan() = default;

  std::shared_ptr<const Entries> entries_;
  // The meetings to look at by id; none: every listed one.
  std::optional<std::vector<std::string>> ids_;
  bool folders_known_untouched_ = false;
  std::uint64_t generation_ = 0;
};

}  // namespace orlavine::sync
