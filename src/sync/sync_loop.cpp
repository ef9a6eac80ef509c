#include "sync/sync_loop.h"

#include <utility>

namespace orlavine::sync {

SyncNotifySlot SYNC_NOTIFY;

std::shared_ptr<Notify> SyncNotifySlot::set(std::shared_ptr<Notify> wake) {
  std::lock_guard guard(set_mutex_);
  if (owner_ == nullptr && wake != nullptr) {
    owner_ = std::move(wake);
    signal_.store(owner_.get(), std::memory_order_release);
  }
  return owner_;
}

std::shared_ptr<Notify> SyncNotifySlot::get() const {
  // `owner_` is never written again once `signal_` is published.
  if (signal_.load(std::memory_order_acquire) == nullptr) return nullptr;
  return owner_;
}

void SyncNotifySlot::kick() const {
  if (Notify* signal = signal_.load(std::memory_order_acquire)) signal->notify();
}

void kick_sync() { SYNC_NOTIFY.kick(); }

void sync_loop(Clock& clock, const std::shared_ptr<Notify>& wake, const SyncRun& run, std::stop_token stop) {
  while (!stop.stop_requested()) {
    run(stop);
    if (stop.stop_requested()) return;
    // Ends on the period, on a signal, or at once on a permit stored during the run.
    wake->wait_until(clock, stop, clock.now() + SYNC_PERIOD);
  }
}

Task spawn_sync_loop(Clock& clock, std::shared_ptr<Notify> wake, SyncRun run) {
  return Task("sync", [&clock, wake = std::move(wake), run = std::move(run)](std::stop_token stop) {
    sync_loop(clock, wake, run, std::move(stop));
  });
}

}  // namespace orlavine::sync
