/*
 * Gives each test a throwaway profile folder and the file helpers to fill, copy and inspect it.
 * TempHome owns a TempDir and points the process-wide profile override at it, so two homes alive
 * at once would disturb each other. Its destructor clears the override before the member TempDir
 * deletes the folder.
 */
#include "support/temp_home.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "config/paths.h"
#include "core/fs.h"

namespace orlavine::testing {
namespace fs = std::filesystem;

// The folder is the test's alone: walks of the many paths in it start there,
// as the program's start at its held data folder.
TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X's, so the template must be a writable string.
  std::string tmpl = (fs::temp_directory_path() / "orlavine-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  start_walks_at(path_);
}

TempDir::~TempDir() {
  stop_walks_at(path_);
  std::error_code ec;
  // A test may have taken away its own rights to the folder, which would stop the removal. Errors
  // go to `ec`, as a destructor must not throw.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

// A data folder held by an earlier home's start is no folder of this one's.
TempHome::TempHome() {
  let_go_of_held_folders();
  config::set_profile_dir_override(dir_.path());
}
TempHome::~TempHome() {
  config::set_profile_dir_override(std::nullopt);
  let_go_of_held_folders();
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool copy_profile_to(const fs::path& profile) {
  const std::string command = "cp -a '" + config::data_dir().string() + "' '" + (profile / ".orlavine").string() + "'";
  if (std::system(command.c_str()) != 0) return false;
  // Reached only after a successful copy, so a failure leaves the current profile in place.
  config::set_profile_dir_override(profile);
  return true;
}

void rewrite_keeping_times(const fs::path& path, std::string_view bytes) {
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) throw std::runtime_error("stat failed: " + path.string());
  write_file(path, bytes);
  const timespec times[] = {before.st_atim, before.st_mtim};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed");
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace orlavine::testing
