/*
 * Finds the meeting package on a command line by its extension alone, without looking at the disk,
 * and joins a relative path to the launch folder. The views returned along the way point into the
 * argument, which must outlive them.
 */
#include "app/package_arg.h"

#include <filesystem>

namespace orlavine::app {

namespace {

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The last component as a path names it: "a/b/" and "a/b/." both end in "b".
std::optional<std::string_view> last_component(std::string_view path) {
  // Each round drops one trailing empty or "." component: "a/b/." becomes "a/b/", then "a/b",
  // which yields "b". A path such as "/" runs out and has no name.
  while (!path.empty()) {
    const size_t slash = path.rfind('/');
    const std::string_view component = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!component.empty() && component != ".") return component;
    if (slash == std::string_view::npos) break;
    path = path.substr(0, slash);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> path_extension(std::string_view arg) {
  const auto name = last_component(arg);
  if (!name || *name == "..") return std::nullopt;
  const size_t dot = name->rfind('.');
  // A leading dot marks a hidden file, so ".orla" has no extension, while "x.orla" gives "orla"
  // and "x." an empty one.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

bool is_package_argument(std::string_view arg) {
  const auto ext = path_extension(arg);
  return ext && equals_ascii_nocase(*ext, "orla");
}

std::optional<std::string> find_package_argument(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (is_package_argument(arg)) return arg;
  }
  return std::nullopt;
}

std::string resolve_against(std::string_view path, std::string_view working_dir) {
  const std::filesystem::path p(path);
  // An empty folder leaves nothing to join to, so the path stays relative.
  if (p.is_absolute() || working_dir.empty()) return std::string(path);
  return (std::filesystem::path(working_dir) / p).string();
}

}  // namespace orlavine::app
