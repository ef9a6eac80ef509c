// The synchronisation loop and the wake signal local changes use to start a run
// early.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

#include "core/clock.h"
#include "core/notify.h"
#include "core/task.h"

namespace orlavine::sync {

// Time from the end of one run to the start of the next when nothing wakes the loop.
inline constexpr std::chrono::seconds SYNC_PERIOD{60};

// One synchronisation run, carried out to its end (the run holds whatever it
// needs, such as the application handle and the configuration).
using SyncRun = std::function<void(std::stop_token)>;

// A slot that is set at most once and then holds the wake signal for the rest
// of the process. Reading and signalling take no lock of the slot's own.
class SyncNotifySlot {
 public:
  // Stores `wake` when the slot is empty; otherwise the slot keeps what it has.
  // Returns the signal the slot holds afterwards, which is the one the loop
  // must wait on.
  std::shared_ptr<Notify> set(std::shared_ptr<Notify> wake);
  // The signal, or null before the slot is set.
  std::shared_ptr<Notify> get() const;
  // Signals the wake signal when there is one; does nothing before.
  void kick() const;

 private:
  std::mutex set_mutex_;           // orders two set() calls; never taken by readers
  std::shared_ptr<Notify> owner_;  // written once, before `signal_` is published
  std::atomic<Notify*> signal_{nullptr};
};

// The process-wide slot, set by the setup hook.
extern SyncNotifySlot SYNC_NOTIFY;

// Wakes the synchronisation loop after a local change; before the setup hook
// has set SYNC_NOTIFY it does nothing. Never blocks on other work, never fails,
// callable from any thread.
void kick_sync();

// The loop's body: a run at once, then the next run when SYNC_PERIOD has passed
// since the end of the last one or when `wake` is signalled, whichever comes
// first. Signals during a run are remembered as one, so any number of them make
// exactly one more run right after it. Runs never overlap. Returns only when
// `stop` is requested (at process exit).
void sync_loop(Clock& clock, const std::shared_ptr<Notify>& wake, const SyncRun& run, std::stop_token stop);

// Starts sync_loop on its own named task.
Task spawn_sync_loop(Clock& clock, std::shared_ptr<Notify> wake, SyncRun run);

}  // namespace orlavine::sync
