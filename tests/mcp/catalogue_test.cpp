/*
 * Checks what an assistant is told about the tools and how its arguments are read back. Argument
 * types become JSON schemas through input_schema_for, tool_router lists the tools with those
 * schemas, and read_params turns a JSON value into the matching struct or an error text. Schemas
 * and descriptions are held against files under ORLAVINE_MCP_FIXTURES, so a new wording fails here
 * until its file changes too. The calls are made in process, with no server started. The tests
 * depend on one another for nothing, but schema objects are kept per thread, which two of them
 * check by comparing the objects themselves.
 */
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "mcp/params.h"
#include "mcp/tools.h"

namespace orlavine::mcp {
namespace {

// Reads in binary so that no line ending is translated, and drops one final newline, which an
// editor adds and the printed schema lacks. A file that cannot be opened gives an empty text,
// which then shows as a mismatch under the schema's name.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(ORLAVINE_MCP_FIXTURES) + "/schemas/" + name + ".json", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The comparison is between printed texts, not parsed values, so the order of keys and the
// indentation count as well as the content.
TEST(Schemas, PublishedSchemasMatchTheFixturesByteForByte) {
  const std::pair<std::string, Schema> cases[] = {
      {"ListMeetingsParams", input_schema_for<ListMeetingsParams>()},
      {"GetMeetingsParams", input_schema_for<GetMeetingsParams>()},
      {"GetTranscriptParams", input_schema_for<GetTranscriptParams>()},
      {"SearchMeetingsParams", input_schema_for<SearchMeetingsParams>()},
      {"SearchTranscriptsParams", input_schema_for<SearchTranscriptsParams>()},
      {"QueryMeetingsParams", input_schema_for<QueryMeetingsParams>()},
      {"MeetingIdParams", input_schema_for<MeetingIdParams>()},
      {"UpdatePrivateNotesParams", input_schema_for<UpdatePrivateNotesParams>()},
      {"RenameMeetingParams", input_schema_for<RenameMeetingParams>()},
      {"RenameSpeakerParams", input_schema_for<RenameSpeakerParams>()},
      {"CreateFolderParams", input_schema_for<CreateFolderParams>()},
      {"UpdateFolderParams", input_schema_for<UpdateFolderParams>()},
      {"FolderIdParams", input_schema_for<FolderIdParams>()},
      {"FolderMeetingParams", input_schema_for<FolderMeetingParams>()},
      {"EMPTY_INPUT_SCHEMA", empty_input_schema()},
  };
  for (const auto& [name, schema] : cases) EXPECT_EQ(json_pretty(*schema), fixture(name)) << name;
}

// Comparing two Schema values asks whether they are the same object; comparing what they point to
// asks whether the content is equal. The test needs both, as the second can hold without the
// first.
TEST(Schemas, AreMadeOncePerThreadAndShared) {
  EXPECT_EQ(input_schema_for<MeetingIdParams>(), input_schema_for<MeetingIdParams>());
  Schema other;
  // The join comes before the result is read, so the thread that made the schema is gone by then
  // and its object must outlive it.
  std::thread([&] { other = input_schema_for<MeetingIdParams>(); }).join();
  EXPECT_NE(other, input_schema_for<MeetingIdParams>());
  EXPECT_EQ(*other, *input_schema_for<MeetingIdParams>());
  Schema empty;
  std::thread([&] { empty = empty_input_schema(); }).join();
  // The schema for no arguments is the exception: a different thread gets the very same object.
  EXPECT_EQ(empty, empty_input_schema());
}

// The order is by byte, so "get_meeting_transcript" comes before "get_meetings": the underscore
// sorts before the letter s.
TEST(Catalogue, ListsTheTwentyToolsByNameWithTheirHints) {
  const OrderedJson tools = tool_router().list();
  const std::vector<std::string> names = {
      "add_meeting_to_folder", "create_folder",        "delete_folder",          "generate_summary",
      "get_meeting_transcript", "get_meetings",        "get_recording_status",   "list_meeting_folders",
      "list_meetings",          "query_meetings",      "remove_meeting_from_folder", "rename_meeting",
      "rename_speaker",         "retranscribe_meeting", "search_meetings",       "search_transcripts",
      "start_recording",        "stop_recording",      "update_folder",          "update_private_notes"};
  // Stops the test on a wrong count, since the loop below indexes the list by the expected names.
  ASSERT_EQ(tools.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(tools[i]["name"], names[i]);

  // Holds each tool's hints as compact text, or "-" for a tool that has none. A name that is not
  // listed reads as an empty text, so it cannot pass for a tool without hints.
  std::map<std::string, std::string> annotations;
  for (const auto& tool : tools) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : tool.items()) keys.push_back(k);
    const bool has_hints = tool.contains("annotations");
    // The keys are compared as a sequence, so their order is checked too, and an extra key fails.
    std::vector<std::string> expected = {"name", "description", "inputSchema"};
    if (has_hints) expected.push_back("annotations");
    EXPECT_EQ(keys, expected);
    annotations[tool["name"]] = has_hints ? json_compact(tool["annotations"]) : "-";
  }
  EXPECT_EQ(annotations["query_meetings"], R"({"readOnlyHint":true,"openWorldHint":true})");
  EXPECT_EQ(annotations["retranscribe_meeting"], R"({"destructiveHint":true})");
  EXPECT_EQ(annotations["rename_speaker"], R"({"idempotentHint":true})");
  EXPECT_EQ(annotations["list_meetings"], R"({"readOnlyHint":true})");
  for (const char* plain : {"generate_summary", "update_private_notes", "start_recording", "stop_recording"}) {
    EXPECT_EQ(annotations[plain], "-") << plain;
  }
  // Index 16 is start_recording in the sorted names above. A new tool that sorts before it moves
  // this index.
  EXPECT_EQ(json_compact(tools[16]["inputSchema"]), R"({"properties":{},"type":"object"})");
}

// Assistants choose tools by these texts: each is checked whole, byte for byte.
TEST(Catalogue, PublishesEachToolsDescriptionExactly) {
  std::ifstream in(std::string(ORLAVINE_MCP_FIXTURES) + "/tool_descriptions.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const Json expected = Json::parse(text.str());
  // Both sides are objects keyed by tool name, so a tool found on one side only fails just as a
  // changed text does.
  Json published = Json::object();
  for (const auto& tool : tool_router().list()) published[tool["name"].get<std::string>()] = tool["description"];
  EXPECT_EQ(published, expected);
  // Checked apart from the fixture, so that rewriting the fixture along with the text cannot drop
  // these words unnoticed.
  for (const char* name : {"query_meetings", "generate_summary"}) {
    EXPECT_NE(published[name].get<std::string>().find("orlavine server"), std::string::npos) << name;
  }
}

TEST(Catalogue, ToolsOfOneArgumentTypeShareOneSchemaObject) {
  const ToolCatalogue catalogue = tool_router();
  EXPECT_EQ(catalogue.find("generate_summary")->input_schema, catalogue.find("retranscribe_meeting")->input_schema);
  EXPECT_EQ(catalogue.find("add_meeting_to_folder")->input_schema,
            catalogue.find("remove_meeting_from_folder")->input_schema);
  // A second router built on this thread hands out the same schema object, not an equal copy.
  EXPECT_EQ(tool_router().find("list_meetings")->input_schema, catalogue.find("list_meetings")->input_schema);
}

// A case with an empty error must read; the others must fail with exactly that text. A value that
// reads where an error was expected shows as an empty text.
TEST(ArgumentReaders, FollowTheCommonRulesAndNameWhatWasFound) {
  struct Case {
    std::string arguments;
    std::string error;  // empty: reads
  };
  // Null counts as absent for an optional field and unknown keys are ignored, but nothing is
  // converted: 10.0 is refused although it is whole, and so is the string "10".
  const Case list_cases[] = {
      {"{}", ""},
      {R"({"limit":null,"offset":3,"unknown":[1,2],"time_range":"last_week"})", ""},
      {R"({"limit":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"limit":2.5})", "invalid type: floating point `2.5`, expected usize"},
      {R"({"limit":10.0})", "invalid type: floating point `10.0`, expected usize"},
      {R"({"limit":"10"})", "invalid type: string \"10\", expected usize"},
      {R"({"time_range":"yesterday"})",
       "unknown variant `yesterday`, expected one of `today`, `last7_days`, `last30_days`, `this_week`, "
       "`last_week`, `all`"},
      {R"({"from_date":5})", "invalid type: integer `5`, expected a string"},
      {"[]", "invalid type: sequence, expected struct ListMeetingsParams"},
  };
  for (const Case& c : list_cases) {
    const auto r = read_params<ListMeetingsParams>(Json::parse(c.arguments));
    EXPECT_EQ(r.ok() ? "" : r.error().short_text(), c.error) << c.arguments;
  }
  const auto list = read_params<ListMeetingsParams>(Json::parse(R"({"time_range":"last_week","offset":3})"));
  EXPECT_EQ(list->time_range, TimeRange::LastWeek);
  EXPECT_EQ(list->offset, 3u);
  EXPECT_FALSE(list->limit.has_value());

  // For a required field, leaving it out and passing null are different errors. The last case has
  // a good first element, so the elements after it must be looked at too.
  const Case get_cases[] = {
      {"{}", "missing field `meeting_ids`"},
      {R"({"meeting_ids":null})", "invalid type: null, expected a sequence"},
      {R"({"meeting_ids":["a",1]})", "invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : get_cases) {
    const auto r = read_params<GetMeetingsParams>(Json::parse(c.arguments));
    EXPECT_EQ(r.ok() ? "" : r.error().short_text(), c.error) << c.arguments;
  }
  const auto notes = read_params<UpdatePrivateNotesParams>(
      Json::parse(R"({"meeting_id":"m","operations":[{"op":"prepend","text":"x"},{"op":"append"}]})"));
  // The first operation is complete, so the error can only come from the second, which has no
  // text.
  EXPECT_EQ(notes.error().short_text(), "missing field `text`");

  // An operation as an object or a pair; its op as a name or a one-key object.
  const Case notes_cases[] = {
      {R"([["append","x"],[{"prepend":null},"y"],{"op":{"append":null},"text":"z"}])", ""},
      {R"([{"op":"Append","text":"x"}])", "unknown variant `Append`, expected `append` or `prepend`"},
      {R"([["append"]])", "invalid length 1, expected struct NotesOperation with 2 elements"},
      {R"(["append"])", "invalid type: string \"append\", expected struct NotesOperation"},
      {R"([{"op":{"append":1},"text":"x"}])", "invalid type: map, expected enum NotesOp"},
      {R"([{"op":"append","text":null}])", "invalid type: null, expected a string"},
  };
  for (const Case& c : notes_cases) {
    // Only the operations vary between cases; the doubled braces are how fmt writes a single one.
    const auto r = read_params<UpdatePrivateNotesParams>(
        Json::parse(fmt::format(R"({{"meeting_id":"m","operations":{}}})", c.arguments)));
    EXPECT_EQ(r.ok() ? "" : r.error().short_text(), c.error) << c.arguments;
  }
  const auto forms = read_params<UpdatePrivateNotesParams>(
      Json::parse(R"({"meeting_id":"m","operations":[["append","x"],[{"prepend":null},"y"]]})"));
  ASSERT_TRUE(forms.ok());
  // Reading without an error is not enough: the pair with a one-key op must also give the right op
  // and text.
  EXPECT_EQ(forms->operations[1].op, NotesOp::Prepend);
  EXPECT_EQ(forms->operations[1].text, "y");
}

}  // namespace
}  // namespace orlavine::mcp
