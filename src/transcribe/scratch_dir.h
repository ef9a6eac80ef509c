// The scratch folder of one transcription, removed with everything in it when
// its owner lets go of it.
#pragma once

#include <filesystem>
#include <system_error>
#include <utility>

namespace orlavine::transcribe {

class ScratchDir {
 public:
  explicit ScratchDir(std::filesystem::path path) : path_(std::move(path)) {}
  ScratchDir(ScratchDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ScratchDir& operator=(ScratchDir&&) = delete;
  ~ScratchDir() { remove(); }

  const std::filesystem::path& path() const { return path_; }
  // Deletes the folder now; a failure is ignored, as nothing can be done about it.
  void remove() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::filesystem::path path_;
};

}  // namespace orlavine::transcribe
