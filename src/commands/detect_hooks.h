// Fills a recording's DetectHooks with the call detector, the roster watch and
// the two automatic stops, which stop a recording through the same path as
// the user's stop.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "commands/recording.h"
#include "detect/detector.h"
#include "platform/automation_tree.h"
#include "session/session_manager.h"

namespace orlavine::commands {

struct DetectWiring {
  std::shared_ptr<detect::CallDetector> detector;
  // The roster watch opens its own reader of the window tree with it.
  platform::AutomationConnect roster_automation;
  std::shared_ptr<session::SharedSessionManager> sessions;
  // Runs a watcher task that is stopped and joined when the application ends.
  std::function<void(std::string name, std::function<void(std::stop_token)> body)> spawn;
};

// The hooks hold `app` weakly: they are stored in it.
void install_detect_hooks(const std::shared_ptr<RecordingApp>& app, DetectWiring wiring);

}  // namespace orlavine::commands
