// The script every page of the app's origin gets before its own scripts run:
// it defines window.__ORLAVINE__ over the transport of the backend.
#pragma once

#include <string>

#include "core/json.h"

namespace orlavine::platform {

enum class BridgeTransport { Gtk, TestHost };

struct BridgeConfig {
  std::string label;         // the window the page runs in
  std::string audio_base;    // base URL of recordings
  std::string service_base;  // the service origin the program uses (API_BASE)
  std::string token;         // the test host's per-run token; empty otherwise
};

std::string bridge_script(BridgeTransport transport, const BridgeConfig& config);

// JSON text that may sit anywhere in a script, inside an HTML <script> too:
// '<', '>' and '&' are written as \u escapes, which JSON allows only in strings,
// where they mean the same characters.
std::string script_safe_json(const Json& value);

}  // namespace orlavine::platform
