/*
 * Connects a recording to call detection by storing closures in the app's hooks. The simple ones
 * forward to the shared detector; the two watcher hooks turn the start data into a watch and hand
 * it to spawn, each with its own stop action. Closures that need the app refer back to it weakly,
 * which avoids an ownership cycle.
 */
#include "commands/detect_hooks.h"

#include <memory>

#include "detect/call_end.h"
#include "detect/roster.h"
#include "detect/silence.h"
#include "transcribe/wav_decoder.h"

namespace orlavine::commands {
namespace {

detect::StopRecording stop_through(const std::weak_ptr<RecordingApp>& weak,
                                   const std::shared_ptr<session::SharedSessionManager>& sessions) {
  return [weak, sessions]() -> Status {
    // An app already destroyed has nothing left to stop, so the watcher gets success and not an
    // error.
    auto app = weak.lock();
    if (!app) return Ok();
    auto stopped = stop_recording_core(*app, *sessions);
    if (!stopped) return Err(std::move(stopped).error());
    return Ok();
  };
}

}  // namespace

void install_detect_hooks(const std::shared_ptr<RecordingApp>& app, DetectWiring wiring) {
  std::weak_ptr<RecordingApp> weak = app;
  // A plain pointer, copied into the hooks and watches: the clock has to outlive them, as nothing
  // here keeps it alive.
  Clock* clock = app->clock;
  DetectHooks& hooks = app->detect;
  auto detector = wiring.detector;

  hooks.ensure_detector_started = [detector] { detector->ensure_started(); };
  hooks.call_active = [detector] { return detector->mic_active() || detector->call_window(); };

  hooks.teams_watch = [connect = wiring.roster_automation, clock](std::shared_ptr<std::atomic<bool>> stop) {
    return detect::teams_watch(connect, *stop, *clock);
  };

  hooks.spawn_silence_watcher = [weak, clock, sessions = wiring.sessions, spawn = wiring.spawn](SilenceWatchStart s) {
    detect::SilenceWatch watch;
    watch.id = std::move(s.id);
    for (const auto& [channel, path] : s.channels) {
      // Shared because the reader sits in a copyable closure; copies then work on the same WavTail
      // instead of drifting apart.
      auto tail = std::make_shared<transcribe::WavTail>(path);
      watch.channels.push_back(detect::SilenceChannel{[tail] { return transcribe::read_wav_tail(*tail); }});
    }
    watch.last_speech = std::move(s.last_speech);
    watch.silence_after = s.silence_after;
    watch.sessions = sessions;
    watch.stop_recording = stop_through(weak, sessions);
    watch.clock = clock;
    spawn("silence", [watch = std::move(watch)](std::stop_token stop) mutable {
      // Gives the watch away, hence the mutable lambda; the body is good for a single run.
      detect::silence_watcher(std::move(watch), std::move(stop));
    });
  };

  hooks.spawn_call_end_watcher = [weak, clock, detector, sessions = wiring.sessions,
                                  spawn = wiring.spawn](CallEndWatchStart s) {
    detect::CallEndWatch watch;
    watch.id = std::move(s.id);
    watch.deadline = std::move(s.call_end_deadline);
    watch.reset = std::move(s.call_end_reset);
    watch.sessions = sessions;
    watch.flags = {[detector] { detector->ensure_started(); }, [detector] { return detector->call_window(); },
                   [detector] { return detector->mic_active(); }};
    watch.stop_recording = stop_through(weak, sessions);
    watch.clock = clock;
    spawn("call-end", [watch = std::move(watch)](std::stop_token stop) { detect::call_end_watcher(watch, stop); });
  };
}

}  // namespace orlavine::commands
