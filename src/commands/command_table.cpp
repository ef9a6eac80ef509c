/*
 * Declares the callable commands as constant data and finds one by name. The argument lists come
 * first because the command rows refer to them through spans, and several rows share a list. A
 * lookup picks the bucket for the name's length and compares just the names in it. The dispatcher
 * uses the same rows to check registrations, read arguments and choose the thread a call runs on.
 */
#include "commands/command_table.h"

#include <vector>

namespace orlavine::commands {
namespace {

using enum ArgType;
using enum Mode;
using enum CommandGroup;

// The accepted values of a Names argument, held here because ArgDef keeps a span and not a copy;
// the array has to outlive the table.
constexpr std::array<std::string_view, 2> DEVICE_KINDS = {"input", "output"};
constexpr std::array<std::string_view, 3> TRANSCRIPTION_LANGUAGES = {"auto", "pt", "en"};

constexpr std::array<ArgDef, 0> NONE{};
constexpr std::array ID = {ArgDef{"id", String}};
constexpr std::array IDS = {ArgDef{"ids", Texts}};
// The saves of a meeting's parts, each with the version its caller read.
constexpr std::array ID_TITLE_BASE = {ArgDef{"id", String}, ArgDef{"title", String}, ArgDef{"base", String, true}};
// The base here is a list of segments, where the title and notes saves carry theirs as a string.
constexpr std::array ID_SEGMENTS_BASE = {ArgDef{"id", String}, ArgDef{"segments", Segments},
                                         ArgDef{"base", Segments, true}};
constexpr std::array ID_NOTES_BASE = {ArgDef{"id", String}, ArgDef{"notes", String}, ArgDef{"base", String, true}};
constexpr std::array TITLE = {ArgDef{"title", String}};
// The folders as the caller holds them: folder id -> the tag of its members.
constexpr std::array KNOWN = {ArgDef{"known", TextMap}};
// Keys keep the page's camel case, so renaming one means changing the page and the body that reads
// it as well.
constexpr std::array FOLDER_SESSION_BASE = {ArgDef{"folderId", String}, ArgDef{"sessionId", String},
                                            ArgDef{"base", Bool, true}};
constexpr std::array ID_BASE = {ArgDef{"id", String}, ArgDef{"base", String, true}};
constexpr std::array ID_CHANNEL = {ArgDef{"id", String}, ArgDef{"channel", String}};
// bins has to fit in 32 bits, while olderThanDays below takes the wider Integer.
constexpr std::array ID_CHANNEL_BINS = {ArgDef{"id", String}, ArgDef{"channel", String}, ArgDef{"bins", Integer32, true}};
constexpr std::array OLDER_THAN_DAYS = {ArgDef{"olderThanDays", Integer, true}};
// The false is spelled out because the permitted names are the field after `optional`. Here kind
// is required, and name may be missing or null.
constexpr std::array KIND_NAME = {ArgDef{"kind", Names, false, DEVICE_KINDS}, ArgDef{"name", String, true}};
constexpr std::array LANGUAGE = {ArgDef{"language", String}};
constexpr std::array TRANSCRIPTION_LANGUAGE = {ArgDef{"language", Names, false, TRANSCRIPTION_LANGUAGES}};
constexpr std::array CORRECTIONS = {ArgDef{"corrections", TextMap}};
constexpr std::array PATH = {ArgDef{"path", String}};
constexpr std::array ENABLED = {ArgDef{"enabled", Bool}};
constexpr std::array UNSAVED = {ArgDef{"unsaved", Bool}};
constexpr std::array KEY_TEXT = {ArgDef{"key", String}, ArgDef{"text", String, true}};
constexpr std::array ID_PATH = {ArgDef{"id", String}, ArgDef{"path", String}};

// COMMAND_COUNT has to match the rows: an extra row fails to compile, but a missing one leaves a
// blank entry with an empty name, which Dispatcher::missing would then report.
constexpr std::array<CommandDef, COMMAND_COUNT> COMMANDS = {{
    // Recording: the cores shared with the tray and the assistant server.
    {"status", NONE, Async, Recording},
    {"start_recording", NONE, Async, Recording},
    {"stop_recording", NONE, Async, Recording},
    {"cancel_recording", NONE, Async, Recording},
    {"keep_recording", NONE, Async, Recording},
    // Meetings, re-transcription and folders.
    {"retranscribe_session", ID, Async, Meetings},
    {"list_sessions", NONE, Library, Meetings},
    {"get_session", ID, Library, Meetings},
    {"get_session_records", IDS, Library, Meetings},
    {"update_title", ID_TITLE_BASE, Sync, Meetings},
    {"update_transcript", ID_SEGMENTS_BASE, Library, Meetings},
    {"delete_session", ID, Sync, Meetings},
    {"summarize_session", ID, Async, Meetings},
    {"get_private_notes", ID, Sync, Meetings},
    {"update_private_notes", ID_NOTES_BASE, Sync, Meetings},
    {"list_folders", NONE, Sync, Meetings},
    {"list_folders_changed", KNOWN, Sync, Meetings},
    {"create_folder", TITLE, Sync, Meetings},
    {"rename_folder", ID_TITLE_BASE, Sync, Meetings},
    {"delete_folder", ID_BASE, Sync, Meetings},
    {"add_session_to_folder", FOLDER_SESSION_BASE, Sync, Meetings},
    {"remove_session_from_folder", FOLDER_SESSION_BASE, Sync, Meetings},
    // Audio devices, recordings and their storage.
    {"audio_devices", NONE, Async, AudioStorage},
    {"audio_output_device", NONE, Sync, AudioStorage},
    {"audio_url", ID_CHANNEL, Sync, AudioStorage},
    {"audio_peaks", ID_CHANNEL_BINS, Async, AudioStorage},
    {"recordings_usage", NONE, Async, AudioStorage},
    {"prune_recordings", OLDER_THAN_DAYS, Async, AudioStorage},
    // Settings.
    {"set_audio_device", KIND_NAME, Sync, Settings},
    {"set_ui_language", LANGUAGE, Sync, Settings},
    {"transcription_language", NONE, Sync, Settings},
    {"set_transcription_language", TRANSCRIPTION_LANGUAGE, Sync, Settings},
    {"get_corrections", NONE, Sync, Settings},
    {"update_corrections", CORRECTIONS, Sync, Settings},
    // Account, packages and the system.
    {"sign_in", NONE, Sync, System},
    {"get_account", NONE, Sync, System},
    {"sign_out", NONE, Async, System},
    {"account_details", NONE, Async, System},
    {"open_site", PATH, Sync, System},
    {"mcp_status", NONE, Sync, System},
    {"is_macos", NONE, Sync, System},
    {"autostart_enabled", NONE, Sync, System},
    {"set_autostart", ENABLED, Sync, System},
    {"set_unsaved_edits", UNSAVED, Sync, System},
    {"get_drafts", NONE, Sync, System},
    {"save_draft", KEY_TEXT, Sync, System},
    {"take_pending_package", NONE, Sync, System},
    {"take_set_aside", NONE, Sync, System},
    {"preview_meeting_package", PATH, Sync, System},
    {"import_meeting", PATH, Sync, System},
    {"export_meeting", ID_PATH, Sync, System},
}};

// The length of remove_session_from_folder and set_transcription_language. A longer command needs
// this raised, since the index below is filled without a bounds check.
constexpr std::size_t LONGEST_NAME = 26;

// The commands grouped by name length, built once; matching allocates nothing.
struct ByLength {
  // One more slot than the longest length, so that a length serves directly as the index; slot 0
  // stays empty.
  std::array<std::vector<const CommandDef*>, LONGEST_NAME + 1> names;
  ByLength() {
    for (const CommandDef& def : COMMANDS) names[def.name.size()].push_back(&def);
  }
};

const ByLength& by_length() {
  // Initialised on the first lookup; the language makes other threads calling at that moment wait
  // until it is filled.
  static const ByLength index;
  return index;
}

}  // namespace

std::span<const CommandDef> command_defs() { return COMMANDS; }

const CommandDef* find_command(std::string_view name) {
  // Guards the index on the next line. For audio_url, 9 characters, the bucket holds audio_url and
  // open_site, so two comparisons are the most it takes; an empty name reaches the empty slot 0
  // and gives null.
  if (name.size() > LONGEST_NAME) return nullptr;
  for (const CommandDef* def : by_length().names[name.size()]) {
    if (def->name == name) return def;
  }
  return nullptr;
}

std::string_view group_name(CommandGroup group) {
  switch (group) {
    case Recording:
      return "recording";
    case Meetings:
      return "meetings and folders";
    case AudioStorage:
      return "audio and storage";
    case Settings:
      return "settings";
    case System:
      return "account, packages and system";
  }
  // Reached for a value outside the enum; without a default case, compilers can warn when a new
  // group lacks a label.
  return "?";
}

}  // namespace orlavine::commands
