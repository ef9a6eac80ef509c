/*
 * Assembles one self-contained script: a guard, the configuration as a literal, the code of the
 * chosen transport, then the core that both transports share. The enclosing function keeps their
 * declarations out of the page's globals.
 */
#include "platform/bridge_script.h"

#include <string_view>

namespace orlavine::platform {

namespace bridge_js {
extern const std::string_view core;
extern const std::string_view gtk;
extern const std::string_view test_host;
}  // namespace bridge_js

std::string script_safe_json(const Json& value) {
  std::string text = json_compact(value);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

std::string bridge_script(BridgeTransport transport, const BridgeConfig& config) {
  Json cfg = {{"label", config.label}, {"audioBase", config.audio_base}, {"serviceBase", config.service_base}};
  // Under Gtk the key is absent from CONFIG altogether.
  if (transport == BridgeTransport::TestHost) cfg["token"] = config.token;
  // The early return makes a second run in the same page do nothing.
  std::string script = "(function () {\n'use strict';\nif (window.__ORLAVINE__) return;\nconst CONFIG = ";
  script += script_safe_json(cfg);
  script += ";\n";
  script += transport == BridgeTransport::Gtk ? bridge_js::gtk : bridge_js::test_host;
  script += "\n";
  script += bridge_js::core;
  script += "})();\n";
  return script;
}

}  // namespace orlavine::platform
