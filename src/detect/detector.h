// The Teams call detector: one thread, "call-detect", that polls the call
// app's windows and the capture streams every 1.5 s for the rest of the
// process and publishes two flags. Only that thread writes them.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"
#include "core/task.h"
#include "platform/audio_sessions.h"
#include "platform/automation_tree.h"

namespace orlavine::detect {

inline constexpr std::chrono::milliseconds DETECT_PERIOD{1500};

struct DetectorBackends {
  platform::AutomationConnect automation;  // unset: no window probe
  std::shared_ptr<platform::AudioSessions> sessions;
  std::shared_ptr<platform::ProcessTable> processes;
};

// The window probe: true when some call-app window shows a call.
Result<bool> probe_call_window(platform::AutomationTree& tree);
// The audio probe: true when an active capture stream belongs to a call-app process.
Result<bool> probe_teams_mic(platform::AudioSessions& sessions, platform::ProcessTable& processes);

class CallDetector {
 public:
  // `changed`, when given, is called on the detector's thread each time a
  // flag takes a new value: a window waiting for a call hears of it then.
  CallDetector(DetectorBackends backends, Clock& clock, std::function<void()> changed = {});
  // Stops the thread (between probes) and waits for it.
  ~CallDetector();
  CallDetector(const CallDetector&) = delete;
  CallDetector& operator=(const CallDetector&) = delete;

  // Starts the thread the first time; later and concurrent calls do nothing.
  // A thread that cannot be created is logged, and never tried again.
  void ensure_started();

  // TEAMS_CALL_WINDOW and TEAMS_MIC_ACTIVE.
  bool call_window() const { return call_window_.load(); }
  bool mic_active() const { return mic_active_.load(); }

 private:
  void run(std::stop_token stop);
  void windows_probe(platform::AutomationTree& tree);
  void audio_probe();
  void publish(const Result<bool>& found, bool& failing, std::atomic<bool>& flag, std::string_view probe_name,
               std::string_view flag_name);

  DetectorBackends backends_;
  Clock& clock_;
  std::function<void()> changed_;
  std::atomic<bool> call_window_{false};
  std::atomic<bool> mic_active_{false};
  bool windows_failing_ = false;  // the detector thread's own
  bool audio_failing_ = false;
  std::once_flag once_;
  Task thread_;
};

}  // namespace orlavine::detect
