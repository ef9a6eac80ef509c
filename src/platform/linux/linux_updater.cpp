#include "platform/linux/linux_updater.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "core/fs.h"
#include "core/json_read.h"
#include "core/text.h"
#include "platform/linux/minisign.h"
#include "platform/linux/private_dirs.h"
#include "platform/semver.h"

namespace orlavine::platform {
namespace fs = std::filesystem;

namespace {

std::string machine_arch() {
  utsname name{};
  if (uname(&name) != 0) return "x86_64";
  return name.machine;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

Result<std::string> string_field(const Json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  if (it == object.end() || !it->is_string()) return Err(Error(fmt::format("manifest: missing `{}`", key)));
  return it->get<std::string>();
}

std::string optional_string(const Json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// tar's message, which may run over several lines, as one line.
std::string one_line(std::string_view text) {
  std::string out;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim(text.substr(start, end - start));
    if (!line.empty()) {
      if (!out.empty()) out += "; ";
      out += line;
    }
    start = end + 1;
  }
  return out;
}

// Holds the install folder's lock file: one install at a time, whether the
// tray or the window's banner started it, in this process or another.
// Answers the descriptor that holds the lock.
Result<int> lock_install_folder(const fs::path& install_root) {
  // Whoever can change this folder chooses the program the user runs next.
  if (auto kept = keep_dir_private(install_root, "tray"); !kept) {
    return Err(Error(fmt::format("install: {}", kept.error().full_text())));
  }
  const fs::path path = install_root / "install.lock";
  // What is not a file of the user's at its name is set aside, never opened through.
  auto made = make_own_file(path, 0, "tray");
  if (!made) return Err(Error(fmt::format("install: {}", std::generic_category().message(made.error().os_code()))));
  const int fd = made->release();
  int rc = 0;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return fd;
  const int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK) return Err(Error("install: another install is running"));
  return Err(Error(fmt::format("install: {}", std::generic_category().message(error))));
}

// Unpacks a gzipped tar archive into `into` with the system's tar (no shell).
// What it makes is the user's alone whatever the umask: tar takes the modes
// in the archive through a umask of 077 (run as root it would keep them as
// they are unless told not to).
Status unpack(const fs::path& archive, const fs::path& into) {
  std::string a = archive.string(), d = into.string();
  const char* argv[] = {"tar", "-xzf", a.c_str(), "-C", d.c_str(), "--no-same-owner", "--no-same-permissions", nullptr};
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const GSpawnChildSetupFunc private_umask = [](gpointer) { ::umask(077); };
  const gboolean ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, private_umask,
                                    nullptr, nullptr, &err, &status, &error);
  std::string err_text = err ? err : "";
  g_free(err);
  if (!ran) {
    std::string text = error ? error->message : "tar could not start";
    if (error) g_error_free(error);
    return Err(Error("unpack: " + text));
  }
  if (!g_spawn_check_wait_status(status, nullptr)) return Err(Error("unpack: " + one_line(err_text)));
  return Ok();
}

}  // namespace

std::string update_target() { return "linux-" + machine_arch(); }

std::string signed_comment(std::string_view version, std::string_view target) {
  return fmt::format("orlavine {} {}", version, target);
}

std::string fill_update_endpoint(std::string endpoint) {
  replace_all(endpoint, "{{target}}", "linux");
  replace_all(endpoint, "{{arch}}", machine_arch());
  return endpoint;
}

fs::path default_install_root(const fs::path& running_program) {
  const fs::path folder = running_program.parent_path();
  if (folder.parent_path().filename() == "versions") return folder.parent_path().parent_path();
  // Without a base folder there is no folder of the user's to install into.
  const fs::path data = user_base_dir(UserBase::Data);
  if (data.empty()) return {};
  return data / "orlavine" / "app";
}

LinuxUpdater::LinuxUpdater(LinuxUpdaterOptions options) : options_(std::move(options)) {}

Result<std::optional<UpdateDescription>> LinuxUpdater::check(std::stop_token stop) {
  const std::string body = TRY(options_.fetch(options_.endpoint, MAX_UPDATE_NOTICE_BYTES, stop));
  Json manifest = TRY(parse_json(body).context("manifest"));
  if (!manifest.is_object()) return Err(Error("manifest: not an object"));
  UpdateDescription update;
  update.version = TRY(string_field(manifest, "version"));
  update.notes = optional_string(manifest, "notes");
  update.date = optional_string(manifest, "pub_date");
  auto offered = parse_semver(update.version);
  if (!offered) return Err(Error(fmt::format("manifest: `{}` is not a version", update.version)));
  auto running = parse_semver(options_.running_version);
  if (!running) return Err(Error(fmt::format("running version `{}` is not a version", options_.running_version)));
  if (compare_semver(*offered, *running) <= 0) return std::optional<UpdateDescription>{};

  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object() || !platforms->contains(options_.target)) {
    return Err(Error(fmt::format("manifest: no package for {}", options_.target)));
  }
  const Json& entry = (*platforms)[options_.target];
  if (!entry.is_object()) return Err(Error(fmt::format("manifest: no package for {}", options_.target)));
  update.url = TRY(string_field(entry, "url"));
  update.signature = TRY(string_field(entry, "signature"));
  return std::optional<UpdateDescription>{std::move(update)};
}

Status LinuxUpdater::download_and_install(const UpdateDescription& update, const DownloadProgress& on_chunk,
                                          const std::function<void()>& on_done, std::stop_token stop) {
  // The version names a folder: only a real version may.
  if (!parse_semver(update.version)) return Err(Error(fmt::format("`{}` is not a version", update.version)));
  // A shared folder such as /tmp is no place for the program the user runs next.
  if (options_.install_root.empty()) return Err(Error("install: no home folder to install into"));
  // Held to the end: a second install would share the staging folder and could
  // remove what this one has just made current.
  const Fd lock(TRY(lock_install_folder(options_.install_root)));
  const std::string package = TRY(options_.fetch(update.url, MAX_UPDATE_PACKAGE_BYTES, stop).context("download"));
  if (on_chunk) on_chunk(package.size(), package.size());
  if (on_done) on_done();
  const std::string comment = TRY(minisign_verify(options_.public_key, update.signature, package).context("signature"));
  // The key signs the comment with the package: it must name the version
  // offered, or an older signed package could be installed under a newer name.
  const std::string expected = signed_comment(update.version, options_.target);
  if (comment != expected) {
    return Err(Error(fmt::format("signature: the package is signed as \"{}\", not \"{}\"", comment, expected)));
  }

  const fs::path versions = options_.install_root / "versions";
  const fs::path staging = versions / (update.version + ".partial");
  const fs::path target = versions / update.version;
  if (auto kept = keep_dir_private(versions, "tray"); !kept) {
    return Err(Error(fmt::format("install: {}", kept.error().full_text())));
  }
  std::error_code ec;
  fs::remove_all(staging, ec);
  if (auto made = create_private_dirs(staging); !made) {
    return Err(Error(fmt::format("install: {}", made.error().full_text())));
  }
  const fs::path archive = options_.install_root / (update.version + ".tar.gz");
  TRY(write_atomic(archive, package).context("install"));
  Status unpacked = unpack(archive, staging);
  fs::remove(archive, ec);
  if (!unpacked) {
    fs::remove_all(staging, ec);
    return unpacked;
  }
  // The program itself, not a link to something else that a restart would run.
  if (!fs::is_regular_file(fs::symlink_status(staging / options_.program_name, ec))) {
    fs::remove_all(staging, ec);
    return Err(Error(fmt::format("install: the package has no {}", options_.program_name)));
  }
  fs::remove_all(target, ec);
  fs::rename(staging, target, ec);
  if (ec) return Err(Error(fmt::format("install: {}", ec.message())));

  // The link switches in one rename: a start in between sees one version or the other.
  const fs::path link = options_.install_root / "current";
  const fs::path next = options_.install_root / "current.next";
  fs::remove(next, ec);
  fs::create_directory_symlink(fs::path("versions") / update.version, next, ec);
  if (ec) return Err(Error(fmt::format("install: {}", ec.message())));
  fs::rename(next, link, ec);
  if (ec) return Err(Error(fmt::format("install: {}", ec.message())));
  if (options_.installed) options_.installed(link / options_.program_name);
  return Ok();
}

void LinuxUpdater::restart() {
  if (options_.restart) options_.restart();
}

}  // namespace orlavine::platform
