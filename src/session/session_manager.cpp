/*
 * Ends the companions of a recording: a roster thread is joined or let go, and the manager's
 * fields are released in a set order.
 */
#include "session/session_manager.h"

namespace orlavine::session {

// Detaches only a thread that was neither joined nor already let go by join_until.
RosterThread::~RosterThread() {
  if (thread_.joinable()) thread_.detach();
}

std::optional<Participants> RosterThread::join() {
  auto received = result_.recv({});
  thread_.join();
  return std::move(received.value);
}

std::optional<Participants> RosterThread::join_until(Clock& clock, Clock::time_point deadline, bool& late) {
  auto received = result_.recv_until(clock, {}, deadline);
  late = received.status == WaitStatus::TimedOut;
  if (late) {
    thread_.detach();
    return std::nullopt;
  }
  thread_.join();
  return std::move(received.value);
}

// Left to themselves, members are destroyed in reverse order, which would drop the queue's sender
// first.
SessionManager::~SessionManager() {
  current.reset();
  live_transcription.reset();
  teams_watch_handle.reset();
  silence_watch.reset();
  call_end_watch.reset();
  transcribing.clear();
  summarizing.clear();
  worker_tx = Sender<WorkerJob>();
}

// The temporary lock lasts to the end of the statement, so the erase runs under it.
TranscribingMark::~TranscribingMark() { lock_session_manager(manager_)->transcribing.erase(id_); }

NewSessionManager create_session_manager() {
  auto [tx, rx] = Queue<WorkerJob>::open();
  return {std::make_shared<SharedSessionManager>(std::move(tx)), std::move(rx)};
}

}  // namespace orlavine::session
