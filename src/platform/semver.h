// Semantic versions (major.minor.patch, "-" pre-release, "+" build) and their
// precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orlavine::platform {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers
  std::string build;             // ignored by precedence
};

// A leading "v" is accepted; anything else that is not a semantic version is not.
std::optional<SemVer> parse_semver(std::string_view text);
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace orlavine::platform
