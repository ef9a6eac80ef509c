// The in-memory state of the meeting store that the whole process shares: the
// meeting being recorded with the companions that live exactly as long as its
// recording, the meetings whose transcript or note is being made, and the
// sending end of the worker queue. One mutex guards all of it; holders copy or
// swap fields and let go, never keeping it across capture, network or a
// transcription.
//
// The live transcription and the worker's jobs are made by the transcription
// module, which sits after this one; the manager holds them through the small
// interface below so that everything before the transcription module (the
// watchers, the tray) can use the manager too.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "core/oneshot.h"
#include "core/poisonable_mutex.h"
#include "core/queue.h"
#include "core/task.h"
#include "session/participants.h"
#include "session/record.h"
#include "session/transcript.h"

namespace orlavine::session {

// One channel's result in a transcription: its segments, or why it failed.
using ChannelResult = Result<std::vector<Segment>>;

// The pieces of a transcription whose requests failed even when asked once
// more: how many of how many, and the last failure. A transcript with any
// missing has gaps and is not reported as finished.
struct MissingChunks {
  std::size_t failed = 0;
  std::size_t total = 0;
  std::optional<Error> last_error;
  std::vector<FailedPiece> pieces;  // the failed ones, where they lie and why
};

// What a finished live transcription hands over.
struct LiveResults {
  std::vector<ChannelResult> channels;  // in the order the tasks ended
  MissingChunks missing;
};

// The live transcription of a recording, as the store and the worker see it.
// Destroying it deletes its temporary folder and stops its tasks.
class LiveTranscriptionHandle {
 public:
  virtual ~LiveTranscriptionHandle() = default;
  // Tells the live tasks to read their file one last time and finish; a
  // signal nobody listens to any more does nothing.
  virtual void signal_stop() = 0;
  // Signals the stop, waits for every channel task, asks the pieces that
  // failed once more and deletes the temporary folder. A stop request ends
  // the wait: the results are then incomplete.
  virtual LiveResults finish(std::stop_token stop = {}) = 0;
};

// A channel recording: the channel name ("voce", "outros") and its WAV file.
using ChannelWav = std::pair<std::string, std::filesystem::path>;

// One queued transcription. Owned by the queue until the worker takes it.
struct WorkerJob {
  SessionRecord record;               // as the producer left it
  std::vector<ChannelWav> channels;   // in the producer's order; may be empty
  std::unique_ptr<LiveTranscriptionHandle> live;  // only in a job from a stop
};

// The "teams-watch" thread of a recording and the participants it ends with.
// Dropping it lets the thread run out on its own.
class RosterThread {
 public:
  // Starts `body` (() -> Participants) on a thread named "teams-watch"; none
  // when the system refuses a new thread, with its error in `refused`.
  template <typename F>
  static std::optional<RosterThread> spawn(F&& body, Error* refused = nullptr) {
    auto [tx, rx] = Oneshot<Participants>::open();
    try {
      Task thread("teams-watch", [tx = std::move(tx), body = std::forward<F>(body)]() mutable {
        tx.send(body());
      });
      return RosterThread(std::move(thread), std::move(rx));
    } catch (const std::system_error& e) {
      if (refused != nullptr) *refused = Error::os(e.code().value());
      return std::nullopt;
    }
  }
  RosterThread(RosterThread&&) noexcept = default;
  RosterThread& operator=(RosterThread&&) = delete;
  ~RosterThread();

  // Waits for the thread to end; its participants, or none when it failed.
  std::optional<Participants> join();
  // Waits at most until `deadline` on `clock`; a thread still running then is
  // let go (`late` set) and gives none.
  std::optional<Participants> join_until(Clock& clock, Clock::time_point deadline, bool& late);

 private:
  RosterThread(Task thread, OneshotReceiver<Participants> result)
      : thread_(std::move(thread)), result_(std::move(result)) {}
  Task thread_;
  OneshotReceiver<Participants> result_;
};

// The roster watcher of the current recording. Dropping it raises the stop
// flag; the thread, if any, then ends by itself.
struct TeamsWatchHandle {
  std::shared_ptr<std::atomic<bool>> stop;
  std::optional<RosterThread> thread;  // absent when the thread couldn't start

  TeamsWatchHandle(std::shared_ptr<std::atomic<bool>> stop_flag, std::optional<RosterThread> roster)
      : stop(std::move(stop_flag)), thread(std::move(roster)) {}
  TeamsWatchHandle(TeamsWatchHandle&&) noexcept = default;
  TeamsWatchHandle& operator=(TeamsWatchHandle&&) = delete;
  ~TeamsWatchHandle() {
    if (stop) stop->store(true);
  }
};

// A lockable instant shared with a watcher task.
using SharedInstant = std::shared_ptr<PoisonableMutex<Clock::time_point>>;
using SharedDeadline = std::shared_ptr<PoisonableMutex<std::optional<Clock::time_point>>>;

// Present while a silence watcher runs.
struct SilenceWatch {
  SharedInstant last_speech;       // when speech was last heard
  Clock::duration silence_after;   // the configured minutes × 60 s
};

// Present while a call-end watcher runs.
struct CallEndWatch {
  SharedDeadline call_end_deadline;               // the end of a running countdown
  std::shared_ptr<std::atomic<bool>> call_end_reset;  // asks the watcher to disarm
};

struct SessionManager {
  explicit SessionManager(Sender<WorkerJob> tx) : worker_tx(std::move(tx)) {}
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;
  // Empties the fields in the order they are listed: the recording and its
  // companions first, the worker queue last, so the worker still receives
  // what was queued before the queue closes.
  ~SessionManager();

  std::optional<SessionRecord> current;  // the meeting being recorded
  std::unique_ptr<LiveTranscriptionHandle> live_transcription;
  std::optional<TeamsWatchHandle> teams_watch_handle;
  std::optional<SilenceWatch> silence_watch;
  std::optional<CallEndWatch> call_end_watch;
  std::set<std::string> transcribing;  // queued or running transcriptions
  std::set<std::string> summarizing;   // notes being written
  Sender<WorkerJob> worker_tx;
};

// The one mutex around the process's SessionManager, held by shared ownership.
class SharedSessionManager {
 public:
  // Access to every field while held.
  class Lock {
   public:
    SessionManager& operator*() const { return *manager_; }
    SessionManager* operator->() const { return manager_; }

   private:
    friend class SharedSessionManager;
    Lock(std::unique_lock<std::mutex> lock, SessionManager* manager)
        : lock_(std::move(lock)), manager_(manager) {}
    std::unique_lock<std::mutex> lock_;
    SessionManager* manager_;
  };

  explicit SharedSessionManager(Sender<WorkerJob> worker_tx) : manager_(std::move(worker_tx)) {}
  Lock lock() { return Lock(std::unique_lock(mutex_), &manager_); }

 private:
  std::mutex mutex_;
  SessionManager manager_;
};

// Waits for the manager's mutex; never fails.
inline SharedSessionManager::Lock lock_session_manager(SharedSessionManager& shared) { return shared.lock(); }

// A meeting's place in `transcribing`, given back when the mark goes, however
// its transcription ends: a result, an error, a stop or an exception. The id
// must be in the set already: added by the producer of a queued job, or by
// the caller under the same hold of the lock that found it absent.
class TranscribingMark {
 public:
  TranscribingMark(SharedSessionManager& manager, std::string id) : manager_(manager), id_(std::move(id)) {}
  TranscribingMark(const TranscribingMark&) = delete;
  TranscribingMark& operator=(const TranscribingMark&) = delete;
  // Takes the id out under the manager's lock: never construct or drop a
  // mark while holding that lock.
  ~TranscribingMark();

 private:
  SharedSessionManager& manager_;
  std::string id_;
};

// A new, empty manager and the receiving end of its worker queue (for the worker).
struct NewSessionManager {
  std::shared_ptr<SharedSessionManager> manager;
  Receiver<WorkerJob> worker_rx;
};
NewSessionManager create_session_manager();

}  // namespace orlavine::session
