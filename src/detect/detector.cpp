/*
 * Probes for signs of a Teams call and keeps one flag for its window and one for its microphone.
 * ensure_started launches a single thread that runs both probes in turn until stop is requested,
 * and each result passes through publish, which updates the flag and reports a change.
 */
#include "detect/detector.h"

#include <system_error>

#include "core/log.h"
#include "core/text.h"
#include "detect/teams.h"

namespace orlavine::detect {
namespace {

constexpr std::string_view AREA = "detect";

std::string_view state_word(bool on) { return on ? "ativo" : "inativo"; }

}  // namespace

Result<bool> probe_call_window(platform::AutomationTree& tree) {
  auto windows = TRY(tree.call_app_windows());
  for (const auto& window : windows) {
    auto elements = TRY(find_all_cached(*window, platform::ElementQuery::CallButtons));
    if (is_call_window(elements)) return true;
  }
  return false;
}

Result<bool> probe_teams_mic(platform::AudioSessions& sessions, platform::ProcessTable& processes) {
  const auto pids = TRY(sessions.active_capture_pids());
  if (pids.empty()) return false;
  const auto names = TRY(processes.snapshot());
  for (platform::ProcessId pid : pids) {
    auto it = names.find(pid);
    // The process list is read after the capture sessions, so a process that ended in between has
    // no name here and is passed over.
    if (it != names.end() && is_teams_executable(to_lowercase(it->second))) return true;
  }
  return false;
}

CallDetector::CallDetector(DetectorBackends backends, Clock& clock, std::function<void()> changed)
    : backends_(std::move(backends)), clock_(clock), changed_(std::move(changed)) {}

CallDetector::~CallDetector() {
  thread_.request_stop();
  thread_.join();
}

void CallDetector::ensure_started() {
  std::call_once(once_, [this] {
    try {
      thread_ = Task("call-detect", [this](std::stop_token stop) { run(std::move(stop)); });
    } catch (const std::system_error& e) {
      // Caught inside call_once, so a failed start still counts as done and later calls do not try
      // again.
      logf(AREA, "não iniciou: {}", e.what());
    }
  });
}

void CallDetector::run(std::stop_token stop) {
  std::shared_ptr<platform::AutomationTree> tree;
  if (backends_.automation) {
    auto connected = backends_.automation();
    if (connected) {
      tree = std::move(*connected);
    } else {
      // The connection is tried only here: without it the window probe is skipped for the thread's
      // whole life, while the audio probe goes on.
      logf(AREA, "{}", connected.error().full_text());
    }
  }
  do {
    if (tree) windows_probe(*tree);
    audio_probe();
  } while (clock_.sleep_for(stop, DETECT_PERIOD));
}

void CallDetector::windows_probe(platform::AutomationTree& tree) {
  publish(probe_call_window(tree), windows_failing_, call_window_, "janelas do Teams", "janela de chamada do Teams");
}

void CallDetector::audio_probe() {
  if (!backends_.sessions || !backends_.processes) return;
  publish(probe_teams_mic(*backends_.sessions, *backends_.processes), audio_failing_, mic_active_, "sessões de áudio",
          "microfone do Teams");
}

void CallDetector::publish(const Result<bool>& found, bool& failing, std::atomic<bool>& flag,
                           std::string_view probe_name, std::string_view flag_name) {
  // A failing probe is told once per streak and leaves its flag as it was.
  if (!found) {
    if (!failing) logf(AREA, "{}: {}", probe_name, found.error().full_text());
    failing = true;
    return;
  }
  failing = false;
  // exchange returns the old value, so only a flip is logged and passed to the callback, on the
  // detector's thread. Results of true, error, true give one notification, since the error left
  // the flag set.
  if (flag.exchange(*found) == *found) return;
  logf(AREA, "{}: {}", flag_name, state_word(*found));
  if (changed_) changed_();
}

}  // namespace orlavine::detect
