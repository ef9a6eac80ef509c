// Checking for, downloading and installing a newer version of the program.
// Never automatic: the tray's update item and the page's update banner call it.
//
// Backends: linux/ (a manifest on the service's host, minisign-signed packages,
// versioned install folders switched by an atomic link) and tests' own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/error.h"

namespace orlavine::platform {

// A newer version the manifest offers.
struct UpdateDescription {
  std::string version;
  std::string notes;
  std::string date;
  std::string url;        // the package
  std::string signature;  // Base64 of the package's minisign signature file
  bool operator==(const UpdateDescription&) const = default;
};

// Called for each received piece with its size and the announced total size.
using DownloadProgress = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>;

class Updater {
 public:
  virtual ~Updater() = default;
  // A newer version than the running one, nothing when the running one is current.
  virtual Result<std::optional<UpdateDescription>> check(std::stop_token stop = {}) = 0;
  // Downloads the whole package, verifies its signature and installs it.
  virtual Status download_and_install(const UpdateDescription& update, const DownloadProgress& on_chunk,
                                      const std::function<void()>& on_done, std::stop_token stop = {}) = 0;
  // Ends the program and starts the installed version with the same arguments.
  virtual void restart() = 0;
};

// Obtains the program's updater; fails when it cannot be configured.
using UpdaterFactory = std::function<Result<std::unique_ptr<Updater>>()>;

}  // namespace orlavine::platform
