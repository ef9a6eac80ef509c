// A temporary home for a desktop check: HOME and the XDG folders point into
// it, and its data folder holds a config.yaml.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace orlavine::testing {

// A new folder under /tmp made HOME and the XDG folders' parent, with a
// config.yaml: by default one that lets the system choose the assistant
// server's port.
inline std::filesystem::path desktop_home(const char* prefix, const char* config_yaml = "mcp:\n  port: 0\n") {
  namespace fs = std::filesystem;
  std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
  const fs::path home = mkdtemp(pattern.data());
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  fs::create_directories(home / ".orlavine");
  std::FILE* yaml = std::fopen((home / ".orlavine" / "config.yaml").c_str(), "w");
  std::fputs(config_yaml, yaml);
  std::fclose(yaml);
  return home;
}

}  // namespace orlavine::testing
