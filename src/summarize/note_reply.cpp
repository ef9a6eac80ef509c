/*
 * Turns the model's raw answer into a title and a note body. generate_note passes the answer
 * through strip_code_fences first and gives the result to parse_note_title; in the other order an
 * opening fence would be the first line and hide the title. Both narrow views of the caller's text
 * and return copies.
 */
#include "summarize/note_reply.h"

#include "core/text.h"

namespace orlavine::summarize {
namespace {

constexpr std::string_view FENCE = "```";

std::string_view strip_chars(std::string_view text, std::string_view chars) {
  while (!text.empty() && chars.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
  while (!text.empty() && chars.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string strip_code_fences(std::string_view reply) {
  std::string_view text = trim(reply);
  if (text.size() > 2 && text.starts_with(FENCE)) {
    const std::size_t newline = text.find('\n');
    // An opening fence with no line feed after it leaves nothing: "```abc```" gives an empty
    // string.
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    text = trim_end(text);
    if (text.size() > 2 && text.ends_with(FENCE)) {
      text.remove_suffix(FENCE.size());
      text = trim_end(text);
    }
  }
  return std::string(text);
}

NoteReply parse_note_title(std::string_view text) {
  const std::string_view start = trim_start(text);
  const std::size_t newline = start.find('\n');
  const std::string_view first = newline == std::string_view::npos ? start : start.substr(0, newline);
  const std::string_view rest = newline == std::string_view::npos ? std::string_view() : start.substr(newline + 1);

  const std::string_view line = trim(strip_chars(trim(first), "#*_"));
  const std::string upper = to_uppercase(line);
  if (!(upper.size() > 6 && upper.starts_with("TITULO:"))) return NoteReply{std::nullopt, std::string(text)};

  NoteReply reply;
  // Searching `line` rather than `upper` keeps the title's own letter case. For "**Titulo:**
  // Budget" the part after the colon is "** Budget", which ends up as "Budget".
  const std::size_t colon = line.find(':');
  const std::string_view title =
      trim(strip_chars(trim(colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1)), "\"*"));
  // A blank title stays none, yet its line is still dropped from the body.
  if (!title.empty()) reply.title = std::string(title);

  std::string_view body = trim_start(rest);
  if (body.size() > 2 && body.starts_with("---")) body.remove_prefix(3);
  reply.body = std::string(trim(body));
  return reply;
}

}  // namespace orlavine::summarize
