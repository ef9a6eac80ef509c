/*
 * Holds the table of tools and turns a call's parameters into something that can be run later.
 * tool_router registers each tool with its schema, hints and lane; route wraps the typed handler
 * so that the arguments are parsed when the call starts and the handler runs only when the
 * returned ToolRun is invoked. start_tool_call ties this together: it finds the route, parses the
 * arguments and, for tools that touch meetings, puts the wait for the library in front of the
 * handler. Runs refer to the McpServer they were started with, so it must outlive them.
 */
#include "mcp/tools.h"

#include <fmt/core.h>

#include "mcp/tools_edit.h"
#include "mcp/tools_folders.h"
#include "mcp/tools_meetings.h"
#include "mcp/tools_recording.h"
#include "mcp/tools_transcripts.h"

namespace orlavine::mcp {
namespace {

using Handler = ToolOutcome (*)(const McpContext&, std::stop_token);
// Takes the parameters by value: the run gives its parsed copy away to the handler.
template <typename P>
using ParamsHandler = ToolOutcome (*)(const McpContext&, P, std::stop_token);

// P drives both halves of a tool, the schema shown to clients and the parsing of what they send,
// so the two come from one type. Every route starts out in the Local lane and marked as touching
// meetings; the wrappers below change that.
template <typename P>
ToolRoute route(std::string_view name, std::string_view description, ToolHints hints, ParamsHandler<P> handler) {
  ToolRoute r{std::string(name), std::string(description), input_schema_for<P>(), hints, ToolLane::Local, true, nullptr};
  r.start = [handler](const McpServer& server, const Json& arguments) -> Result<ToolRun> {
    // On bad arguments TRY returns the error from start, before any run exists, so the caller can
    // refuse the call without spending a tool thread on it.
    P params = TRY(read_params<P>(arguments));
    // mutable because the call moves the parameters out; a run is therefore good for one
    // invocation only. The server is held by reference, the handler and the parameters by value.
    return ToolRun([&server, handler, params = std::move(params)](std::stop_token stop) mutable {
      return handler(server.context(), std::move(params), std::move(stop));
    });
  };
  return r;
}

// Tools without arguments ignore whatever a client sends.
ToolRoute route(std::string_view name, std::string_view description, ToolHints hints, Handler handler) {
  ToolRoute r{std::string(name), std::string(description), empty_input_schema(), hints, ToolLane::Local, true, nullptr};
  r.start = [handler](const McpServer& server, const Json&) -> Result<ToolRun> {
    return ToolRun([&server, handler](std::stop_token stop) { return handler(server.context(), std::move(stop)); });
  };
  return r;
}

// Moves a tool to the threads kept for slow answers of the service, so that these cannot take up
// the ones that local tools need. It still counts as touching meetings and so still waits for the
// library.
ToolRoute waits_on_service(ToolRoute r) {
  r.lane = ToolLane::Service;
  return r;
}

// Sets two things that belong together: the lane for short calls, and the flag that lets
// start_tool_call skip the wait for the library. A tool that reads or writes meetings must not be
// wrapped in this, or it could run before the library is ready.
ToolRoute touches_no_meeting(ToolRoute r) {
  r.lane = ToolLane::Quick;
  r.touches_meetings = false;
  return r;
}

constexpr ToolHints kReadOnly{.read_only = true};
constexpr ToolHints kIdempotent{.idempotent = true};
constexpr ToolHints kDestructive{.destructive = true};
constexpr ToolHints kNone{};

}  // namespace

OrderedJson ToolRoute::entry() const {
  OrderedJson e = OrderedJson::object();
  e["name"] = name;
  e["description"] = description;
  e["inputSchema"] = OrderedJson(*input_schema);  // keeps the schema's byte order
  // A hint that is false is left out rather than sent as false, and without any hint the whole
  // annotations object is missing. kDestructive gives {"destructiveHint":true}; kNone gives no
  // annotations.
  if (hints.read_only || hints.destructive || hints.idempotent || hints.open_world) {
    OrderedJson a = OrderedJson::object();
    if (hints.read_only) a["readOnlyHint"] = true;
    if (hints.destructive) a["destructiveHint"] = true;
    if (hints.idempotent) a["idempotentHint"] = true;
    if (hints.open_world) a["openWorldHint"] = true;
    e["annotations"] = std::move(a);
  }
  return e;
}

void ToolCatalogue::add(ToolRoute route) {
  // The name is copied first because the route is moved in the same call and its own name goes
  // with it. Adding a second route under a name replaces the first.
  std::string name = route.name;
  routes_.insert_or_assign(std::move(name), std::move(route));
}

// The pointer leads into the catalogue, so it is good only as long as the catalogue lives and that
// route is not replaced. An unknown name gives null.
const ToolRoute* ToolCatalogue::find(std::string_view name) const {
  const auto it = routes_.find(name);
  return it == routes_.end() ? nullptr : &it->second;
}

OrderedJson ToolCatalogue::list() const {
  OrderedJson tools = OrderedJson::array();
  for (const auto& [name, r] : routes_) tools.push_back(r.entry());
  return tools;
}

// The descriptions are what the assistant goes by when it picks a tool, and they name other tools,
// arguments and result fields (next_offset, segment_index, already_in_folder). Renaming one of
// these means changing the texts that mention it as well.
ToolCatalogue tool_router() {
  ToolCatalogue c;
  c.add(route<ListMeetingsParams>(
      "list_meetings",
      "List recorded meetings, newest first, with title, local date, duration, processing state, participants "
      "and folders. Filter by preset time_range or from_date/to_date, and by folder_id. Paginated with "
      "limit/offset; follow next_offset until it is null before concluding a meeting is absent.",
      kReadOnly, &list_meetings));
  c.add(route<GetMeetingsParams>(
      "get_meetings",
      "Read up to 10 meetings by ID: metadata, AI summary (markdown), the user's private notes, participants, "
      "transcript speakers, folders and processing errors. Does not include the transcript; use "
      "get_meeting_transcript or search_transcripts for what was said.",
      kReadOnly, &get_meetings));
  c.add(route<GetTranscriptParams>(
      "get_meeting_transcript",
      "Read a meeting's verbatim transcript as \"[hh:mm:ss] Speaker: text\" lines. Returns at most max_chars per "
      "call, cut at an utterance boundary; when truncated is true, call again with offset = next_offset. "
      "transcript_status explains an empty transcript (pending while still processing, none when nothing was "
      "transcribed).",
      kReadOnly, &get_meeting_transcript));
  c.add(route<SearchMeetingsParams>(
      "search_meetings",
      "Find meetings by keywords in the title, AI summary or private notes, by participant/speaker name, by "
      "date and by folder. Returns metadata only, best keyword match first (newest first without keywords); "
      "read the results with get_meetings. For words spoken in the call, use search_transcripts.",
      kReadOnly, &search_meetings));
  c.add(route<SearchTranscriptsParams>(
      "search_transcripts",
      "Find specific words or quotes in meeting transcripts. Returns matching utterances with meeting, "
      "timestamp, speaker, the neighbouring lines and segment_index (use it as offset in get_meeting_transcript "
      "to read around the passage). Newest meetings are searched first. No match does not prove a topic was "
      "never discussed: transcription can misspell words, so try synonyms.",
      kReadOnly, &search_transcripts));
  // The only tool here with open_world set: its answer comes from the server, not just from the
  // local meetings. It is read-only all the same.
  c.add(waits_on_service(route<QueryMeetingsParams>(
      "query_meetings",
      "Ask a natural-language question about the meetings and get an answer from the orlavine server, citing "
      "meeting IDs as [id]. Slow and lossy: prefer search_meetings/get_meetings when you can read the meetings "
      "yourself. With meeting_ids, their transcripts are included; without, the summaries and private notes of "
      "the most recent meetings are used.",
      ToolHints{.read_only = true, .open_world = true}, &query_meetings)));
  // Shares its parameter type with retranscribe_meeting, so both take the same arguments. It
  // carries no hints because it replaces the stored summary.
  c.add(waits_on_service(route<MeetingIdParams>(
      "generate_summary",
      "Generate (or regenerate) a meeting's AI summary from its transcript using the orlavine server. Replaces "
      "the previous summary and may retitle the meeting. Takes from seconds to a few minutes; returns the new "
      "title and summary. Use only when the user asks for it.",
      kNone, &generate_summary)));
  c.add(route<UpdatePrivateNotesParams>(
      "update_private_notes",
      "Add Markdown to the user's private notes of a meeting (the text they typed, kept apart from the AI "
      "summary). Operations run in order; append adds at the end, prepend at the start; existing notes are "
      "kept. Read the notes with get_meetings first to avoid repeating them. Use only when the user asks to add "
      "something to their notes.",
      kNone, &update_private_notes));
  c.add(route<RenameMeetingParams>("rename_meeting", "Rename a meeting.", kIdempotent,
                                   &rename_meeting));
  c.add(route<RenameSpeakerParams>(
      "rename_speaker",
      "Rename a speaker label in a meeting's transcript, e.g. turn \"Outros\" into the person's real name. Every "
      "utterance whose speaker equals `from` exactly is changed.",
      kIdempotent, &rename_speaker));
  c.add(route<MeetingIdParams>(
      "retranscribe_meeting",
      "Transcribe a meeting again from its saved audio, replacing the current transcript (manual transcript "
      "edits are lost). Runs in the background and takes minutes; poll get_meetings until state is done or "
      "error. Use only when the user asks for it.",
      kDestructive, &retranscribe_meeting));
  // Matches the overload without a parameter type, which publishes the empty schema and ignores
  // the arguments.
  c.add(touches_no_meeting(route("list_meeting_folders",
              "List meeting folders with their ID, title, description, meeting count and meeting IDs. Pass a "
              "folder ID as folder_id to list_meetings or search_meetings.",
              kReadOnly, &list_meeting_folders)));
  c.add(touches_no_meeting(route<CreateFolderParams>(
      "create_folder",
      "Create a folder. If one with the same title already exists, it is returned with outcome already_exists "
      "instead of creating a duplicate. Use only when the user asks for a new folder.",
      kIdempotent, &create_folder)));
  c.add(touches_no_meeting(route<UpdateFolderParams>(
      "update_folder",
      "Rename a folder or change its description. Omitted fields stay the same; an empty description clears it.",
      kIdempotent, &update_folder)));
  c.add(touches_no_meeting(route<FolderIdParams>(
      "delete_folder",
      "Delete a folder. The meetings in it are kept; they are only removed from the folder. Use only when the "
      "user asks for it.",
      kDestructive, &delete_folder)));
  // Unlike the tools that handle only the folder, this one and its counterpart below stay in the
  // Local lane and wait for the library, since they concern a meeting too.
  c.add(route<FolderMeetingParams>(
      "add_meeting_to_folder",
      "File a meeting into a folder. Additive and idempotent: outcome is added or already_in_folder. A meeting "
      "can be in several folders.",
      kIdempotent, &add_meeting_to_folder));
  c.add(route<FolderMeetingParams>(
      "remove_meeting_from_folder",
      "Remove a meeting from a folder. The meeting itself is kept. Outcome is removed or not_in_folder.",
      kIdempotent, &remove_meeting_from_folder));
  c.add(touches_no_meeting(route("get_recording_status",
              "Current recording state (idle or recording, with the live meeting), whether a Teams call is "
              "detected, and meetings still being transcribed.",
              kReadOnly, &get_recording_status)));
  // Being in the quick lane, the recording tools neither queue behind long transcript reads nor
  // wait for the library, so a recording can be started or stopped while the library is still
  // getting ready.
  c.add(touches_no_meeting(route("start_recording",
              "Start recording the microphone and system audio as a new meeting. Fails if a recording is already "
              "running. Use only when the user asks to record.",
              kNone, &start_recording)));
  c.add(touches_no_meeting(route("stop_recording",
              "Stop the current recording. The meeting is then transcribed in the background; poll get_meetings "
              "or get_recording_status until it is done. Use only when the user asks to stop.",
              kNone, &stop_recording)));
  return c;
}

// Gives back either a run with its lane or a CallError, and runs no tool itself. Parameters that
// are no object, a missing name, a name that is no string and an unknown name all end in the same
// "tool not found".
StartedCall start_tool_call(const McpServer& server, const Json& params) {
  const Json* name = params.is_object() && params.contains("name") ? &params["name"] : nullptr;
  const ToolRoute* r = name != nullptr && name->is_string() ? server.catalogue().find(name->get<std::string>())
                                                              : nullptr;
  if (r == nullptr) return {nullptr, CallError{-32602, "tool not found"}};
  static const Json kNoArguments = Json::object();
  // Reached only with a route in hand, which proves that params is an object. Absent and null
  // arguments both count as {}, so a tool whose fields are all optional can be called without any.
  const auto it = params.find("arguments");
  const Json& arguments = it == params.end() || it->is_null() ? kNoArguments : *it;
  auto run = r->start(server, arguments);
  if (!run.ok()) {
    return {nullptr, CallError{-32602, fmt::format("failed to deserialize parameters: {}", run.error().short_text())}};
  }
  // With no library_ready set in the context there is nothing to wait for, and the parsed run goes
  // out as it is.
  if (!server.context().library_ready || !r->touches_meetings) return {std::move(run).value(), std::nullopt, r->lane};
  // The handler runs once the library may be touched; the call waits for it
  // rather than failing, as an assistant would only have to ask again.
  return {[ready = server.context().library_ready, handler = std::move(run).value()](std::stop_token stop) {
            // Reported as a tool result with isError set, not as a protocol error, so the
            // assistant gets to read the text.
            if (!ready(stop)) return ToolOutcome::failure(std::string(STILL_STARTING_TEXT));
            return handler(std::move(stop));
          },
          std::nullopt, r->lane};
}

// A failed tool has the same shape as a successful one: a single text item, with isError telling
// them apart. Unknown tools and bad arguments do not come through here; they are CallErrors.
OrderedJson tool_result_value(const ToolOutcome& outcome) {
  OrderedJson item = OrderedJson::object();
  item["type"] = "text";
  item["text"] = outcome.text;
  OrderedJson result = OrderedJson::object();
  result["content"] = OrderedJson::array({item});
  result["isError"] = outcome.is_error;
  return result;
}

std::string json_tool_result(const Json& value) { return json_pretty(value); }

void notify_session_changed(const McpContext& context, std::string_view meeting_id) {
  // events may be null in a context without listeners; the change then goes unannounced.
  if (context.events) context.events->emit("session:changed", Json(meeting_id));
}

void notify_folders_changed(const McpContext& context) {
  // The payload is null, as the event does not say which folder changed; a listener has to read
  // the folders again.
  if (context.events) context.events->emit("folders:update", Json(nullptr));
}

std::string meeting_not_found(std::string_view sent_id) { return fmt::format("Meeting '{}' not found.", sent_id); }

}  // namespace orlavine::mcp
