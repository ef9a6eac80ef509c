#include "mcp/params.h"

#include <fmt/core.h>

#include <array>
#include <cstdlib>
#include <map>
#include <mutex>
#include <span>
#include <typeindex>

namespace orlavine::mcp {
namespace {

constexpr std::array<std::string_view, 6> kTimeRangeNames = {"today",     "last7_days", "last30_days",
                                                             "this_week", "last_week",  "all"};
constexpr std::array<std::string_view, 2> kNotesOpNames = {"append", "prepend"};
constexpr std::string_view kSchemaDialect = "https://json-schema.org/draft/2020-12/schema";

// ---- Reading ----------------------------------------------------------------

// How a value that did not fit is named in a reader's message.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", format_json_number(v.get<double>()));
    case Json::value_t::string:
      return fmt::format("string {}", json_compact(v));
    case Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

Error invalid_type(const Json& v, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

template <typename E, std::size_t N>
Result<E> read_enum(const Json& v, const std::array<std::string_view, N>& names, std::string_view type_name) {
  if (!v.is_string()) return invalid_type(v, fmt::format("enum {}", type_name));
  const auto& s = v.get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i) {
    if (s == names[i]) return static_cast<E>(i);
  }
  std::string expected;
  for (std::size_t i = 0; i < N; ++i) expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
  if (N == 2) expected = fmt::format("`{}` or `{}`", names[0], names[1]);
  return Err(fmt::format("unknown variant `{}`, expected {}", s, N <= 2 ? expected : "one of " + expected));
}

Result<std::string> read_text(const Json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

Result<uint64_t> read_count(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    const int64_t n = v.get<int64_t>();
    if (n >= 0) return static_cast<uint64_t>(n);
    return Err(fmt::format("invalid value: integer `{}`, expected usize", n));
  }
  return invalid_type(v, "usize");
}

Result<bool> read_flag(const Json& v) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  return v.get<bool>();
}

Result<std::vector<std::string>> read_text_list(const Json& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const Json& item : v) out.push_back(TRY(read_text(item)));
  return out;
}

Result<TimeRange> read_time_range(const Json& v) { return read_enum<TimeRange>(v, kTimeRangeNames, "TimeRange"); }

Result<NotesOperation> read_notes_operation(const Json& v);

Result<std::vector<NotesOperation>> read_operations(const Json& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<NotesOperation> out;
  for (const Json& item : v) out.push_back(TRY(read_notes_operation(item)));
  return out;
}

// One pass over an argument object: type errors of present keys come first, in
// declaration order, then the first missing required key.
class Fields {
 public:
  explicit Fields(const Json& object) : object_(object) {}

  template <typename T, typename R>
  void optional(std::string_view key, std::optional<T>& out, R reader) {
    if (error_) return;
    const Json* v = find(key);
    if (v == nullptr || v->is_null()) return;
    auto r = reader(*v);
    if (!r.ok()) {
      error_ = std::move(r).error();
      return;
    }
    out = std::move(r).value();
  }

  template <typename T, typename R>
  void required(std::string_view key, T& out, R reader) {
    if (error_) return;
    const Json* v = find(key);
    if (v == nullptr) {
      if (!missing_) missing_ = std::string(key);
      return;
    }
    auto r = reader(*v);
    if (!r.ok()) {
      error_ = std::move(r).error();
      return;
    }
    out = std::move(r).value();
  }

  template <typename T>
  Result<T> finish(T value) {
    if (error_) return Err(*error_);
    if (missing_) return Err(fmt::format("missing field `{}`", *missing_));
    return value;
  }

 private:
  const Json* find(std::string_view key) const {
    const auto it = object_.find(std::string(key));
    return it == object_.end() ? nullptr : &*it;
  }
  const Json& object_;
  std::optional<Error> error_;
  std::optional<std::string> missing_;
};

// `op` as its name, or as an object whose one key is the name (with null).
Result<NotesOp> read_notes_op(const Json& v) {
  if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    return read_enum<NotesOp>(Json(v.begin().key()), kNotesOpNames, "NotesOp");
  }
  return read_enum<NotesOp>(v, kNotesOpNames, "NotesOp");
}

// An operation as {"op","text"} or as the pair [op, text].
Result<NotesOperation> read_notes_operation(const Json& v) {
  NotesOperation p;
  if (v.is_array()) {
    if (v.size() != 2) return Err(fmt::format("invalid length {}, expected struct NotesOperation with 2 elements", v.size()));
    p.op = TRY(read_notes_op(v[0]));
    p.text = TRY(read_text(v[1]));
    return p;
  }
  if (!v.is_object()) return invalid_type(v, "struct NotesOperation");
  Fields f(v);
  f.required("op", p.op, read_notes_op);
  f.required("text", p.text, read_text);
  return f.finish(std::move(p));
}

Status argument_object(const Json& arguments, std::string_view type_name) {
  if (!arguments.is_object()) return invalid_type(arguments, fmt::format("struct {}", type_name));
  return Ok();
}

// ---- Schemas ----------------------------------------------------------------

enum class Kind { Text, OptText, OptCount, OptFlag, TextList, OptTextList, OptTimeRange, NotesOpRef, OperationList };

struct Field {
  std::string_view name;
  Kind kind;
  bool required = false;
  std::string_view description = {};
  std::optional<int> min_length = {};
  std::optional<int> max_length = {};
  std::optional<int> min_items = {};
  std::optional<int> max_items = {};
};

Json ref(std::string_view name) { return Json{{"$ref", fmt::format("#/$defs/{}", name)}}; }

Json enum_schema(std::span<const std::string_view> names) {
  Json values = Json::array();
  for (auto n : names) values.push_back(n);
  return Json{{"type", "string"}, {"enum", values}};
}

Json object_schema(std::span<const Field> fields, Json& defs);

Json property_schema(const Field& field, Json& defs) {
  Json p = Json::object();
  switch (field.kind) {
    case Kind::Text:
      p["type"] = "string";
      break;
    case Kind::OptText:
      p["type"] = Json::array({"string", "null"});
      break;
    case Kind::OptCount:
      p["type"] = Json::array({"integer", "null"});
      p["format"] = "uint";
      p["minimum"] = 0;
      break;
    case Kind::OptFlag:
      p["type"] = Json::array({"boolean", "null"});
      break;
    case Kind::TextList:
      p["type"] = "array";
      p["items"] = Json{{"type", "string"}};
      break;
    case Kind::OptTextList:
      p["type"] = Json::array({"array", "null"});
      p["items"] = Json{{"type", "string"}};
      break;
    case Kind::OptTimeRange:
      defs["TimeRange"] = enum_schema(kTimeRangeNames);
      p["anyOf"] = Json::array({ref("TimeRange"), Json{{"type", "null"}}});
      break;
    case Kind::NotesOpRef:
      defs["NotesOp"] = enum_schema(kNotesOpNames);
      p = ref("NotesOp");
      break;
    case Kind::OperationList: {
      static constexpr Field kOperation[] = {
          {.name = "op",
           .kind = Kind::NotesOpRef,
           .required = true,
           .description = "append adds at the end, prepend at the start."},
          {.name = "text",
           .kind = Kind::Text,
           .required = true,
           .description = "Markdown to add.",
           .min_length = 1,
           .max_length = 20000},
      };
      defs["NotesOperation"] = object_schema(kOperation, defs);
      p["type"] = "array";
      p["items"] = ref("NotesOperation");
      break;
    }
  }
  if (!field.description.empty()) p["description"] = field.description;
  if (field.min_length) p["minLength"] = *field.min_length;
  if (field.max_length) p["maxLength"] = *field.max_length;
  if (field.min_items) p["minItems"] = *field.min_items;
  if (field.max_items) p["maxItems"] = *field.max_items;
  return p;
}

Json object_schema(std::span<const Field> fields, Json& defs) {
  Json root = Json{{"type", "object"}, {"properties", Json::object()}};
  for (const Field& field : fields) {
    root["properties"][std::string(field.name)] = property_schema(field, defs);
    if (field.required) root["required"].push_back(field.name);
  }
  return root;
}

Json root_schema(std::span<const Field> fields) {
  Json defs = Json::object();
  Json root = object_schema(fields, defs);
  if (!defs.empty()) root["$defs"] = std::move(defs);
  root["$schema"] = kSchemaDialect;
  if (root["type"] != "object") std::abort();  // a programming error: every argument type is an object
  return root;
}

constexpr std::string_view kFromDate = "Only meetings on or after this date (YYYY-MM-DD, local time).";
constexpr std::string_view kToDate = "Only meetings on or before this date (YYYY-MM-DD, local time).";
constexpr std::string_view kNextOffset = "Meetings to skip; pass next_offset from the previous page.";

template <typename T>
struct ParamFields;

template <>
struct ParamFields<ListMeetingsParams> {
  static constexpr Field fields[] = {
      {.name = "time_range",
       .kind = Kind::OptTimeRange,
       .description = "Preset range in local time. Weeks start on Monday. Ignored when from_date or to_date is "
                      "given. Defaults to all."},
      {.name = "from_date", .kind = Kind::OptText, .description = kFromDate},
      {.name = "to_date", .kind = Kind::OptText, .description = kToDate},
      {.name = "folder_id",
       .kind = Kind::OptText,
       .description = "Only meetings in this folder (from list_meeting_folders)."},
      {.name = "limit", .kind = Kind::OptCount, .description = "Meetings per page. Defaults to 50, capped at 200."},
      {.name = "offset", .kind = Kind::OptCount, .description = kNextOffset},
  };
};
template <>
struct ParamFields<GetMeetingsParams> {
  static constexpr Field fields[] = {
      {.name = "meeting_ids", .kind = Kind::TextList, .required = true, .description = "Meeting IDs (max 10)."},
  };
};
template <>
struct ParamFields<GetTranscriptParams> {
  static constexpr Field fields[] = {
      {.name = "meeting_id", .kind = Kind::Text, .required = true},
      {.name = "offset",
       .kind = Kind::OptCount,
       .description = "Index of the first transcript segment to return; pass next_offset to continue, or "
                      "segment_index from search_transcripts to jump to a passage."},
      {.name = "max_chars",
       .kind = Kind::OptCount,
       .description = "Maximum transcript characters per call. Defaults to 40000, capped at 80000."},
      {.name = "include_timestamps",
       .kind = Kind::OptFlag,
       .description = "Prefix each line with [hh:mm:ss] since recording start. Defaults to true."},
  };
};
template <>
struct ParamFields<SearchMeetingsParams> {
  static constexpr Field fields[] = {
      {.name = "keywords",
       .kind = Kind::OptTextList,
       .description = "Groups of words to look for in the title, summary and private notes. All words of one "
                      "entry must appear; entries are alternatives (OR). Case and accents are ignored. Omit to "
                      "browse by filters only."},
      {.name = "participant", .kind = Kind::OptText, .description = "Participant or speaker name (partial match)."},
      {.name = "from_date", .kind = Kind::OptText, .description = kFromDate},
      {.name = "to_date", .kind = Kind::OptText, .description = kToDate},
      {.name = "folder_id", .kind = Kind::OptText, .description = "Only meetings in this folder."},
      {.name = "limit", .kind = Kind::OptCount, .description = "Meetings per page. Defaults to 30, capped at 100."},
      {.name = "offset", .kind = Kind::OptCount, .description = kNextOffset},
  };
};
template <>
struct ParamFields<SearchTranscriptsParams> {
  static constexpr Field fields[] = {
      {.name = "keywords",
       .kind = Kind::TextList,
       .required = true,
       .description = "Groups of words to find in what was said. All words of one entry must appear in the same "
                      "utterance; entries are alternatives (OR). Case and accents are ignored."},
      {.name = "meeting_ids", .kind = Kind::OptTextList, .description = "Restrict to these meetings."},
      {.name = "speaker", .kind = Kind::OptText, .description = "Only utterances by this speaker (partial match)."},
      {.name = "participant",
       .kind = Kind::OptText,
       .description = "Only meetings where this person took part (partial match)."},
      {.name = "from_date", .kind = Kind::OptText, .description = kFromDate},
      {.name = "to_date", .kind = Kind::OptText, .description = kToDate},
      {.name = "limit", .kind = Kind::OptCount, .description = "Maximum passages. Defaults to 20, capped at 100."},
  };
};
template <>
struct ParamFields<QueryMeetingsParams> {
  static constexpr Field fields[] = {
      {.name = "query",
       .kind = Kind::Text,
       .required = true,
       .description = "Question about the meetings, in natural language."},
      {.name = "meeting_ids",
       .kind = Kind::OptTextList,
       .description = "Limit the context to these meetings (max 10); their transcripts are included. Without it, "
                      "the summaries and private notes of the most recent meetings are used."},
  };
};
template <>
struct ParamFields<MeetingIdParams> {
  static constexpr Field fields[] = {{.name = "meeting_id", .kind = Kind::Text, .required = true}};
};
template <>
struct ParamFields<UpdatePrivateNotesParams> {
  static constexpr Field fields[] = {
      {.name = "meeting_id", .kind = Kind::Text, .required = true},
      {.name = "operations",
       .kind = Kind::OperationList,
       .required = true,
       .description = "Applied in order (1 to 20).",
       .min_items = 1,
       .max_items = 20},
  };
};
template <>
struct ParamFields<RenameMeetingParams> {
  static constexpr Field fields[] = {
      {.name = "meeting_id", .kind = Kind::Text, .required = true},
      {.name = "title", .kind = Kind::Text, .required = true, .min_length = 1, .max_length = 200},
  };
};
template <>
struct ParamFields<RenameSpeakerParams> {
  static constexpr Field fields[] = {
      {.name = "meeting_id", .kind = Kind::Text, .required = true},
      {.name = "from",
       .kind = Kind::Text,
       .required = true,
       .description = "Current speaker label, exactly as shown in the transcript (e.g. \"Outros\")."},
      {.name = "to", .kind = Kind::Text, .required = true, .description = "New speaker name."},
  };
};
template <>
struct ParamFields<CreateFolderParams> {
  static constexpr Field fields[] = {
      {.name = "title", .kind = Kind::Text, .required = true, .min_length = 1, .max_length = 100},
      {.name = "description", .kind = Kind::OptText, .description = "What the folder is for.", .max_length = 500},
  };
};
template <>
struct ParamFields<UpdateFolderParams> {
  static constexpr Field fields[] = {
      {.name = "folder_id", .kind = Kind::Text, .required = true},
      {.name = "title",
       .kind = Kind::OptText,
       .description = "New name; omit to keep.",
       .min_length = 1,
       .max_length = 100},
      {.name = "description",
       .kind = Kind::OptText,
       .description = "New description; an empty string clears it, omit to keep.",
       .max_length = 500},
  };
};
template <>
struct ParamFields<FolderIdParams> {
  static constexpr Field fields[] = {{.name = "folder_id", .kind = Kind::Text, .required = true}};
};
template <>
struct ParamFields<FolderMeetingParams> {
  static constexpr Field fields[] = {
      {.name = "folder_id", .kind = Kind::Text, .required = true},
      {.name = "meeting_id", .kind = Kind::Text, .required = true},
  };
};

}  // namespace

std::string_view time_range_name(TimeRange range) { return kTimeRangeNames[static_cast<std::size_t>(range)]; }

template <typename T>
Schema input_schema_for() {
  // Each thread makes its own copies, so building a catalogue never waits on another thread.
  thread_local std::map<std::type_index, Schema> cache;
  auto& slot = cache[std::type_index(typeid(T))];
  if (!slot) slot = std::make_shared<const Json>(root_schema(ParamFields<T>::fields));
  return slot;
}

Schema empty_input_schema() {
  static const Schema schema = std::make_shared<const Json>(Json{{"type", "object"}, {"properties", Json::object()}});
  return schema;
}

#define ORLAVINE_PARAMS(T) template Schema input_schema_for<T>();
ORLAVINE_PARAMS(ListMeetingsParams)
ORLAVINE_PARAMS(GetMeetingsParams)
ORLAVINE_PARAMS(GetTranscriptParams)
ORLAVINE_PARAMS(SearchMeetingsParams)
ORLAVINE_PARAMS(SearchTranscriptsParams)
ORLAVINE_PARAMS(QueryMeetingsParams)
ORLAVINE_PARAMS(MeetingIdParams)
ORLAVINE_PARAMS(UpdatePrivateNotesParams)
ORLAVINE_PARAMS(RenameMeetingParams)
ORLAVINE_PARAMS(RenameSpeakerParams)
ORLAVINE_PARAMS(CreateFolderParams)
ORLAVINE_PARAMS(UpdateFolderParams)
ORLAVINE_PARAMS(FolderIdParams)
ORLAVINE_PARAMS(FolderMeetingParams)
#undef ORLAVINE_PARAMS

template <>
Result<ListMeetingsParams> read_params(const Json& a) {
  TRY(argument_object(a, "ListMeetingsParams"));
  ListMeetingsParams p;
  Fields f(a);
  f.optional("time_range", p.time_range, read_time_range);
  f.optional("from_date", p.from_date, read_text);
  f.optional("to_date", p.to_date, read_text);
  f.optional("folder_id", p.folder_id, read_text);
  f.optional("limit", p.limit, read_count);
  f.optional("offset", p.offset, read_count);
  return f.finish(std::move(p));
}

template <>
Result<GetMeetingsParams> read_params(const Json& a) {
  TRY(argument_object(a, "GetMeetingsParams"));
  GetMeetingsParams p;
  Fields f(a);
  f.required("meeting_ids", p.meeting_ids, read_text_list);
  return f.finish(std::move(p));
}

template <>
Result<GetTranscriptParams> read_params(const Json& a) {
  TRY(argument_object(a, "GetTranscriptParams"));
  GetTranscriptParams p;
  Fields f(a);
  f.required("meeting_id", p.meeting_id, read_text);
  f.optional("offset", p.offset, read_count);
  f.optional("max_chars", p.max_chars, read_count);
  f.optional("include_timestamps", p.include_timestamps, read_flag);
  return f.finish(std::move(p));
}

template <>
Result<SearchMeetingsParams> read_params(const Json& a) {
  TRY(argument_object(a, "SearchMeetingsParams"));
  SearchMeetingsParams p;
  Fields f(a);
  f.optional("keywords", p.keywords, read_text_list);
  f.optional("participant", p.participant, read_text);
  f.optional("from_date", p.from_date, read_text);
  f.optional("to_date", p.to_date, read_text);
  f.optional("folder_id", p.folder_id, read_text);
  f.optional("limit", p.limit, read_count);
  f.optional("offset", p.offset, read_count);
  return f.finish(std::move(p));
}

template <>
Result<SearchTranscriptsParams> read_params(const Json& a) {
  TRY(argument_object(a, "SearchTranscriptsParams"));
  SearchTranscriptsParams p;
  Fields f(a);
  f.required("keywords", p.keywords, read_text_list);
  f.optional("meeting_ids", p.meeting_ids, read_text_list);
  f.optional("speaker", p.speaker, read_text);
  f.optional("participant", p.participant, read_text);
  f.optional("from_date", p.from_date, read_text);
  f.optional("to_date", p.to_date, read_text);
  f.optional("limit", p.limit, read_count);
  return f.finish(std::move(p));
}

template <>
Result<QueryMeetingsParams> read_params(const Json& a) {
  TRY(argument_object(a, "QueryMeetingsParams"));
  QueryMeetingsParams p;
  Fields f(a);
  f.required("query", p.query, read_text);
  f.optional("meeting_ids", p.meeting_ids, read_text_list);
  return f.finish(std::move(p));
}

template <>
Result<MeetingIdParams> read_params(const Json& a) {
  TRY(argument_object(a, "MeetingIdParams"));
  MeetingIdParams p;
  Fields f(a);
  f.required("meeting_id", p.meeting_id, read_text);
  return f.finish(std::move(p));
}

template <>
Result<UpdatePrivateNotesParams> read_params(const Json& a) {
  TRY(argument_object(a, "UpdatePrivateNotesParams"));
  UpdatePrivateNotesParams p;
  Fields f(a);
  f.required("meeting_id", p.meeting_id, read_text);
  f.required("operations", p.operations, read_operations);
  return f.finish(std::move(p));
}

template <>
Result<RenameMeetingParams> read_params(const Json& a) {
  TRY(argument_object(a, "RenameMeetingParams"));
  RenameMeetingParams p;
  Fields f(a);
  f.required("meeting_id", p.meeting_id, read_text);
  f.required("title", p.title, read_text);
  return f.finish(std::move(p));
}

template <>
Result<RenameSpeakerParams> read_params(const Json& a) {
  TRY(argument_object(a, "RenameSpeakerParams"));
  RenameSpeakerParams p;
  Fields f(a);
  f.required("meeting_id", p.meeting_id, read_text);
  f.required("from", p.from, read_text);
  f.required("to", p.to, read_text);
  return f.finish(std::move(p));
}

template <>
Result<CreateFolderParams> read_params(const Json& a) {
  TRY(argument_object(a, "CreateFolderParams"));
  CreateFolderParams p;
  Fields f(a);
  f.required("title", p.title, read_text);
  f.optional("description", p.description, read_text);
  return f.finish(std::move(p));
}

template <>
Result<UpdateFolderParams> read_params(const Json& a) {
  TRY(argument_object(a, "UpdateFolderParams"));
  UpdateFolderParams p;
  Fields f(a);
  f.required("folder_id", p.folder_id, read_text);
  f.optional("title", p.title, read_text);
  f.optional("description", p.description, read_text);
  return f.finish(std::move(p));
}

template <>
Result<FolderIdParams> read_params(const Json& a) {
  TRY(argument_object(a, "FolderIdParams"));
  FolderIdParams p;
  Fields f(a);
  f.required("folder_id", p.folder_id, read_text);
  return f.finish(std::move(p));
}

template <>
Result<FolderMeetingParams> read_params(const Json& a) {
  TRY(argument_object(a, "FolderMeetingParams"));
  FolderMeetingParams p;
  Fields f(a);
  f.required("folder_id", p.folder_id, read_text);
  f.required("meeting_id", p.meeting_id, read_text);
  return f.finish(std::move(p));
}

}  // namespace orlavine::mcp
