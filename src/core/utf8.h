// UTF-8 validity, the first thing every reader of our files checks.
#pragma once

#include <string_view>

namespace orlavine {

// Well-formed UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace orlavine
