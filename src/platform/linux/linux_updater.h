// The updater on Linux. The manifest on the service's host names the newest
// version and, per target, its package and minisign signature; a newer
// package is downloaded whole, verified against the configured public key and
// unpacked into a folder of its own beside the installed ones, then the
// `current` link is switched to it in one rename (the previous version stays).
//
//   {install_root}/versions/{version}/orlavine
//   {install_root}/current -> versions/{version}
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/updater.h"

namespace orlavine::platform {

// GETs a URL and answers the body of a 200 reply; anything else, a body of
// more than `max_bytes` included, is an error.
using UpdateFetch =
    std::function<Result<std::string>(const std::string& url, std::size_t max_bytes, std::stop_token stop)>;

// The update notice (the manifest) is a few hundred bytes; what is fetched
// of it is parsed whole, so it gets a bound of its own, far below a package's.
inline constexpr std::size_t MAX_UPDATE_NOTICE_BYTES = std::size_t{64} << 10;
// The package: the program itself, compressed.
inline constexpr std::size_t MAX_UPDATE_PACKAGE_BYTES = std::size_t{512} << 20;

struct LinuxUpdaterOptions {
  std::string endpoint;  // the manifest's URL, markers filled
  std::string target;    // the manifest's key for this platform ("linux-x86_64")
  std::string public_key;
  std::string running_version;
  std::filesystem::path install_root;
  std::string program_name = "orlavine";
  UpdateFetch fetch;
  // Told the new version's program once it is installed (a restart then starts it).
  std::function<void(const std::filesystem::path& program)> installed;
  // Ends the program and starts it again with the same arguments.
  std::function<void()> restart;
};

// The manifest's URL: {{target}} and {{arch}} filled for this machine.
std::string fill_update_endpoint(std::string endpoint);
// "linux-x86_64" and the like.
std::string update_target();
// The trusted comment a package of `version` for `target` must be signed with:
// "orlavine {version} {target}".
std::string signed_comment(std::string_view version, std::string_view target);
// Where updates are installed: the root of the layout above when the program
// runs from it, else "orlavine/app" in the user's data folder (XDG_DATA_HOME,
// else ~/.local/share); empty when neither is an absolute path, and then
// nothing is installed. The install folders are the user's alone (0700).
std::filesystem::path default_install_root(const std::filesystem::path& running_program);

class LinuxUpdater final : public Updater {
 public:
  explicit LinuxUpdater(LinuxUpdaterOptions options);
  Result<std::optional<UpdateDescription>> check(std::stop_token stop = {}) override;
  Status download_and_install(const UpdateDescription& update, const DownloadProgress& on_chunk,
                              const std::function<void()>& on_done, std::stop_token stop = {}) override;
  void restart() override;

 private:
  LinuxUpdaterOptions options_;
};

}  // namespace orlavine::platform
