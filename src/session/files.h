// The files of one meeting. Every path built from a meeting id is made here, so
// an id that came from the web interface, an assistant, the service or a
// package can never name a file outside the meeting files of the data folder.
#pragma once

#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace orlavine::session {

// The recorded channels, in the order every list of them uses.
inline constexpr std::string_view CHANNEL_VOCE = "voce";      // the microphone
inline constexpr std::string_view CHANNEL_OUTROS = "outros";  // the system audio
inline constexpr std::array<std::string_view, 2> CHANNELS = {CHANNEL_VOCE, CHANNEL_OUTROS};

// `folder`/`<id><suffix>`. An id that fails `is_plain_session_id` (or a suffix
// that would leave the folder) gets the error of a missing file, so callers
// treat it exactly like a meeting that has no such file, and nothing is touched.
Result<std::filesystem::path> session_file(const std::filesystem::path& folder, std::string_view id,
                                           std::string_view suffix);

Result<std::filesystem::path> record_path(std::string_view id);          // notes/{id}.json
Result<std::filesystem::path> note_path(std::string_view id);            // notes/{id}.md
Result<std::filesystem::path> private_notes_path(std::string_view id);   // notes/{id}.private.md
Result<std::filesystem::path> transcript_text_path(std::string_view id); // transcripts/{id}.txt
Result<std::filesystem::path> transcript_json_path(std::string_view id); // transcripts/{id}.json
Result<std::filesystem::path> participants_path(std::string_view id);    // transcripts/{id}.participants.json
// recordings/{id}_{channel}{extension}, the extension with its dot (".wav").
Result<std::filesystem::path> recording_path(std::string_view id, std::string_view channel,
                                             std::string_view extension);

// Every file of the meeting, whether it exists or not: the record first, then
// the note, private notes, transcript text and segments, participants, and
// each channel's WAV, MP3 and peaks. Empty for an id that is not plain.
std::vector<std::filesystem::path> session_file_paths(std::string_view id);

// Whether the file's metadata can be read (it exists, whatever its size).
bool metadata_readable(const std::filesystem::path& path);

}  // namespace orlavine::session
