/*
 * Decides, poll by poll, when a recording should stop because its call has gone. The watcher loop
 * gathers one observation per period and hands it to call_end_tick, which remembers the call's
 * history in CallEndState and keeps the countdown's end in the deadline shared with others.
 */
#include "detect/call_end.h"

#include "core/log.h"

namespace orlavine::detect {

bool call_end_tick(CallEndState& state, const CallEndObservation& seen, const session::SharedDeadline& deadline,
                   Clock::time_point now) {
  if (seen.reset) {
    state.armed = false;
    state.absent_since.reset();
  }
  state.seen_mic = state.seen_mic || seen.mic_active;
  // Once the microphone has been seen in use it alone decides, so a call window left open cannot
  // keep the recording going.
  const bool active = state.seen_mic ? seen.mic_active : seen.call_window;
  if (active) {
    state.armed = true;
    state.absent_since.reset();
    deadline->lock_even_if_poisoned()->reset();
    return false;
  }
  if (!state.armed) return false;
  // Absence is not counted before the minimum age: a call gone at 100 s is first marked absent at
  // 180 s, the countdown starts at 183 s and the stop comes at 193 s.
  if (now < state.started + CALL_END_MIN_AGE) return false;
  if (!state.absent_since) state.absent_since = now;
  if (now < *state.absent_since + CALL_END_ABSENCE) return false;
  Clock::time_point end;
  {
    auto cell = deadline->lock_even_if_poisoned();
    // A countdown already running keeps its end; later polls must not push it back.
    if (!cell->has_value()) *cell = now + CALL_END_COUNTDOWN;
    end = **cell;
  }
  return now >= end;
}

void call_end_watcher(const CallEndWatch& watch, std::stop_token stop) {
  Clock& clock = *watch.clock;
  CallEndState state;
  state.started = clock.now();
  while (clock.sleep_for(stop, CALL_END_PERIOD)) {
    if (!is_live_recording(*watch.sessions, watch.id)) return;
    CallEndObservation seen;
    seen.reset = watch.reset->exchange(false);
    if (watch.flags.ensure_detector_started) watch.flags.ensure_detector_started();
    seen.call_window = watch.flags.call_window && watch.flags.call_window();
    seen.mic_active = watch.flags.mic_active && watch.flags.mic_active();
    if (!call_end_tick(state, seen, watch.deadline, clock.now())) continue;
    logf("call-end", "chamada do Teams encerrada; parando {}", watch.id);
    if (auto stopped = watch.stop_recording(); !stopped) logf("call-end", "falha ao parar: {}", stopped.error().short_text());
    return;
  }
}

}  // namespace orlavine::detect
