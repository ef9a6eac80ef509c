/*
 * Reads the JSON arguments of a tool call into a typed struct and publishes the JSON Schema of
 * that same struct. Both sides walk one field table per type: read_object fills the members from
 * it, and object_schema turns it into properties. The C++ type of each member selects its reader
 * and its schema form through Value, which also settles whether the key is required. Reading
 * reports a single error as a Result, while the length and item limits in the tables go into the
 * schema only. Schemas are built on first use and then shared, and the instantiations at the end
 * give other source files access to the templates.
 */
#include "mcp/params.h"

#include <fmt/core.h>

#include <array>
#include <map>
#include <span>
#include <type_traits>
#include <typeindex>
#include <variant>

namespace orlavine::mcp {
namespace {

// A name's position must equal the numeric value of its TimeRange enumerator, because read_enum
// casts the index and time_range_name indexes back with the enum. Reorder the two together or
// values silently change meaning.
constexpr std::array<std::string_view, 6> kTimeRangeNames = {"today",     "last7_days", "last30_days",
                                                             "this_week", "last_week",  "all"};
// The positions stand for NotesOp values in the same way, so "append" is read as value 0 and
// "prepend" as value 1.
constexpr std::array<std::string_view, 2> kNotesOpNames = {"append", "prepend"};
constexpr std::string_view kSchemaDialect = "https://json-schema.org/draft/2020-12/schema";

// ---- Reading one value --------------------------------------------------------

// How a value that did not fit is named in a reader's message.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    // Signed and unsigned integers are stored as distinct types. Each is fetched at its own width,
    // so a count above the int64_t range still prints correctly in the message.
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

// Gives type mismatches one wording: the number 5 where text is needed yields "invalid type:
// integer `5`, expected a string".
Error invalid_type(const Json& v, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

// Matching is exact and case-sensitive, and the index of the matching name becomes the enum value.
// A string outside the table is an "unknown variant" error, while a value that is not a string is
// a type error.
template <typename E, std::size_t N>
Result<E> read_enum(const Json& v, const std::array<std::string_view, N>& names, std::string_view type_name) {
  if (!v.is_string()) return invalid_type(v, fmt::format("enum {}", type_name));
  const auto& s = v.get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i) {
    if (s == names[i]) return static_cast<E>(i);
  }
  std::string expected;
  for (std::size_t i = 0; i < N; ++i) expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
  // Two names read better joined by "or", so this replaces the comma list: "middle" gives "unknown
  // variant `middle`, expected `append` or `prepend`". The six time ranges keep the list and get
  // "one of " in front.
  if (N == 2) expected = fmt::format("`{}` or `{}`", names[0], names[1]);
  return Err(fmt::format("unknown variant `{}`, expected {}", s, N <= 2 ? expected : "one of " + expected));
}

Result<std::string> read_text(const Json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

// Accepts whole numbers from 0 up in either integer storage. A float is a type error even when it
// has no fraction, so 2.0 is refused.
Result<uint64_t> read_count(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    const int64_t n = v.get<int64_t>();
    // A signed value may still be non-negative, for instance when the Json was built in code from
    // an int. Only a negative one is refused, and as an invalid value rather than an invalid type,
    // since it is an integer.
    if (n >= 0) return static_cast<uint64_t>(n);
    return Err(fmt::format("invalid value: integer `{}`, expected usize", n));
  }
  return invalid_type(v, "usize");
}

Result<bool> read_flag(const Json& v) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  return v.get<bool>();
}

// The first item that is not a string fails the whole list, so a caller never gets a partial one.
// An empty array is accepted and gives an empty vector.
Result<std::vector<std::string>> read_text_list(const Json& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const Json& item : v) out.push_back(TRY(read_text(item)));
  return out;
}

Result<TimeRange> read_time_range(const Json& v) { return read_enum<TimeRange>(v, kTimeRangeNames, "TimeRange"); }

// `op` as its name, or as an object whose one key is the name (with null).
Result<NotesOp> read_notes_op(const Json& v) {
  // Turns {"append": null} into the string "append" so that both spellings share one matcher and
  // its messages. The size check comes before begin() is read, which an empty object would not
  // allow. Other objects fall through and are reported as a map.
  if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    return read_enum<NotesOp>(Json(v.begin().key()), kNotesOpNames, "NotesOp");
  }
  return read_enum<NotesOp>(v, kNotesOpNames, "NotesOp");
}

// Declared early because the Value specialization for operation lists names it, while its
// definition needs the field tables and read_object further down.
Result<std::vector<NotesOperation>> read_operations(const Json& v);

// ---- Field tables -------------------------------------------------------------

// What the schema says of a field's value. Which kind a field is follows from its
// member's type (see Value below), so a table cannot publish one type and read another.
enum class Kind { Text, OptText, OptCount, OptFlag, TextList, OptTextList, OptTimeRange, NotesOpRef, OperationList };

// Per member type: its schema kind and the reader of one present, non-null value.
// A member that is not std::optional is a required field.
template <typename M>
struct Value;
// The primary template has no definition, so a member type without a specialization here fails to
// compile instead of being read wrongly.
template <>
struct Value<std::string> {
  static constexpr Kind kind = Kind::Text;
  static constexpr auto read = read_text;
};
// Shares its reader with the plain string. The reader need not know about null, because
// Fields::optional handles it before calling.
template <>
struct Value<std::optional<std::string>> {
  static constexpr Kind kind = Kind::OptText;
  static constexpr auto read = read_text;
};
template <>
struct Value<std::optional<uint64_t>> {
  static constexpr Kind kind = Kind::OptCount;
  static constexpr auto read = read_count;
};
template <>
struct Value<std::optional<bool>> {
  static constexpr Kind kind = Kind::OptFlag;
  static constexpr auto read = read_flag;
};
// As a plain vector this is a required key, and null is refused with "invalid type: null, expected
// a sequence". The optional form below treats null as if the key were left out.
template <>
struct Value<std::vector<std::string>> {
  static constexpr Kind kind = Kind::TextList;
  static constexpr auto read = read_text_list;
};
template <>
struct Value<std::optional<std::vector<std::string>>> {
  static constexpr Kind kind = Kind::OptTextList;
  static constexpr auto read = read_text_list;
};
template <>
struct Value<std::optional<TimeRange>> {
  static constexpr Kind kind = Kind::OptTimeRange;
  static constexpr auto read = read_time_range;
};
template <>
struct Value<NotesOp> {
  static constexpr Kind kind = Kind::NotesOpRef;
  static constexpr auto read = read_notes_op;
};
template <>
struct Value<std::vector<NotesOperation>> {
  static constexpr Kind kind = Kind::OperationList;
  static constexpr auto read = read_operations;
};

template <typename P>
struct MemberOf;
// Takes the member's type out of a pointer to member: `NotesOp NotesOperation::*` gives NotesOp.
template <typename M, typename C>
struct MemberOf<M C::*> {
  using type = M;
};
template <typename P>
using MemberType = typename MemberOf<P>::type;

// Decides between required and optional for both the reader and the schema, so the two cannot
// disagree about a key.
template <typename M>
constexpr bool kOptional = false;
template <typename M>
constexpr bool kOptional<std::optional<M>> = true;

// One argument of a tool: its key, the member it is read into, and what the
// schema publishes beside the type.
template <typename T>
struct Field {
  using Member = std::variant<std::string T::*, std::optional<std::string> T::*, std::optional<uint64_t> T::*,
                              std::optional<bool> T::*, std::vector<std::string> T::*,
                              std::optional<std::vector<std::string>> T::*, std::optional<TimeRange> T::*, NotesOp T::*,
                              std::vector<NotesOperation> T::*>;
  // Serves both as the key looked up in the arguments and as the property name in the schema, so
  // changing it changes what clients must send.
  std::string_view name;
  // The pointer's type picks the variant alternative. Supporting a new member type takes an
  // alternative here, a Value specialization and, if its schema differs from the existing ones, a
  // Kind with a case in property_schema.
  Member member;
  std::string_view description = {};
  // These four limits are copied into the schema when set. The readers do not look at them, so a
  // struct from read_params may hold text or lists outside them.
  std::optional<int> min_length = {};
  std::optional<int> max_length = {};
  std::optional<int> min_items = {};
  std::optional<int> max_items = {};

  // The lambda takes the pointer by value so that decltype yields the bare pointer type; a
  // reference type would not match MemberOf.
  Kind kind() const {
    return std::visit([](auto m) { return Value<MemberType<decltype(m)>>::kind; }, member);
  }
  bool required() const {
    return std::visit([](auto m) { return !kOptional<MemberType<decltype(m)>>; }, member);
  }
};

constexpr std::string_view kFromDate = "Only meetings on or after this date (YYYY-MM-DD, local time).";
constexpr std::string_view kToDate = "Only meetings on or before this date (YYYY-MM-DD, local time).";
constexpr std::string_view kNextOffset = "Meetings to skip; pass next_offset from the previous page.";

// The field table of each argument type, and of a notes operation (an item of one).
// `type_name` is how a reader's message names the type when the value is not an object.
template <typename T>
struct ParamFields;

template <>
struct ParamFields<NotesOperation> {
  static constexpr std::string_view type_name = "NotesOperation";
  // Table order is significant: type errors are reported in this order, the first missing key is
  // chosen by it, and the schema's `required` list follows it.
  static constexpr Field<NotesOperation> fields[] = {
      {.name = "op", .member = &NotesOperation::op, .description = "append adds at the end, prepend at the start."},
      {.name = "text",
       .member = &NotesOperation::text,
       .description = "Markdown to add.",
       .min_length = 1,
       .max_length = 20000},
  };
};
template <>
struct ParamFields<ListMeetingsParams> {
  static constexpr std::string_view type_name = "ListMeetingsParams";
  // The counts can only be optional, since Field has no alternative for a bare uint64_t. Left out,
  // they stay empty after reading; the default and cap named in the descriptions are not filled in
  // here.
  static constexpr Field<ListMeetingsParams> fields[] = {
      {.name = "time_range",
       .member = &ListMeetingsParams::time_range,
       .description = "Preset range in local time. Weeks start on Monday. Ignored when from_date or to_date is "
                      "given. Defaults to all."},
      {.name = "from_date", .member = &ListMeetingsParams::from_date, .description = kFromDate},
      {.name = "to_date", .member = &ListMeetingsParams::to_date, .description = kToDate},
      {.name = "folder_id",
       .member = &ListMeetingsParams::folder_id,
       .description = "Only meetings in this folder (from list_meeting_folders)."},
      {.name = "limit",
       .member = &ListMeetingsParams::limit,
       .description = "Meetings per page. Defaults to 50, capped at 200."},
      {.name = "offset", .member = &ListMeetingsParams::offset, .description = kNextOffset},
  };
};
template <>
struct ParamFields<GetMeetingsParams> {
  static constexpr std::string_view type_name = "GetMeetingsParams";
  static constexpr Field<GetMeetingsParams> fields[] = {
      {.name = "meeting_ids", .member = &GetMeetingsParams::meeting_ids, .description = "Meeting IDs (max 10)."},
  };
};
template <>
struct ParamFields<GetTranscriptParams> {
  static constexpr std::string_view type_name = "GetTranscriptParams";
  static constexpr Field<GetTranscriptParams> fields[] = {
      {.name = "meeting_id", .member = &GetTranscriptParams::meeting_id},
      {.name = "offset",
       .member = &GetTranscriptParams::offset,
       .description = "Index of the first transcript segment to return; pass next_offset to continue, or "
                      "segment_index from search_transcripts to jump to a passage."},
      {.name = "max_chars",
       .member = &GetTranscriptParams::max_chars,
       .description = "Maximum transcript characters per call. Defaults to 40000, capped at 80000."},
      {.name = "include_timestamps",
       .member = &GetTranscriptParams::include_timestamps,
       .description = "Prefix each line with [hh:mm:ss] since recording start. Defaults to true."},
  };
};
template <>
struct ParamFields<SearchMeetingsParams> {
  static constexpr std::string_view type_name = "SearchMeetingsParams";
  static constexpr Field<SearchMeetingsParams> fields[] = {
      {.name = "keywords",
       .member = &SearchMeetingsParams::keywords,
       .description = "Groups of words to look for in the title, summary and private notes. All words of one "
                      "entry must appear; entries are alternatives (OR). Case and accents are ignored. Omit to "
                      "browse by filters only."},
      {.name = "participant",
       .member = &SearchMeetingsParams::participant,
       .description = "Participant or speaker name (partial match)."},
      {.name = "from_date", .member = &SearchMeetingsParams::from_date, .description = kFromDate},
      {.name = "to_date", .member = &SearchMeetingsParams::to_date, .description = kToDate},
      {.name = "folder_id", .member = &SearchMeetingsParams::folder_id, .description = "Only meetings in this folder."},
      {.name = "limit",
       .member = &SearchMeetingsParams::limit,
       .description = "Meetings per page. Defaults to 30, capped at 100."},
      {.name = "offset", .member = &SearchMeetingsParams::offset, .description = kNextOffset},
  };
};
template <>
struct ParamFields<SearchTranscriptsParams> {
  static constexpr std::string_view type_name = "SearchTranscriptsParams";
  static constexpr Field<SearchTranscriptsParams> fields[] = {
      {.name = "keywords",
       .member = &SearchTranscriptsParams::keywords,
       .description = "Groups of words to find in what was said. All words of one entry must appear in the same "
                      "utterance; entries are alternatives (OR). Case and accents are ignored."},
      {.name = "meeting_ids",
       .member = &SearchTranscriptsParams::meeting_ids,
       .description = "Restrict to these meetings."},
      {.name = "speaker",
       .member = &SearchTranscriptsParams::speaker,
       .description = "Only utterances by this speaker (partial match)."},
      {.name = "participant",
       .member = &SearchTranscriptsParams::participant,
       .description = "Only meetings where this person took part (partial match)."},
      {.name = "from_date", .member = &SearchTranscriptsParams::from_date, .description = kFromDate},
      {.name = "to_date", .member = &SearchTranscriptsParams::to_date, .description = kToDate},
      {.name = "limit",
       .member = &SearchTranscriptsParams::limit,
       .description = "Maximum passages. Defaults to 20, capped at 100."},
  };
};
template <>
struct ParamFields<QueryMeetingsParams> {
  static constexpr std::string_view type_name = "QueryMeetingsParams";
  static constexpr Field<QueryMeetingsParams> fields[] = {
      {.name = "query",
       .member = &QueryMeetingsParams::query,
       .description = "Question about the meetings, in natural language."},
      {.name = "meeting_ids",
       .member = &QueryMeetingsParams::meeting_ids,
       .description = "Limit the context to these meetings (max 10); their transcripts are included. Without it, "
                      "the summaries and private notes of the most recent meetings are used."},
  };
};
template <>
struct ParamFields<MeetingIdParams> {
  static constexpr std::string_view type_name = "MeetingIdParams";
  static constexpr Field<MeetingIdParams> fields[] = {{.name = "meeting_id", .member = &MeetingIdParams::meeting_id}};
};
template <>
struct ParamFields<UpdatePrivateNotesParams> {
  static constexpr std::string_view type_name = "UpdatePrivateNotesParams";
  // The array limits belong to this table, while the limits on each operation's text come from the
  // NotesOperation table through its entry in `$defs`.
  static constexpr Field<UpdatePrivateNotesParams> fields[] = {
      {.name = "meeting_id", .member = &UpdatePrivateNotesParams::meeting_id},
      {.name = "operations",
       .member = &UpdatePrivateNotesParams::operations,
       .description = "Applied in order (1 to 20).",
       .min_items = 1,
       .max_items = 20},
  };
};
constexpr std::string_view kBaseMeetingTitle =
    "The meeting's title as you read it; if it has changed since, nothing is changed and the reply is "
    "{\"conflict\": true, \"meeting\": ...} with the meeting as it now is.";
template <>
struct ParamFields<RenameMeetingParams> {
  static constexpr std::string_view type_name = "RenameMeetingParams";
  static constexpr Field<RenameMeetingParams> fields[] = {
      {.name = "meeting_id", .member = &RenameMeetingParams::meeting_id},
      {.name = "title", .member = &RenameMeetingParams::title, .min_length = 1, .max_length = 200},
      {.name = "base_title", .member = &RenameMeetingParams::base_title, .description = kBaseMeetingTitle},
  };
};
template <>
struct ParamFields<RenameSpeakerParams> {
  static constexpr std::string_view type_name = "RenameSpeakerParams";
  static constexpr Field<RenameSpeakerParams> fields[] = {
      {.name = "meeting_id", .member = &RenameSpeakerParams::meeting_id},
      {.name = "from",
       .member = &RenameSpeakerParams::from,
       .description = "Current speaker label, exactly as shown in the transcript (e.g. \"Outros\")."},
      {.name = "to", .member = &RenameSpeakerParams::to, .description = "New speaker name."},
  };
};
template <>
struct ParamFields<CreateFolderParams> {
  static constexpr std::string_view type_name = "CreateFolderParams";
  static constexpr Field<CreateFolderParams> fields[] = {
      {.name = "title", .member = &CreateFolderParams::title, .min_length = 1, .max_length = 100},
      {.name = "description",
       .member = &CreateFolderParams::description,
       .description = "What the folder is for.",
       .max_length = 500},
  };
};
// Shared by the two folder tables that take base_title, so both describe the conflict reply in the
// same words. Reading only stores the value; the comparison with the current title is not made
// here.
constexpr std::string_view kBaseTitle =
    "The folder's title as you read it; if it has changed since, nothing is changed and the reply is "
    "{\"conflict\": true, \"folder\": ...} with the folder as it now is.";
template <>
struct ParamFields<UpdateFolderParams> {
  static constexpr std::string_view type_name = "UpdateFolderParams";
  // For an optional member, a missing key and null both leave it empty, whereas "" arrives as a
  // present string. That difference lets a description be cleared rather than kept.
  static constexpr Field<UpdateFolderParams> fields[] = {
      {.name = "folder_id", .member = &UpdateFolderParams::folder_id},
      {.name = "title",
       .member = &UpdateFolderParams::title,
       .description = "New name; omit to keep.",
       .min_length = 1,
       .max_length = 100},
      {.name = "description",
       .member = &UpdateFolderParams::description,
       .description = "New description; an empty string clears it, omit to keep.",
       .max_length = 500},
      {.name = "base_title", .member = &UpdateFolderParams::base_title, .description = kBaseTitle},
      {.name = "base_description",
       .member = &UpdateFolderParams::base_description,
       .description = "The folder's description as you read it; if it has changed since, nothing is changed and "
                      "the reply is {\"conflict\": true, \"folder\": ...} with the folder as it now is."},
  };
};
template <>
struct ParamFields<FolderIdParams> {
  static constexpr std::string_view type_name = "FolderIdParams";
  static constexpr Field<FolderIdParams> fields[] = {
      {.name = "folder_id", .member = &FolderIdParams::folder_id},
      {.name = "base_title", .member = &FolderIdParams::base_title, .description = kBaseTitle},
  };
};
template <>
struct ParamFields<FolderMeetingParams> {
  static constexpr std::string_view type_name = "FolderMeetingParams";
  // base_in_folder must be optional, as Field has no plain bool alternative. A caller that says
  // nothing is therefore distinct from one that says false.
  static constexpr Field<FolderMeetingParams> fields[] = {
      {.name = "folder_id", .member = &FolderMeetingParams::folder_id},
      {.name = "meeting_id", .member = &FolderMeetingParams::meeting_id},
      {.name = "base_in_folder",
       .member = &FolderMeetingParams::base_in_folder,
       .description = "Whether the meeting was in the folder when you read it; if that has changed since, nothing "
                      "is changed and the reply is {\"conflict\": true, \"folder\": ...} with the folder as it "
                      "now is."},
  };
};

// ---- Reading an argument object --------------------------------------------------

// One pass over an argument object: type errors of present keys come first, in
// declaration order, then the first missing required key.
class Fields {
 public:
  // Keeps a reference, so the object must outlive this reader. The caller has already checked that
  // the value is a JSON object.
  explicit Fields(const Json& object) : object_(object) {}

  template <typename T, typename R>
  void optional(std::string_view key, std::optional<T>& out, R reader) {
    // The first type error is final: later fields are not read, and their members keep their
    // initial values.
    if (error_) return;
    const Json* v = find(key);
    // An explicit null means the same as a missing key here, matching the "null" that the schema
    // allows for optional fields.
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
    // A missing key is only noted, and the scan goes on, so that a later type error can take
    // precedence. For {"text": 5} read as an operation, `op` is noted as missing but the reply is
    // "invalid type: integer `5`, expected a string".
    if (v == nullptr) {
      if (!missing_) missing_ = std::string(key);
      return;
    }
    // A null is present, so it reaches the reader and is reported as a wrong type instead of a
    // missing field.
    auto r = reader(*v);
    if (!r.ok()) {
      error_ = std::move(r).error();
      return;
    }
    out = std::move(r).value();
  }

  // Call this once after the last field. The value is handed back only when neither kind of
  // problem was recorded; otherwise the partly filled struct is dropped.
  template <typename T>
  Result<T> finish(T value) {
    if (error_) return Err(*error_);
    if (missing_) return Err(fmt::format("missing field `{}`", *missing_));
    return value;
  }

 private:
  // Returns a pointer into the argument object without copying the value, or nullptr when the key
  // is absent.
  const Json* find(std::string_view key) const {
    const auto it = object_.find(std::string(key));
    return it == object_.end() ? nullptr : &*it;
  }
  const Json& object_;
  std::optional<Error> error_;
  std::optional<std::string> missing_;
};

// Looks up just the keys in T's table, so unknown keys in the arguments are ignored rather than
// refused.
template <typename T>
Result<T> read_object(const Json& v) {
  if (!v.is_object()) return invalid_type(v, fmt::format("struct {}", ParamFields<T>::type_name));
  T out;
  Fields f(v);
  for (const Field<T>& field : ParamFields<T>::fields) {
    std::visit(
        [&](auto member) {
          using M = MemberType<decltype(member)>;
          // The lambda is compiled for every alternative of the variant, so the choice has to be
          // made at compile time: Fields::optional cannot bind to a member that is not a
          // std::optional.
          if constexpr (kOptional<M>) {
            f.optional(field.name, out.*member, Value<M>::read);
          } else {
            f.required(field.name, out.*member, Value<M>::read);
          }
        },
        field.member);
  }
  return f.finish(std::move(out));
}

// An operation as {"op","text"} or as the pair [op, text].
Result<NotesOperation> read_notes_operation(const Json& v) {
  // Anything that is not an array goes to the object reader, which also words the error for
  // scalars: "invalid type: ..., expected struct NotesOperation".
  if (!v.is_array()) return read_object<NotesOperation>(v);
  if (v.size() != 2)
    return Err(fmt::format("invalid length {}, expected struct NotesOperation with 2 elements", v.size()));
  NotesOperation p;
  // Position alone gives the meaning in the pair form, operation first and text second. Both
  // elements go straight to their readers, so null is refused in either place.
  p.op = TRY(read_notes_op(v[0]));
  p.text = TRY(read_text(v[1]));
  return p;
}

// One bad operation fails the whole list, so the caller never receives only the operations before
// it. An empty array passes, as the minimum of 1 is stated in the schema alone.
Result<std::vector<NotesOperation>> read_operations(const Json& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<NotesOperation> out;
  for (const Json& item : v) out.push_back(TRY(read_notes_operation(item)));
  return out;
}

// ---- Schemas ----------------------------------------------------------------

Json ref(std::string_view name) { return Json{{"$ref", fmt::format("#/$defs/{}", name)}}; }

Json enum_schema(std::span<const std::string_view> names) {
  Json values = Json::array();
  for (auto n : names) values.push_back(n);
  return Json{{"type", "string"}, {"enum", values}};
}

// Declared first because it and property_schema call each other. The recursion ends after one
// level, since the NotesOperation table has no operation list of its own.
template <typename T>
Json object_schema(Json& defs);

// Returns the schema of one property and adds any named type it refers to into `defs`, which the
// whole schema shares. A type used by several fields is simply written again with the same
// content.
template <typename T>
Json property_schema(const Field<T>& field, Json& defs) {
  Json p = Json::object();
  switch (field.kind()) {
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
      // A reference carries no `type` that could list "null" beside it, so the null case becomes a
      // second alternative.
      p["anyOf"] = Json::array({ref("TimeRange"), Json{{"type", "null"}}});
      break;
    case Kind::NotesOpRef:
      defs["NotesOp"] = enum_schema(kNotesOpNames);
      // This replaces the whole object, which is why the description and limits are added only
      // after the switch. The 2020-12 dialect allows such keywords beside `$ref`.
      p = ref("NotesOp");
      break;
    case Kind::OperationList:
      // The right side is evaluated first and itself adds "NotesOp" to `defs`; the slot for
      // "NotesOperation" is looked up only afterwards.
      defs["NotesOperation"] = object_schema<NotesOperation>(defs);
      p["type"] = "array";
      p["items"] = ref("NotesOperation");
      break;
  }
  if (!field.description.empty()) p["description"] = field.description;
  if (field.min_length) p["minLength"] = *field.min_length;
  if (field.max_length) p["maxLength"] = *field.max_length;
  if (field.min_items) p["minItems"] = *field.min_items;
  if (field.max_items) p["maxItems"] = *field.max_items;
  return p;
}

template <typename T>
Json object_schema(Json& defs) {
  Json root = Json{{"type", "object"}, {"properties", Json::object()}};
  for (const Field<T>& field : ParamFields<T>::fields) {
    root["properties"][std::string(field.name)] = property_schema(field, defs);
    // The first push_back turns the absent entry into an array, so a type with no required fields
    // gets no `required` key at all.
    if (field.required()) root["required"].push_back(field.name);
  }
  return root;
}

template <typename T>
Json root_schema() {
  Json defs = Json::object();
  // The definitions are collected while the properties are built, so `$defs` can be attached only
  // after this call, and is left out when nothing was referenced.
  Json root = object_schema<T>(defs);
  if (!defs.empty()) root["$defs"] = std::move(defs);
  root["$schema"] = kSchemaDialect;
  return root;
}

}  // namespace

// The inverse of read_time_range. The range must be one of the enumerators with a name in the
// table, as the index is not checked; the view refers to constant text and stays valid.
std::string_view time_range_name(TimeRange range) { return kTimeRangeNames[static_cast<std::size_t>(range)]; }

// The first call on a thread builds the schema and later calls there return the same immutable
// object. Shared ownership lets a caller keep it even after that thread has ended.
template <typename T>
Schema input_schema_for() {
  // Each thread makes its own copies, so building a catalogue never waits on another thread.
  thread_local std::map<std::type_index, Schema> cache;
  auto& slot = cache[std::type_index(typeid(T))];
  if (!slot) slot = std::make_shared<const Json>(root_schema<T>());
  return slot;
}

template <typename T>
Result<T> read_params(const Json& arguments) {
  return read_object<T>(arguments);
}

// One copy serves the whole process, and the language makes the first initialization thread-safe.
// Unlike the schemas from root_schema, it names no dialect.
Schema empty_input_schema() {
  static const Schema schema = std::make_shared<const Json>(Json{{"type", "object"}, {"properties", Json::object()}});
  return schema;
}

// The template definitions live in this source file, so other files can link only against the
// types instantiated here. A new argument struct needs both a ParamFields table and a line below;
// NotesOperation needs no line because it is read only as an item of a list.
#define ORLAVINE_PARAMS(T)               \
  template Schema input_schema_for<T>(); \
  template Result<T> read_params<T>(const Json&);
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

}  // namespace orlavine::mcp
