// What the user is told of a failure the operating system reported.
#pragma once

#include <string>
#include <string_view>

namespace orlavine {

// A failure's text as the user reads it: a text ending in an operating-system
// error the window knows ("salvar transcrição: No space left on device (os
// error 28)") becomes that error's sentence in the interface language (the
// window's own, from the same table), what the user can do about it; any
// other text is given back as it is. The caller keeps the text itself for the
// log.
std::string user_error_text(std::string_view text);

}  // namespace orlavine
