/*
 * Judges 30 ms frames by loudness against a noise floor kept for each channel, and stops the
 * recording once speech has been absent long enough. The watcher hands its channels to a
 * blocking-pool job on each round and takes them back with the verdict, so the floors carry over
 * between scans. The instant of the last speech is shared with the session manager and is accessed
 * under its own lock.
 */
#include "detect/silence.h"

#include <cmath>
#include <utility>

#include "core/blocking_pool.h"
#include "core/log.h"

namespace orlavine::detect {
namespace {

constexpr std::string_view AREA = "silence";

}  // namespace

std::size_t count_speech_frames(float& noise_floor, const std::vector<int16_t>& samples) {
  std::size_t speech = 0;
  float n = noise_floor;
  for (std::size_t at = 0; at + SPEECH_FRAME_SAMPLES <= samples.size(); at += SPEECH_FRAME_SAMPLES) {
    double sum = 0.0;
    for (std::size_t i = at; i < at + SPEECH_FRAME_SAMPLES; ++i) {
      const double v = samples[i];
      sum += v * v;
    }
    const float rms = static_cast<float>(std::sqrt(sum / static_cast<double>(SPEECH_FRAME_SAMPLES)));
    // With the floor at its starting 250, a frame must exceed 750; with a floor of 20 the minimum
    // of 250 applies instead of 60.
    const float threshold = std::max(3.0f * n, 250.0f);
    if (rms > threshold) ++speech;
    // The floor drops quickly and climbs slowly, so talking hardly raises it: one frame at 50
    // takes it from 250 to 230, while a loud one only takes it to 250.25.
    n = rms < n ? 0.1f * rms + 0.9f * n : 1.001f * n;
  }
  noise_floor = n;
  return speech;
}

bool scan_for_speech(std::vector<SilenceChannel>& channels) {
  bool found = false;
  for (SilenceChannel& channel : channels) {
    auto samples = channel.reader();
    if (!samples) {
      logf(AREA, "{}", samples.error().full_text());
      continue;
    }
    // The 16 frames, 480 ms in all, need not be adjacent but must come from one channel: 10 in
    // each of two channels is not speech.
    if (count_speech_frames(channel.noise_floor, *samples) >= SPEECH_FRAMES_NEEDED) found = true;
  }
  return found;
}

Clock::duration elapsed_since_speech(const session::SharedInstant& last_speech, Clock::time_point now) {
  const Clock::time_point last = *last_speech->lock_even_if_poisoned();
  return now > last ? now - last : Clock::duration::zero();
}

Clock::duration silence_stop_after(Clock::duration silence_after) {
  const Clock::duration grace = SILENCE_GRACE_PERIOD;
  // Compared by subtraction, because adding first could overflow.
  if (silence_after > Clock::duration::max() - grace) return Clock::duration::max();
  return silence_after + grace;
}

std::string format_elapsed(Clock::duration elapsed) {
  using std::chrono::duration_cast;
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  const auto whole = duration_cast<seconds>(elapsed);
  auto nanos = duration_cast<nanoseconds>(elapsed - whole).count();
  std::string out = std::to_string(whole.count());
  if (nanos != 0) {
    std::string fraction = std::to_string(nanos);
    // Restores the leading zeros: 50 ms is 50000000 ns, padded to "050000000" and trimmed to "05",
    // giving "0.05s" and not "0.5s". `elapsed` must not be negative.
    fraction.insert(0, 9 - fraction.size(), '0');
    while (fraction.back() == '0') fraction.pop_back();
    out += '.';
    out += fraction;
  }
  out += 's';
  return out;
}

void silence_watcher(SilenceWatch watch, std::stop_token stop) {
  Clock& clock = *watch.clock;
  const Clock::duration stop_after = silence_stop_after(watch.silence_after);
  while (clock.sleep_for(stop, SILENCE_PERIOD)) {
    if (!is_live_recording(*watch.sessions, watch.id)) return;
    // The job owns the channels while it runs. If the join delivers nothing they do not come back,
    // so the watcher cannot go on.
    auto scanned = spawn_blocking([channels = std::move(watch.channels)]() mutable {
                     const bool speech = scan_for_speech(channels);
                     return std::pair{std::move(channels), speech};
                   }).join(stop);
    if (!scanned) {
      if (stop.stop_requested()) return;
      logf(AREA, "{}", scanned.error().full_text());
      // Nothing watches this recording for silence any more: the status
      // must not count down to a stop that will not come.
      auto manager = session::lock_session_manager(*watch.sessions);
      // Clears only this watcher's own entry: another recording, or a watch with a different
      // `last_speech`, is left alone.
      if (manager->current && manager->current->id == watch.id && manager->silence_watch &&
          manager->silence_watch->last_speech == watch.last_speech) {
        manager->silence_watch.reset();
      }
      return;
    }
    watch.channels = std::move(scanned->first);
    if (scanned->second) {
      *watch.last_speech->lock_even_if_poisoned() = clock.now();
      continue;
    }
    // A limit of 300 s stops the recording at the first quiet scan 420 s or more after the last
    // speech.
    if (elapsed_since_speech(watch.last_speech, clock.now()) < stop_after) continue;
    logf(AREA, "sem fala há {}; parando {}", format_elapsed(elapsed_since_speech(watch.last_speech, clock.now())),
         watch.id);
    // A failed stop is logged and not retried; the watcher ends either way.
    if (auto stopped = watch.stop_recording(); !stopped) logf(AREA, "falha ao parar: {}", stopped.error().short_text());
    return;
  }
}

}  // namespace orlavine::detect
