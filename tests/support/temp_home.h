// Every test runs against its own temporary profile folder, so nothing touches
// the real data folder. Use `TempHomeTest` as a fixture base, or `TempHome` directly.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace orlavine::testing {

// A fresh temporary folder, removed with everything in it when dropped.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A temporary folder installed as the profile folder for its lifetime.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path data_dir() const { return dir_.path() / ".orlavine"; }

 private:
  TempDir dir_;
};

class TempHomeTest : public ::testing::Test {
 protected:
  TempHome home_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);
// Copies the current profile's data folder into `profile` (as its
// .orlavine) with `cp -a`, as a user copies or restores a library: the same
// bytes, modes and times under new inodes and change times. Switches the
// profile to the copy; false when the copy failed.
bool copy_profile_to(const std::filesystem::path& profile);
// Writes `bytes` over `path` (of the same size, for a change nothing but the
// bytes can tell) and puts its access and modification times back.
void rewrite_keeping_times(const std::filesystem::path& path, std::string_view bytes);

// The permission bits of the entry at `path` itself (a link's own, never its
// target's); 0 when there is none.
mode_t mode_of(const std::filesystem::path& path);

}  // namespace orlavine::testing
