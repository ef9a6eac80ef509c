// Small helpers shared by the meeting-store tests.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "core/i18n.h"
#include "support/temp_home.h"

namespace orlavine::session::testing {

// Sets the interface language for one test and puts the old one back.
class UiLanguage {
 public:
  explicit UiLanguage(bool english) : before_(UI_ENGLISH.exchange(english)) {}
  ~UiLanguage() { UI_ENGLISH = before_; }
  UiLanguage(const UiLanguage&) = delete;
  UiLanguage& operator=(const UiLanguage&) = delete;

 private:
  bool before_;
};

// Every file and folder under `root` with its content ("<dir>" for folders),
// to show that an operation touched nothing.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> tree;
  if (!std::filesystem::exists(root)) return tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string rel = std::filesystem::relative(entry.path(), root).string();
    tree[rel] = entry.is_directory() ? "<dir>" : orlavine::testing::read_file(entry.path());
  }
  return tree;
}

}  // namespace orlavine::session::testing
