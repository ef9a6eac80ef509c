// The tools' argument types, their readers and their published JSON Schemas.
//
// A reader takes the call's argument object and gives the typed value or the
// reader's message: undeclared keys are ignored, null for an optional key is
// absent, and only JSON types are checked (each tool enforces its own limits).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace orlavine::mcp {

enum class TimeRange { Today, Last7Days, Last30Days, ThisWeek, LastWeek, All };
enum class NotesOp { Append, Prepend };

struct ListMeetingsParams {
  std::optional<TimeRange> time_range;
  std::optional<std::string> from_date;
  std::optional<std::string> to_date;
  std::optional<std::string> folder_id;
  std::optional<uint64_t> limit;
  std::optional<uint64_t> offset;
};

struct GetMeetingsParams {
  std::vector<std::string> meeting_ids;
};

struct GetTranscriptParams {
  std::string meeting_id;
  std::optional<uint64_t> offset;
  std::optional<uint64_t> max_chars;
  std::optional<bool> include_timestamps;
};

struct SearchMeetingsParams {
  std::optional<std::vector<std::string>> keywords;
  std::optional<std::string> participant;
  std::optional<std::string> from_date;
  std::optional<std::string> to_date;
  std::optional<std::string> folder_id;
  std::optional<uint64_t> limit;
  std::optional<uint64_t> offset;
};

struct SearchTranscriptsParams {
  std::vector<std::string> keywords;
  std::optional<std::vector<std::string>> meeting_ids;
  std::optional<std::string> speaker;
  std::optional<std::string> participant;
  std::optional<std::string> from_date;
  std::optional<std::string> to_date;
  std::optional<uint64_t> limit;
};

struct QueryMeetingsParams {
  std::string query;
  std::optional<std::vector<std::string>> meeting_ids;
};

struct MeetingIdParams {
  std::string meeting_id;
};

struct NotesOperation {
  NotesOp op = NotesOp::Append;
  std::string text;
};

struct UpdatePrivateNotesParams {
  std::string meeting_id;
  std::vector<NotesOperation> operations;
};

struct RenameMeetingParams {
  std::string meeting_id;
  std::string title;
  std::optional<std::string> base_title;
};

struct RenameSpeakerParams {
  std::string meeting_id;
  std::string from;
  std::string to;
};

struct CreateFolderParams {
  std::string title;
  std::optional<std::string> description;
};

// The base_ keys: what the assistant read of the folder; a change over a
// folder that no longer matches them is refused with the folder as it stands.
struct UpdateFolderParams {
  std::string folder_id;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> base_title;
  std::optional<std::string> base_description;
};

struct FolderIdParams {
  std::string folder_id;
  std::optional<std::string> base_title;
};

struct FolderMeetingParams {
  std::string folder_id;
  std::string meeting_id;
  std::optional<bool> base_in_folder;
};

// Readers: `arguments` is the call's argument object (an empty object when the
// call had none). The error's text is the reader's message.
template <typename T>
Result<T> read_params(const Json& arguments);

// Shared, read-only schemas: one object per argument type and thread, so two
// tools of one type, and two catalogues built on one thread, hold the same object.
using Schema = std::shared_ptr<const Json>;
template <typename T>
Schema input_schema_for();

// {"type":"object","properties":{}}, one object for the whole process.
Schema empty_input_schema();

std::string_view time_range_name(TimeRange range);

}  // namespace orlavine::mcp
