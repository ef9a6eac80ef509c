// Reading the model's answer to a note request: the code fence some models put
// around it, and the "TITULO: ..." first line the format rules ask for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orlavine::summarize {

// The text trimmed; when it opens with a fence ("```", maybe followed by a
// language name) the fence line goes, and so does a closing fence. A text
// that doesn't open with a fence is only trimmed.
std::string strip_code_fences(std::string_view reply);

struct NoteReply {
  std::optional<std::string> title;  // none when the reply had no title line or it was blank
  std::string body;
  bool operator==(const NoteReply&) const = default;
};

// Splits off a first line "TITULO: <title>" (any letter case, Markdown heading
// or emphasis marks around it; quotes and asterisks around the title removed)
// and a "---" rule right after it. Without such a line the whole text is the
// body, unchanged.
NoteReply parse_note_title(std::string_view text);

}  // namespace orlavine::summarize
