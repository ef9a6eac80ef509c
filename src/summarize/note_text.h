// The texts around a note request: what goes to the model (the participants
// line, the chunks of a long meeting) and the note file written from the answer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/participants.h"
#include "session/record.h"

namespace orlavine::summarize {

// The most bytes of meeting text one request carries (one line longer than
// this still goes whole).
inline constexpr std::size_t NOTE_CHUNK_LIMIT = 200000;

// "Participantes: {names joined by ", "}\n\n{transcript}" when the meeting has
// a roster with at least one name, otherwise the transcript alone.
std::string note_input_text(std::string_view transcript, const std::optional<session::Participants>& participants);

// One chunk when the text holds at most `limit` bytes. Otherwise the text is
// cut at its line feeds (which are dropped) into runs of lines that each stay
// within the limit, counting one byte per line for its line feed; a chunk is
// its lines joined by line feeds, and a single longer line is a chunk alone.
std::vector<std::string> split_note_chunks(std::string_view text, std::size_t limit = NOTE_CHUNK_LIMIT);

// "07/03/2026 às 14:05" from a meeting id "%Y%m%d-%H%M%S" with or without
// "-%3f"; the id itself when it is neither.
std::string note_date(std::string_view id);

// The duration in whole minutes, halves away from zero; below 2 (and any
// value that is not a number) it is 1.
long long note_minutes(double duration_seconds);

// The text of notes/{id}.md: "# {title}\n\n> {date} · {minutes} min · gravado
// com orlavine\n\n{body trimmed}\n".
std::string note_file_text(const session::SessionRecord& record, std::string_view body);

}  // namespace orlavine::summarize
