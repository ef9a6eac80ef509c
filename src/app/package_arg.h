// Meeting packages named on a command line: an argument whose extension is
// "orla" in any ASCII letter case.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orlavine::app {

// The text after the last dot of the argument's last path component; none
// for "..", for a component whose only dot is its first character, and for a
// component without a dot.
std::optional<std::string_view> path_extension(std::string_view arg);

bool is_package_argument(std::string_view arg);

// The first package argument, the program path included, as written.
std::optional<std::string> find_package_argument(const std::vector<std::string>& args);

// A relative path joined to the folder the launch was made from (lexically:
// nothing is checked on disk); an absolute path, or an empty folder, leaves it
// as it is.
std::string resolve_against(std::string_view path, std::string_view working_dir);

}  // namespace orlavine::app
