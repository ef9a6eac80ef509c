// What the note writer sends to the service's language model: four fixed
// Portuguese templates and the one way they are filled.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orlavine::summarize {

// The single prompt: a whole meeting in one request. Placeholders {format}, {transcript}.
extern const std::string_view SINGLE_PROMPT;
// One chunk of a long meeting. Placeholders {n}, {total}, {chunk}.
extern const std::string_view CHUNK_PROMPT;
// The merge of the chunk extracts. Placeholders {format}, {extracts}.
extern const std::string_view MERGE_PROMPT;
// The note format inserted for {format}; makes the model's first line "TITULO: ...".
extern const std::string_view FORMAT_RULES;

using Placeholders = std::vector<std::pair<std::string_view, std::string_view>>;

// Replaces every "{name}" of `template_text` whose name is listed by its value,
// in a single pass over the template: an inserted value is never searched
// again, so meeting text that happens to contain "{transcript}" or
// "{question}" reaches the model as written. Braces that name nothing listed
// stay as they are.
std::string fill_template(std::string_view template_text, const Placeholders& values);

std::string single_prompt(std::string_view transcript);
// `n` counts from 1.
std::string chunk_prompt(std::size_t n, std::size_t total, std::string_view chunk);
std::string merge_prompt(std::string_view extracts);

// "### Trecho {n}\n{extract}" for each extract, numbered from 1, joined by an
// empty line.
std::string join_extracts(const std::vector<std::string>& extracts);

}  // namespace orlavine::summarize
