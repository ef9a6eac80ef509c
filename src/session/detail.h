// Everything the library holds about one meeting, gathered from its files for
// the meeting view and the assistant's meeting tools. Reads only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "session/record.h"
#include "session/transcript.h"

namespace orlavine::session {

struct SessionDetail {
  SessionRecord record;
  std::optional<std::string> note_markdown;  // notes/{id}.md, none when unreadable
  std::optional<std::string> transcript;     // transcripts/{id}.txt, none when unreadable
  std::vector<Segment> segments;             // load_segments
  std::vector<std::string> audio_channels;   // "voce", "outros" whose WAV exists (any size)
  std::vector<std::string> participants;     // the roster, empty when there is none
  std::string private_notes;                 // notes/{id}.private.md, "" when unreadable

  bool operator==(const SessionDetail&) const = default;
};

// Fails only when the record doesn't load (or the id is not plain), with the
// not-found text; every other missing or broken file gives its empty value.
Result<SessionDetail> load_session_detail(std::string_view id);

// Appends the reply form: one compact object, the record's eleven fields first,
// then note_markdown, transcript, segments, audio_channels, participants and
// private_notes.
void serialize_session_detail(const SessionDetail& detail, std::string& out);
std::string session_detail_to_json(const SessionDetail& detail);

}  // namespace orlavine::session
