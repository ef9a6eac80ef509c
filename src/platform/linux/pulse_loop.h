// A connection to the sound server on a threaded main loop, shared by the
// capture devices and the capture-stream probe.
#pragma once

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <memory>

#include "core/error.h"

namespace orlavine::platform {

inline constexpr const char* CLIENT_NAME = "Orlavine";

inline void signal_loop(void* ml) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(ml), 0); }

// A threaded main loop with a connected context. Callbacks of the streams made
// on it run on the loop's thread, with the loop's lock held.
class PulseLoop {
 public:
  static Result<std::unique_ptr<PulseLoop>> connect() {
    std::unique_ptr<PulseLoop> loop(new PulseLoop());
    loop->ml_ = pa_threaded_mainloop_new();
    if (loop->ml_ == nullptr) return Err("pa_threaded_mainloop_new falhou");
    loop->ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop->ml_), CLIENT_NAME);
    if (loop->ctx_ == nullptr) return Err("pa_context_new falhou");
    pa_context_set_state_callback(
        loop->ctx_,
        [](pa_context*, void* ml) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(ml), 0); },
        loop->ml_);
    if (pa_context_connect(loop->ctx_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
      return Err(Error(pa_strerror(pa_context_errno(loop->ctx_))).context("pa_context_connect"));
    }
    if (pa_threaded_mainloop_start(loop->ml_) < 0) return Err("pa_threaded_mainloop_start falhou");
    loop->started_ = true;
    Lock lock(*loop);
    for (;;) {
      pa_context_state_t st = pa_context_get_state(loop->ctx_);
      if (st == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(st)) {
        return Err(Error(pa_strerror(pa_context_errno(loop->ctx_))).context("pa_context_connect"));
      }
      lock.wait();
    }
    return loop;
  }

  ~PulseLoop() {
    if (started_) pa_threaded_mainloop_stop(ml_);
    if (ctx_ != nullptr) {
      pa_context_set_state_callback(ctx_, nullptr, nullptr);
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    if (ml_ != nullptr) pa_threaded_mainloop_free(ml_);
  }

  class Lock {
   public:
    explicit Lock(PulseLoop& loop) : ml_(loop.ml_) { pa_threaded_mainloop_lock(ml_); }
    ~Lock() { pa_threaded_mainloop_unlock(ml_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    void wait() { pa_threaded_mainloop_wait(ml_); }

   private:
    pa_threaded_mainloop* ml_;
  };

  // Runs an operation whose callbacks signal the loop, and waits for its end.
  // The lock must be held.
  void wait_for(Lock& lock, pa_operation* op) {
    if (op == nullptr) return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) lock.wait();
    pa_operation_unref(op);
  }

  // Like wait_for, but gives up after `limit_us` and cancels the operation;
  // false then.
  bool wait_for_within(Lock& lock, pa_operation* op, pa_usec_t limit_us) {
    if (op == nullptr) return true;
    const pa_usec_t deadline = pa_rtclock_now() + limit_us;
    pa_time_event* timer = pa_context_rttime_new(
        ctx_, deadline, [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* ml) { signal_loop(ml); },
        ml_);
    bool done = true;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
      if (pa_rtclock_now() >= deadline) {
        pa_operation_cancel(op);
        done = false;
        break;
      }
      lock.wait();
    }
    if (timer != nullptr) pa_threaded_mainloop_get_api(ml_)->time_free(timer);
    pa_operation_unref(op);
    return done;
  }

  Error last_error(const char* step) const { return Error(pa_strerror(pa_context_errno(ctx_))).context(step); }

  pa_threaded_mainloop* ml() const { return ml_; }
  pa_context* ctx() const { return ctx_; }

 private:
  PulseLoop() = default;
  pa_threaded_mainloop* ml_ = nullptr;
  pa_context* ctx_ = nullptr;
  bool started_ = false;
};



}  // namespace orlavine::platform
