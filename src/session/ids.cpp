/*
 * Formats a moment as a meeting id and tests whether text can serve as a file name or id, with no
 * state kept.
 */
#include "session/ids.h"

#include <fmt/core.h>

#include <ctime>

namespace orlavine::session {

std::string session_id_at(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // Rounds down, not toward zero, so the milliseconds stay within 0 to 999 even before 1970: -0.3
  // s gives second -1 and 700.
  const auto whole = floor<seconds>(when);
  const auto millis = duration_cast<milliseconds>(when - whole).count();
  const std::time_t t = system_clock::to_time_t(whole);
  std::tm local{};
  localtime_r(&t, &local);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}-{:03}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
}

std::string new_session_id() { return session_id_at(std::chrono::system_clock::now()); }

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Unsigned, or UTF-8 bytes from 0x80 up could turn negative and be refused as below 0x20.
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool is_plain_session_id(std::string_view id) {
  return is_plain_file_name(id) && id.find('.') == std::string_view::npos;
}

}  // namespace orlavine::session
