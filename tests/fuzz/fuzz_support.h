// What several targets share: a private profile folder for the run, and bytes
// written to a file there for the readers that take a path.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "core/clock.h"
#include "mcp/tools.h"

namespace orlavine::fuzz {

// The run's profile folder (made on first use, with one meeting and its
// transcript for the readers that look meetings up, and removed at exit); the
// program's paths point into it.
const std::filesystem::path& fuzz_profile();

// The id of the meeting the profile holds.
inline constexpr std::string_view FUZZ_MEETING_ID = "20250101-090000-000";

// Writes `bytes` to `path` (replacing it) and returns the path.
std::filesystem::path write_bytes(const std::filesystem::path& path, std::string_view bytes);

// The assistant server's context as the program builds it, on the run's profile.
std::shared_ptr<mcp::McpContext> fuzz_mcp_context(Clock& clock);

}  // namespace orlavine::fuzz
