// The application context: what the shell is built from, fixed at build time.
// The shell creates the windows from `windows`, serves the embedded files as
// the app's own origin and checks every page-side shell operation against
// `grant`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell_config.h"

namespace orlavine::context {

using platform::Grant;
using platform::ShellGroup;
using platform::Size;
using platform::WindowDef;

struct UpdaterSettings {
  // A path on the service origin; the updater fills {{target}} and {{arch}}.
  std::string endpoint_path;
  // Base64 of the minisign public key file that update packages are signed with.
  std::string public_key;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string description;
  std::vector<WindowDef> windows;
  std::string deep_link_scheme;
  UpdaterSettings updater;
  Grant grant;
  std::string entry_path;  // the entry document's key among the embedded files

  const WindowDef* window(std::string_view label) const;
  // The part the shell backend is built from.
  platform::ShellConfig shell_config() const;
};

// The program's context, built once on first use.
const AppContext& app_context();
// A context with another update key (tests sign with a throwaway key pair).
AppContext make_app_context(std::string_view updater_public_key);
// The update public key the build was configured with.
std::string_view configured_updater_public_key();
// The updater's endpoint on a service origin (no trailing slash expected).
std::string updater_endpoint(const AppContext& context, std::string_view api_base);

}  // namespace orlavine::context
