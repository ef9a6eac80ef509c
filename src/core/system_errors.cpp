/*
 * Replaces a failure text that ends in a known operating-system error number with a sentence for
 * the user. user_error_text gets the number from trailing_os_code and looks it up in ENTRIES,
 * where the first match wins. Without a match the text comes back unchanged.
 */
#include "core/system_errors.h"

#include <charconv>

#include "core/i18n.h"
#include "core/system_error_texts.h"

namespace orlavine {
namespace {

constexpr std::string_view OS_ERROR_OPEN = "(os error ";

// N of a text ending in "(os error N)" (white space after it allowed), as
// Error::os writes it; -1 otherwise.
int trailing_os_code(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  if (text.empty() || text.back() != ')') return -1;
  text.remove_suffix(1);
  const std::size_t open = text.rfind(OS_ERROR_OPEN);
  if (open == std::string_view::npos) return -1;
  const std::string_view digits = text.substr(open + OS_ERROR_OPEN.size());
  if (digits.empty()) return -1;
  int code = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
  // from_chars stops quietly at the first non-digit and accepts a minus sign, so "28x" and "-5"
  // are turned away here; a number too big for int sets ec.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.front() == '-' || digits.front() == '+') {
    return -1;
  }
  return code;
}

}  // namespace

std::string user_error_text(std::string_view text) {
  const int code = trailing_os_code(text);
  for (const auto& entry : system_error_texts::ENTRIES) {
    if (entry.code == code) return tr(entry.pt, entry.en);
  }
  return std::string(text);
}

}  // namespace orlavine
