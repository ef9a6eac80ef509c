#include "sync/sync_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "config/paths.h"
#include "core/fs.h"
#include "core/log.h"
#include "session/ids.h"
#include "sync/sync_apply.h"
#include "sync/sync_facts.h"
#include "sync/sync_push.h"
#include "sync/sync_state.h"

namespace orlavine::sync {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view AREA = "sync";

// Pulled meetings read and checked, written a group at a time: the marks of
// the whole group go into sync.json in one flushed line before the first
// file of any of them, so a page costs a flush per group rather than per
// meeting. A group holds at most GROUP meetings and GROUP_BYTES of their
// pulled text, so its memory stays bounded whatever the page. Each meeting's
// text and the segments read from it go into a slot of their own, kept from
// group to group (slots move between groups whole: what their segments view
// stays where it is).
class PulledGroup {
 public:
  static constexpr std::size_t GROUP = 16;
  static constexpr std::size_t GROUP_BYTES = std::size_t{8} << 20;

  PulledGroup() : slots_(GROUP + 1) {}

  // Where the next item's segments are to be read.
  PulledSegments& next_segments() { return slots_[waiting_.size()]; }
  bool empty() const { return waiting_.empty(); }
  bool holds(const std::string& id) const {
    return std::any_of(waiting_.begin(), waiting_.end(), [&](const MeetingToWrite& m) { return m.id == id; });
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> ids;
    for (const MeetingToWrite& meeting : waiting_) ids.push_back(meeting.id);
    return ids;
  }
  // Whether a meeting of `bytes` must wait for a group of its own.
  bool full_for(std::size_t bytes) const {
    return waiting_.size() == GROUP || (!waiting_.empty() && bytes > GROUP_BYTES - std::min(bytes_, GROUP_BYTES));
  }

  enum class Outcome : std::uint8_t { Written, Failed, Stopped };

  // Writes the meetings waiting, in their order, adding those written to
  // `written_ids`. Failed when one could not be written whole: it stays
  // marked, as in part. Stopped when a quit came between two of them. Those
  // after are not written, and their marks go.
  Outcome write(std::vector<std::string>& written_ids, const std::stop_token& stop) {
    if (waiting_.empty()) return Outcome::Written;
    const std::size_t count = waiting_.size();
    const bool marked = change_state([&](const SyncState& state, StateChange& change) {
      for (const MeetingToWrite& meeting : waiting_) {
        change.insert(StateMap::Applying, meeting.id, meeting.updated_at);
        // The edits its copy replaces: an edit noted while the mark stays
        // is one made since.
        if (meeting.keep_from == 0) {
          change.remove(StateMap::Edited, meeting.id);
          if (state.worked.contains(meeting.id)) change.remove(StateMap::Worked, meeting.id);
        }
      }
    });
    bool whole = marked;
    bool stopped = false;
    std::size_t written = 0;
    for (; whole && written < count; ++written) {
      // A quit waits for the meeting being written, not for the group.
      if (stop.stop_requested()) {
        stopped = true;
        break;
      }
      MeetingToWrite& meeting = waiting_[written];
      std::int64_t written_version = 0;
      bool deleted_meanwhile = false;
      // A deletion or an edit the user makes from here on is not one the
      // pull was weighed against: it stays, even once the files are written.
      std::int64_t deletion_before = 0;
      std::int64_t edit_before = 0;
      sync_state_read([&](const SyncState& state) {
        deletion_before = entry_of(state.tombstones, meeting.id);
        edit_before = entry_of(state.edited, meeting.id);
      });
      whole = write_pulled_meeting(meeting.id, std::move(meeting.payload), slots_[written], scratch_,
                                   written_version, meeting.keep_from, meeting.pulled_at, deleted_meanwhile);
      if (deleted_meanwhile) continue;
      whole = whole &&
              record(meeting.id, meeting.updated_at, written_version, meeting.keep_from > 0, deletion_before, edit_before);
      if (whole) written_ids.push_back(meeting.id);
    }
    if (marked && written < count) {
      // Nothing of these was written: they are no meetings in part.
      (void)sync_state_apply([&](const SyncState&, StateChange& change) {
        for (std::size_t i = written; i < count; ++i) change.remove(StateMap::Applying, waiting_[i].id);
      }, Durability::Later);
    }
    clear();
    if (stopped) return Outcome::Stopped;
    return whole ? Outcome::Written : Outcome::Failed;
  }

  // Takes a meeting whose segments were read into next_segments().
  void add(MeetingToWrite meeting, std::size_t bytes) {
    waiting_.push_back(std::move(meeting));
    bytes_ += bytes;
  }

  // The item read into next_segments() goes to the first slot of `other`,
  // which waits for nothing: this group is to be written meanwhile.
  void pass_next_to(PulledGroup& other) { std::swap(slots_[waiting_.size()], other.slots_[0]); }

  // A quit: those waiting were never begun.
  void drop() { clear(); }

 private:
  // Recorded at once in memory, saved at the page's end once its files are
  // on disk; a crash before leaves the mark, and the meeting is taken again.
  static bool record(const std::string& id, std::int64_t updated_at, std::int64_t written_version, bool kept_edits,
                     std::int64_t deletion_before, std::int64_t edit_before) {
    return sync_state_apply([&](const SyncState& state, StateChange& change) {
      change.insert(StateMap::Meetings, id, written_version);
      change.insert(StateMap::Versions, id, updated_at);
      change.remove(StateMap::Applying, id);
      // A newer version than a deletion held back for local work, or made
      // here before it was written. The user's deletion once the files were
      // written (it waited for them) goes out.
      change.remove(StateMap::Held, id);
      if (entry_of(state.tombstones, id) <= deletion_before) change.remove(StateMap::Tombstones, id);
      // The local edits it replaced. Those it kept (a meeting in part
      // completed around them), and one made once the files were written,
      // are still to go: their mark keeps them over a deletion pulled before
      // the push sends them.
      if (!kept_edits && entry_of(state.edited, id) <= edit_before) change.remove(StateMap::Edited, id);
      // A version that fits after one that did not.
      change.remove(StateMap::PassedOver, id);
    }, Durability::Later);
  }

  void clear() {
    // The texts written go, but for the room of their first block.
    for (std::size_t i = 0; i < waiting_.size(); ++i) {
      slots_[i].restart(PulledSegments::State::Missing);
      slots_[i].text.clear();
    }
    waiting_.clear();
    bytes_ = 0;
  }

  std::vector<MeetingToWrite> waiting_;
  std::size_t bytes_ = 0;
  // One more than GROUP: the item read while a full group waits.
  std::vector<PulledSegments> slots_;
  // The buffer its transcripts are written from.
  std::string scratch_;
};

// The groups of a page: while one is checked and filled, up to WRITERS
// groups before it are written, each on a thread of its own, so the page's
// text is read while the disk and the encoding of the last groups' files
// take their time. Groups written at once hold different meetings (one that
// comes again waits for the group before), each marked in sync.json before
// its first file, so their files may interleave. Whatever else the run
// writes (a deletion, the folder list, a meeting moved aside) waits until no
// group is being written (settle), and the ids written come out in the
// page's order.
class PulledGroups {
 public:
  static constexpr std::size_t WRITERS = 3;

  PulledGroups() = default;
  PulledGroups(const PulledGroups&) = delete;
  PulledGroups& operator=(const PulledGroups&) = delete;
  // A group still being written is waited for, never left behind.
  ~PulledGroups() {
    for (Writing& writing : writing_) {
      if (writing.written.valid()) writing.written.wait();
    }
  }

  PulledSegments& next_segments() { return filling().next_segments(); }
  // Waiting in the group being filled, or being written.
  bool holds(const std::string& id) const {
    return filling().holds(id) || std::any_of(writing_.begin(), writing_.end(), [&](const Writing& writing) {
             return std::find(writing.ids.begin(), writing.ids.end(), id) != writing.ids.end();
           });
  }
  bool full_for(std::size_t bytes) const { return filling().full_for(bytes); }
  void add(MeetingToWrite meeting, std::size_t bytes) { filling().add(std::move(meeting), bytes); }
  void drop() { filling().drop(); }

  // Waits for every group being written, oldest first; the ids they wrote go
  // to `page`. Failed when one could not write a meeting whole, else
  // Stopped when one stopped for a quit. What a write threw (a test that
  // ends the run at a write) is thrown here, once none is left running.
  PulledGroup::Outcome settle(PageEffects& page) {
    PulledGroup::Outcome outcome = PulledGroup::Outcome::Written;
    while (!writing_.empty()) outcome = worse(outcome, settle_oldest(page));
    return outcome;
  }

  // Starts writing the group filled so far; the next is filled meanwhile.
  // With WRITERS groups already being written, the oldest is waited for
  // first, and its outcome is returned.
  PulledGroup::Outcome hand_over(PageEffects& page, const std::stop_token& stop) {
    PulledGroup& full = filling();
    if (full.empty()) return PulledGroup::Outcome::Written;
    PulledGroup::Outcome outcome = PulledGroup::Outcome::Written;
    if (writing_.size() == WRITERS) {
      outcome = settle_oldest(page);
      if (outcome != PulledGroup::Outcome::Written) return outcome;
    }
    const std::size_t next = free_group();
    full.pass_next_to(groups_[next]);
    writing_.push_back(Writing{filling_, full.ids(), std::async(std::launch::async, [&full, stop] {
                                 Written result;
                                 result.outcome = full.write(result.ids, stop);
                                 return result;
                               })});
    filling_ = next;
    return outcome;
  }

 private:
  struct Written {
    PulledGroup::Outcome outcome = PulledGroup::Outcome::Written;
    std::vector<std::string> ids;
  };
  struct Writing {
    std::size_t group = 0;
    std::vector<std::string> ids;
    std::future<Written> written;
  };

  static PulledGroup::Outcome worse(PulledGroup::Outcome a, PulledGroup::Outcome b) {
    if (a == PulledGroup::Outcome::Failed || b == PulledGroup::Outcome::Failed) return PulledGroup::Outcome::Failed;
    if (a == PulledGroup::Outcome::Stopped || b == PulledGroup::Outcome::Stopped) return PulledGroup::Outcome::Stopped;
    return PulledGroup::Outcome::Written;
  }

  PulledGroup::Outcome settle_oldest(PageEffects& page) {
    std::future<Written> written = std::move(writing_.front().written);
    writing_.pop_front();
    try {
      auto [outcome, ids] = written.get();
      page.ids.insert(page.ids.end(), std::make_move_iterator(ids.begin()), std::make_move_iterator(ids.end()));
      return outcome;
    } catch (...) {
      // The others finish before the run unwinds past their groups.
      for (Writing& writing : writing_) writing.written.wait();
      writing_.clear();
      throw;
    }
  }

  // A group neither filled nor being written.
  std::size_t free_group() const {
    for (std::size_t i = 0; i < GROUPS; ++i) {
      if (i != filling_ && std::none_of(writing_.begin(), writing_.end(),
                                        [&](const Writing& writing) { return writing.group == i; })) {
        return i;
      }
    }
    return filling_;  // unreachable: at most WRITERS of GROUPS are being written
  }

  PulledGroup& filling() { return groups_[filling_]; }
  const PulledGroup& filling() const { return groups_[filling_]; }

  static constexpr std::size_t GROUPS = WRITERS + 1;
  PulledGroup groups_[GROUPS];
  std::size_t filling_ = 0;
  std::deque<Writing> writing_;
};

// The items of a reply taken (read, weighed against what is here, grouped)
// on a thread of their own, one after another in the page's order, while
// the reply goes on arriving and being checked on the thread that reads it.
// At most one item waits between the two, so the reply holds no more than
// three items' text at once: the one taken, the one waiting and the one
// arriving. Once `take` says no more, the items after are let go unread and
// the reply is told to stop. What `take` throws is thrown by finish().
class TakingThread {
 public:
  explicit TakingThread(std::function<bool(PulledElement&&)> take)
      : take_(std::move(take)), thread_([this] { run(); }) {}
  TakingThread(const TakingThread&) = delete;
  TakingThread& operator=(const TakingThread&) = delete;
  ~TakingThread() { close(); }

  // On the reply's thread: hands the item over once the one before is being
  // taken, and leaves a text taken already in `element` to be read into.
  // False once taking has ended.
  bool offer(PulledElement& element) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !waiting_ || ended_; });
    if (ended_) return false;
    waiting_ = std::move(element);
    element = PulledElement{};
    if (!spare_texts_.empty()) {
      element.text = std::move(spare_texts_.back());
      spare_texts_.pop_back();
    }
    changed_.notify_all();
    return true;
  }

  // Once the reply has ended: waits for the items handed over to be taken.
  void finish() {
    close();
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  }

 private:
  void run() {
    for (;;) {
      PulledElement element;
      bool go_on = false;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_.has_value() || closed_; });
        if (!waiting_) return;
        element = std::move(*waiting_);
        waiting_.reset();
        go_on = !ended_;
        changed_.notify_all();
      }
      if (go_on) {
        try {
          go_on = take_(std::move(element));
        } catch (...) {
          std::lock_guard lock(mutex_);
          error_ = std::current_exception();
          go_on = false;
        }
      }
      std::lock_guard lock(mutex_);
      if (element.text) {
        element.text->clear();
        spare_texts_.push_back(std::move(*element.text));
      }
      if (!go_on) ended_ = true;
      changed_.notify_all();
    }
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

  std::function<bool(PulledElement&&)> take_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<PulledElement> waiting_;
  std::vector<BlockText> spare_texts_;
  bool ended_ = false;
  bool closed_ = false;
  std::exception_ptr error_;
  // Last: it starts once the rest is in place.
  std::thread thread_;
};

// How a pull ended, for what the run does next.
enum class Pulled : std::uint8_t {
  Through,  // every page, or as many as one run takes: push
  Stopped,  // a quit, or a request that failed: no push
};

// Pulls every page, applying each item as it arrives: a page of any size
// (a service may send more items than asked for) costs the memory of three
// items and PulledGroups' groups, and a page pulled again changes nothing
// that is already here (versions).
// The cursor moves at the page's end only.
Pulled pull(const SyncEnv& env, const std::string& token, std::stop_token stop) {
  apply_held_deletions(env);
  report_still_passed_over(env);
  apply_waiting_users_sides(env);
  // Kept from page to page, with the room their segments took.
  PulledGroups groups;
  // Where the pull has come to. The saved cursor stays before the first page
  // that held a meeting to take later, so the next run asks for it again;
  // the pages after it are taken meanwhile (taking them again changes
  // nothing that is already here).
  std::int64_t since = 0;
  bool holding = false;
  for (int pages = 0; !stop.stop_requested(); ++pages) {
    if (pages == env.pull_pages) {
      // A service whose pages never end would keep the run here and what
      // changed here unsent; the rest comes at the next run.
      logf(AREA, "pull: {} páginas nesta execução; as seguintes ficam para a próxima", pages);
      return Pulled::Through;
    }
    if (!holding) sync_state_read([&](const SyncState& state) { since = state.cursor; });
    // Opened before the page's first write, so the flush at its end also
    // reports a file the kernel wrote back, and failed to, before then.
    FileSystemFlush page_flush(config::data_dir());
    PageEffects effects;
    bool whole = true;
    bool stopped = false;
    // A page without items writes nothing, and flushes nothing.
    bool took_any = false;
    const auto outcome_holds = [&](PulledGroup::Outcome outcome) {
      switch (outcome) {
        case PulledGroup::Outcome::Written:
          return true;
        case PulledGroup::Outcome::Failed:
          whole = false;
          return false;
        case PulledGroup::Outcome::Stopped:
          stopped = true;
          return false;
      }
      return false;
    };
    const auto settle = [&] { return outcome_holds(groups.settle(effects)); };
    // The group filled so far starts to be written.
    const auto hand_over = [&] { return outcome_holds(groups.hand_over(effects, stop)); };
    // Every meeting read so far is written, before something else is: the
    // groups being written end before the last one begins, so nothing else
    // is written meanwhile.
    const auto write_waiting = [&] { return settle() && hand_over() && settle(); };
    auto take = [&](PulledElement&& element) {
      took_any = true;
      // Between two meetings, so a quit leaves none in part (those waiting
      // in the group were not begun); the cursor stays before the page,
      // which comes again.
      if (stop.stop_requested()) {
        stopped = true;
        groups.drop();
        return false;
      }
      if (!element.text) {
        if (!write_waiting()) return false;
        report_passed_over(env, element);
        return true;
      }
      // Checked as it arrived (its depth too), so the lighter of the two
      // readers will do, on the blocks as they are. The text stays with the
      // segments, which view it, until they are written; the reader reads
      // the next item into the text that was there.
      PulledSegments& slot = groups.next_segments();
      std::swap(slot.text, *element.text);
      const std::size_t bytes = slot.text.size();
      auto item = read_pulled_item(slot.text, slot, true);
      // A text of several blocks is read into strings of the segments' own,
      // none of them a view of it: it goes back to the reader at once.
      if (!slot.text.contiguous()) std::swap(slot.text, *element.text);
      if (!item) {
        if (element.kind == KIND_MEETING) log_unreadable_meeting(element.id);
        return true;
      }
      // Whatever is not a changed meeting, or changes one that waits, comes
      // after those waiting, as it comes after them in the page.
      if ((item->kind != KIND_MEETING || item->deleted || groups.holds(item->id)) && !write_waiting()) return false;
      std::optional<MeetingToWrite> meeting;
      if (!apply_item(env, std::move(*item), effects, meeting, write_waiting)) {
        // Unless it was a quit that came while the meetings before were written.
        if (!stopped) whole = false;
        return false;
      }
      if (!meeting) return true;
      // A meeting moved aside takes a new id that no meeting waiting may have.
      if (meeting->move_aside && !write_waiting()) return false;
      if (groups.full_for(bytes) && !hand_over()) return false;
      if (meeting->move_aside && !move_local_meeting_aside(meeting->id, effects)) return true;
      groups.add(std::move(*meeting), bytes);
      return true;
    };
    TakingThread taking(take);
    auto reply = request_pull_streamed(
        token, since, PULL_LIMIT, env.pull_bound, [&](PulledElement&& element) { return taking.offer(element); },
        stop);
    taking.finish();
    // The meetings still waiting, unless a quit came: the page then comes again.
    if (stopped || stop.stop_requested()) {
      groups.drop();
    } else if (whole) {
      (void)hand_over();
    }
    // The group being written, whatever became of the page.
    (void)settle();
    // The page's meetings reach the disk before sync.json records them.
    const bool flushed = !took_any || page_flush.flush().ok();
    if (took_any && flushed) sync_state_files_flushed();
    // What was applied is announced whatever became of the page.
    const auto announce = [&] {
      for (const std::string& id : effects.ids) emit_session_changed(env.events, id);
      if (effects.folders_rewritten) env.events.emit("folders:update", Json(nullptr));
    };
    if (!reply) {
      if (flushed) sync_state_compact();
      announce();
      report("pull", reply.error());
      // The items taken stay (taking them again changes nothing); the page
      // comes again at the next run.
      return Pulled::Stopped;
    }
    const PulledPage& page = *reply;
    const bool page_done = flushed && whole && !stopped && !page.cut_short && page.next > since;
    holding = holding || (page_done && effects.take_later);
    if (page_done && !holding) {
      (void)sync_state_rewrite([&](SyncState& state) {
        state.cursor = std::max(state.cursor, page.next);
        // Past the last page, no deletion taken comes again: only the
        // meetings here keep their versions.
        if (!page.more) {
          std::erase_if(state.versions, [&](const auto& entry) { return !state.meetings.contains(entry.first); });
        }
      });
    } else if (flushed) {
      sync_state_compact();
    }
    announce();
    if (!whole) {
      // The push leaves that meeting out, so what changed here still goes.
      logf(AREA, "pull: uma reunião não pôde ser gravada inteira; a página vem de novo na próxima execução");
      return Pulled::Through;
    }
    if (stopped || page.cut_short) return Pulled::Stopped;
    if (!page.more) return Pulled::Through;
    if (page.next <= since) {
      // The same page would come back forever; the next run asks again.
      logf(AREA, "pull: o cursor não avançou além de {}; as páginas seguintes ficam para a próxima execução",
           since);
      return Pulled::Through;
    }
    since = page.next;
  }
  return Pulled::Stopped;
}

// A run that ended before its page's flush may have left a meeting's files
// written but not on disk, the meeting marked in part. A change made here
// counts on them: a power cut that then emptied the record would take the
// meeting away, and the change with it. So they reach the disk first.
void flush_if_in_part(const std::string& id) {
  bool in_part = false;
  sync_state_read([&](const SyncState& state) { in_part = state.applying.contains(id); });
  if (in_part) (void)FileSystemFlush(config::data_dir()).flush();
}

}  // namespace

std::int64_t local_meeting_mtime_ms(const fs::path& notes, const fs::path& transcripts, std::string_view id,
                                    bool* seen_by_watch) {
  if (seen_by_watch != nullptr) *seen_by_watch = true;
  if (!session::is_plain_session_id(id)) return 0;
  const std::string name(id);
  std::int64_t newest = 0;
  for (const fs::path& path : {notes / (name + ".json"), notes / (name + ".md"), notes / (name + ".private.md"),
                               transcripts / (name + ".json"), transcripts / (name + ".participants.json")}) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode) || st.st_nlink > 1) {
      // Changed through its target, or through another name, in a folder
      // no watch of the library looks at.
      if (seen_by_watch != nullptr) *seen_by_watch = false;
      if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) continue;
    }
    if (st.st_mtim.tv_sec < 0) continue;
    newest = std::max(newest, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000);
  }
  return newest;
}

std::int64_t folders_mtime_ms() { return file_mtime_ms(config::folders_path()).value_or(0); }

void record_user_edit(std::string_view id) {
  if (!session::is_plain_session_id(id)) return;
  const std::string key(id);
  flush_if_in_part(key);
  // One line in the journal, not a rewrite of the whole state.
  // With the marks of the page being pulled, when it has recorded the
  // meeting only in memory so far: after a restart the meeting would count
  // as written in part, and the page's copy would be taken over the edit.
  bool again_in_part = false;
  (void)sync_state_apply([&](const SyncState& state, StateChange& change) {
    // A meeting never exchanged is noted too once this device synchronises,
    // so a version pulled while the meeting is being transcribed does not
    // take the user's side over the edit.
    if (!state.meetings.contains(key) && state.account.empty()) return;
    again_in_part = state.applying.contains(key) && state.edited.contains(key);
    if (again_in_part) return;
    change.insert(StateMap::Edited, key, std::max(entry_of(state.edited, key), local_version(key)));
  }, Durability::Settled);
  if (!again_in_part) return;
  // Another edit of a meeting in part: the mark moves to this edit, which a
  // deletion from another device is weighed against (the newest of the
  // files may be local work's, which never keeps a deletion away), and the
  // first edit since the mark stays as where the parts that are this
  // device's begin, beside the work's (a run that completes the meeting
  // keeps them). Saved whole, as the mark of local work is (see
  // record_work_ended).
  (void)sync_state_rewrite([&](SyncState& state) {
    const auto first = state.edited.find(key);
    if (state.applying.contains(key) && first != state.edited.end()) {
      const auto from = state.worked.find(key);
      id_map_insert(state.worked, key,
                    from == state.worked.end() ? first->second : std::min(from->second, first->second));
    }
    id_map_insert(state.edited, key, std::max(entry_of(state.edited, key), local_version(key)));
  });
}

void record_work_ended(std::string_view id, std::int64_t began) {
  if (!session::is_plain_session_id(id)) return;
  const std::string key(id);
  bool in_part = false;
  sync_state_read([&](const SyncState& state) { in_part = state.applying.contains(key); });
  if (!in_part) return;
  flush_if_in_part(key);
  // Saved whole, as a journal line naming it would be passed over whole by
  // an older version, with the marks beside it.
  (void)sync_state_rewrite([&](SyncState& state) {
    if (!state.applying.contains(key)) return;
    // Work again after earlier work: its files are the work's too.
    const auto earlier = state.worked.find(key);
    id_map_insert(state.worked, key, earlier == state.worked.end() ? began : std::min(earlier->second, began));
  });
}

void emit_session_changed(platform::EventSink& events, std::string_view id) {
  events.emit("session:changed", Json(std::string(id)));
}

void sync_once(const SyncEnv& env, std::stop_token stop) {
  auto token = config::account_token(env.config, env.credentials);
  if (!token) return;
  sync_state_start_from_disk();
  if (auto email = config::configured_account_email(env.config); email && !email->empty()) {
    const auto take_account = [&](SyncState& state) {
      if (state.account == *email) return;
      // The deletions the user made here that no service took yet are still
      // the user's: without them the meeting would come back from the
      // account's service. So are the edits the user made here, and the
      // meetings a run left in part stay so, or the first page's copy
      // would be taken over such an edit.
      // A meeting exchanged with the other account's service is, to this
      // one's, a version made here, with its files' time: it goes out as
      // such, and a version pulled during its transcription takes its side
      // over it only when newer, as over the user's edit.
      for (const auto& [key, exchanged] : state.meetings) {
        if (state.applying.contains(key)) continue;
        if (const std::int64_t version = local_version(key); version > 0) {
          id_map_insert(state.edited, key, std::max(entry_of(state.edited, key), version));
        }
      }
      IdMap tombstones = std::move(state.tombstones);
      IdMap edited = std::move(state.edited);
      IdMap applying = std::move(state.applying);
      IdMap worked = std::move(state.worked);
      state = SyncState{};
      state.account = *email;
      state.tombstones = std::move(tombstones);
      state.edited = std::move(edited);
      state.applying = std::move(applying);
      state.worked = std::move(worked);
      // What waited for local work came from the other account's service
      // (but a side that completes a meeting left in part, see decide()).
      keep_waiting_across_account_change();
    };
    // The same account, as at every run of a program at rest: sync.json
    // stays as it is.
    bool same_account = false;
    sync_state_read([&](const SyncState& state) { same_account = state.account == *email; });
    if (!same_account) (void)sync_state_rewrite(take_account);
  }
  FileSystemFlush run_flush(config::data_dir());
  if (pull(env, *token, stop) == Pulled::Through) push(env, *token, stop);
  // What the run journalled goes into sync.json itself, after whatever it
  // wrote of the meetings. A run that changed nothing flushes and writes
  // nothing.
  if (sync_state_pending() && run_flush.flush().ok()) sync_state_compact();
}

}  // namespace orlavine::sync
