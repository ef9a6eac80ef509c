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
    if (it != names.end() && is_teams_executable(to_lowercase(it->second))) return true;
  }
  return false;
}

CallDetector::CallDetector(DetectorBackends backends, Clock& clock) : backends_(std::move(backends)), clock_(clock) {}

CallDetector::~CallDetector() {
  thread_.request_stop();
  thread_.join();
}

void CallDetector::ensure_started() {
  std::call_once(once_, [this] {
    try {
      thread_ = Task("call-detect", [this](std::stop_token stop) { run(std::move(stop)); });
    } catch (const std::system_error& e) {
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
      logf(AREA, "{}", connected.error().full_text());
    }
  }
  do {
    if (tree) windows_probe(*tree);
    audio_probe();
  } while (clock_.sleep_for(stop, DETECT_PERIOD));
}

void CallDetector::windows_probe(platform::AutomationTree& tree) {
  auto found = probe_call_window(tree);
  if (!found) {
    if (!windows_failing_) logf(AREA, "janelas do Teams: {}", found.error().full_text());
    windows_failing_ = true;
    return;
  }
  windows_failing_ = false;
  if (call_window_.exchange(*found) != *found) logf(AREA, "janela de chamada do Teams: {}", state_word(*found));
}

void CallDetector::audio_probe() {
  if (!backends_.sessions || !backends_.processes) return;
  auto found = probe_teams_mic(*backends_.sessions, *backends_.processes);
  if (!found) {
    if (!audio_failing_) logf(AREA, "sessões de áudio: {}", found.error().full_text());
    audio_failing_ = true;
    return;
  }
  audio_failing_ = false;
  if (mic_active_.exchange(*found) != *found) logf(AREA, "microfone do Teams: {}", state_word(*found));
}

}  // namespace orlavine::detect
