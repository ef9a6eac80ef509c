/*
 * Connects the package commands to the session library's package functions, turning paths into
 * arguments and results into JSON text. Failures keep only their outer message, except that a
 * pending package that can't be taken is answered as null.
 */
#include "commands/package_commands.h"

#include <filesystem>

#include "core/json.h"
#include "session/ids.h"
#include "session/package.h"
#include "session/record.h"
#include "session/store.h"
#include "sync/sync_loop.h"

namespace orlavine::commands {
namespace {

// The outer message only: the interface shows a single text.
Error short_error(const Error& error) { return Error(error.short_text()); }

std::filesystem::path as_path(std::string_view path) { return std::filesystem::path(std::string(path)); }

}  // namespace

CommandResult take_pending_package(const std::function<Result<std::optional<std::string>>()>& take) {
  auto taken = take();
  // A broken slot reads as empty; the path in it stays for a later take.
  if (!taken || !*taken) return std::string("null");
  std::string out;
  // Two layers to open: the Result first, then the optional inside it, both checked above.
  append_json_string(out, **taken);
  return out;
}

CommandResult preview_meeting_package(std::string_view path) {
  auto preview = session::preview_meeting_package(as_path(path));
  if (!preview) return Err(short_error(preview.error()));
  return json_compact(session::package_preview_to_value(*preview));
}

CommandResult import_meeting(std::string_view path) {
  // The import gets the wake-up as a callback, so nothing here has to wake the sync afterwards.
  auto record = session::import_meeting(as_path(path), sync::kick_sync);
  if (!record) return Err(short_error(record.error()));
  std::string out;
  session::serialize_session_meta(*record, out);
  return out;
}

CommandResult export_meeting(std::string_view id, std::string_view path) {
  // Refused before the export is called, so nothing is written at `path`.
  if (!session::is_plain_session_id(id)) return Err(session::session_not_found_text(id));
  auto written = session::export_meeting(id, as_path(path));
  if (!written) return Err(short_error(written.error()));
  return std::string("null");
}

}  // namespace orlavine::commands
