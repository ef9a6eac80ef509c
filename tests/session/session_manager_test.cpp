/*
 * Checks what a fresh session manager holds, and what dropping a manager, a job or a roster thread
 * handle sets off. create_session_manager returns the shared manager and the receiving end of its
 * worker queue; the tests reach the manager through lock_session_manager. Ownership drives the
 * rest: destroying an owner destroys its live transcription, raises the stop flag and closes the
 * queue. FakeLive records those events in a log, and atomic flags show what the threads saw.
 */
#include "session/session_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace orlavine::session {
namespace {

// Writes down when it is told to stop and when it is destroyed.
class FakeLive final : public LiveTranscriptionHandle {
 public:
  // Holds the log by reference, so each test declares the log before whatever owns the handle.
  explicit FakeLive(std::vector<std::string>& log) : log_(log) {}
  ~FakeLive() override { log_.push_back("live destroyed"); }
  void signal_stop() override { log_.push_back("live stop"); }
  LiveResults finish(std::stop_token) override { return {}; }

 private:
  std::vector<std::string>& log_;
};

WorkerJob job(std::string id) {
  WorkerJob j;
  j.record.id = std::move(id);
  return j;
}

TEST(SessionManager, StartsEmptyWithAnOpenQueue) {
  auto [shared, rx] = create_session_manager();
  auto m = lock_session_manager(*shared);
  EXPECT_FALSE(m->current);
  EXPECT_FALSE(m->live_transcription);
  EXPECT_FALSE(m->teams_watch_handle);
  EXPECT_FALSE(m->silence_watch);
  EXPECT_FALSE(m->call_end_watch);
  EXPECT_TRUE(m->transcribing.empty());
  EXPECT_TRUE(m->summarizing.empty());
  EXPECT_TRUE(m->worker_tx.send(job("a")));
  EXPECT_EQ(rx.try_recv()->record.id, "a");
}

TEST(SessionManager, DestroyingItEndsTheRecordingCompanionsAndThenClosesTheQueue) {
  std::vector<std::string> log;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto [shared, rx] = create_session_manager();
  {
    auto m = lock_session_manager(*shared);
    m->current.emplace();
    m->current->id = "rec";
    m->live_transcription = std::make_unique<FakeLive>(log);
    m->teams_watch_handle.emplace(stop, std::nullopt);
    m->transcribing.insert("older");
    ASSERT_TRUE(m->worker_tx.send(job("older")));
  }
  // The guard ended with the block above, so the manager is not destroyed while its lock is held.
  shared.reset();

  // No "live stop" entry: the handle is destroyed without signal_stop being called first.
  EXPECT_EQ(log, std::vector<std::string>{"live destroyed"});
  EXPECT_TRUE(stop->load());
  // What was queued before still reaches the worker; then the queue is closed.
  auto first = rx.recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->record.id, "older");
  EXPECT_FALSE(rx.recv());
}

TEST(SessionManager, AJobDroppedByAClosedQueueTakesItsLiveTranscriptionWithIt) {
  std::vector<std::string> log;
  auto [shared, rx] = create_session_manager();
  { auto dropped = std::move(rx); }
  WorkerJob j = job("x");
  j.live = std::make_unique<FakeLive>(log);
  // send must take the job over even when it fails. Left in j, the handle would live until the
  // test ends and the log would still be empty below.
  EXPECT_FALSE(lock_session_manager(*shared)->worker_tx.send(std::move(j)));
  EXPECT_EQ(log, std::vector<std::string>{"live destroyed"});
}

TEST(RosterThread, JoinGivesTheParticipantsTheThreadEndedWith) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto thread = RosterThread::spawn([stop] {
    while (!stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Participants{{"Ana"}, {{"Ana", 1.0, 2.0}}};
  });
  ASSERT_TRUE(thread);
  TeamsWatchHandle handle(stop, std::move(thread));
  // The thread loops until it sees this flag, so a join before the store would never return.
  handle.stop->store(true);
  auto participants = handle.thread->join();
  ASSERT_TRUE(participants);
  EXPECT_EQ(participants->roster, std::vector<std::string>{"Ana"});
}

TEST(RosterThread, DroppingTheHandleRaisesTheFlagAndLetsTheThreadRunOut) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  {
    // Both flags are captured as shared pointers by value, so they stay valid if the thread
    // outlives this block.
    TeamsWatchHandle handle(stop, RosterThread::spawn([stop, finished] {
                              while (!stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                              finished->store(true);
                              return Participants{};
                            }));
  }
  EXPECT_TRUE(stop->load());
  for (int i = 0; i < 30000 && !finished->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(finished->load());
}

TEST(RosterThread, AThreadThatFailsGivesNoParticipants) {
  // An exception leaving a std::thread function ends the process, so it has to be caught on the
  // thread and come out of join as an empty result.
  auto thread = RosterThread::spawn([]() -> Participants { throw std::runtime_error("boom"); });
  ASSERT_TRUE(thread);
  EXPECT_FALSE(thread->join());
}

}  // namespace
}  // namespace orlavine::session
