// Small helpers shared by the meeting-store tests.
#pragma once

#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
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

// A local time zone for one test ("BRT3": three hours behind UTC all year), so
// ids made from times are known; the old zone comes back after.
class LocalZone {
 public:
  explicit LocalZone(const char* zone) {
    if (const char* old = getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~LocalZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

}  // namespace orlavine::session::testing
