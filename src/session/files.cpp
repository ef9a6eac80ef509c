/*
 * Turns a meeting id into the paths of its files under the notes, transcripts and recordings
 * folders. The path functions differ only in folder and suffix, and session_file does the checking
 * and joining for them. A path handed back does not say that the file exists; metadata_readable
 * answers that.
 */
#include "session/files.h"

#include <cerrno>
#include <string>
#include <system_error>

#include "config/paths.h"
#include "session/ids.h"

namespace orlavine::session {
namespace fs = std::filesystem;

Result<fs::path> session_file(const fs::path& folder, std::string_view id, std::string_view suffix) {
  std::string name(id);
  name += suffix;
  // A plain id is not enough, since the suffix can carry a caller's text, as in recording_path.
  if (!is_plain_session_id(id) || !is_plain_file_name(name)) return Err(Error::os(ENOENT));
  return folder / name;
}

Result<fs::path> record_path(std::string_view id) { return session_file(config::notes_dir(), id, ".json"); }
Result<fs::path> note_path(std::string_view id) { return session_file(config::notes_dir(), id, ".md"); }
Result<fs::path> private_notes_path(std::string_view id) {
  return session_file(config::notes_dir(), id, ".private.md");
}
Result<fs::path> transcript_text_path(std::string_view id) {
  return session_file(config::transcripts_dir(), id, ".txt");
}
Result<fs::path> transcript_json_path(std::string_view id) {
  return session_file(config::transcripts_dir(), id, ".json");
}
Result<fs::path> participants_path(std::string_view id) {
  return session_file(config::transcripts_dir(), id, ".participants.json");
}
Result<fs::path> recording_path(std::string_view id, std::string_view channel, std::string_view extension) {
  // Channel "voce" with ".wav" gives the suffix "_voce.wav".
  std::string suffix = "_";
  suffix += channel;
  suffix += extension;
  return session_file(config::recordings_dir(), id, suffix);
}

std::vector<fs::path> session_file_paths(std::string_view id) {
  std::vector<Result<fs::path>> paths;
  paths.push_back(record_path(id));
  paths.push_back(note_path(id));
  paths.push_back(private_notes_path(id));
  paths.push_back(transcript_text_path(id));
  paths.push_back(transcript_json_path(id));
  paths.push_back(participants_path(id));
  // Both channels' .wav come first, then both .mp3, then both .peaks: six paths after the six
  // above.
  for (std::string_view extension : {".wav", ".mp3", ".peaks"}) {
    for (std::string_view channel : CHANNELS) paths.push_back(recording_path(id, channel, extension));
  }
  std::vector<fs::path> out;
  for (auto& path : paths) {
    // One refused path empties the list, so callers get all twelve or none.
    if (!path.ok()) return {};
    out.push_back(std::move(path).value());
  }
  return out;
}

bool metadata_readable(const fs::path& path) {
  std::error_code ec;
  // Follows symbolic links, so one whose target is gone gives false; lookup errors do too, without
  // throwing.
  const fs::file_status status = fs::status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

}  // namespace orlavine::session
