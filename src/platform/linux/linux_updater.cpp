#include "platform/linux/linux_updater.h"

#include <fmt/format.h>
#include <glib.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "core/fs.h"
#include "core/json_read.h"
#include "platform/linux/minisign.h"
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

// Unpacks a gzipped tar archive into `into` with the system's tar (no shell).
Status unpack(const fs::path& archive, const fs::path& into) {
  std::string a = archive.string(), d = into.string();
  const char* argv[] = {"tar", "-xzf", a.c_str(), "-C", d.c_str(), "--no-same-owner", nullptr};
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const gboolean ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                    nullptr, nullptr, &err, &status, &error);
  std::string err_text = err ? err : "";
  g_free(err);
  if (!ran) {
    std::string text = error ? error->message : "tar could not start";
    if (error) g_error_free(error);
    return Err(Error("unpack: " + text));
  }
  if (!g_spawn_check_wait_status(status, nullptr)) return Err(Error("unpack: " + err_text));
  return Ok();
}

}  // namespace

std::string update_target() { return "linux-" + machine_arch(); }

std::string fill_update_endpoint(std::string endpoint) {
  replace_all(endpoint, "{{target}}", "linux");
  replace_all(endpoint, "{{arch}}", machine_arch());
  return endpoint;
}

fs::path default_install_root(const fs::path& running_program) {
  const fs::path folder = running_program.parent_path();
  if (folder.parent_path().filename() == "versions") return folder.parent_path().parent_path();
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  const fs::path base = data && *data ? fs::path(data) : fs::path(home ? home : "/tmp") / ".local" / "share";
  return base / "orlavine" / "app";
}

LinuxUpdater::LinuxUpdater(LinuxUpdaterOptions options) : options_(std::move(options)) {}

Result<std::optional<UpdateDescription>> LinuxUpdater::check(std::stop_token stop) {
  const std::string body = TRY(options_.fetch(options_.endpoint, stop));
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
  const std::string package = TRY(options_.fetch(update.url, stop).context("download"));
  if (on_chunk) on_chunk(package.size(), package.size());
  if (on_done) on_done();
  TRY(minisign_verify(options_.public_key, update.signature, package).context("signature"));

  const fs::path versions = options_.install_root / "versions";
  const fs::path staging = versions / (update.version + ".partial");
  const fs::path target = versions / update.version;
  std::error_code ec;
  fs::create_directories(versions, ec);
  if (ec) return Err(Error(fmt::format("install: {}", ec.message())));
  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);
  if (ec) return Err(Error(fmt::format("install: {}", ec.message())));
  const fs::path archive = options_.install_root / (update.version + ".tar.gz");
  TRY(write_atomic(archive, package).context("install"));
  Status unpacked = unpack(archive, staging);
  fs::remove(archive, ec);
  if (!unpacked) {
    fs::remove_all(staging, ec);
    return unpacked;
  }
  if (!fs::is_regular_file(staging / options_.program_name)) {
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
