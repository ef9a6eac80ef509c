/*
 * Writes small meeting libraries into a temporary home, runs the list, search and get meeting
 * tools on them by direct function call, and compares the JSON they answer with. Arguments mostly
 * arrive as JSON text, go through the same parameter reader for listing and searching, and come
 * back as parsed JSON or as the refusal text. The manual clock decides what the date presets mean,
 * and a folder list held by the fixture stands in for the folder file. The last tests also change
 * the file cache settle time, which lives outside the fixture and has to be put back for later
 * tests.
 */
#include <gtest/gtest.h>

#include "session/store.h"

#include <fmt/core.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "config/paths.h"
#include "fixture_library.h"
#include "mcp/meeting_json.h"
#include "mcp/tools_meetings.h"
#include "session/file_caches.h"
#include "support/temp_home.h"

namespace orlavine::mcp {
namespace {

using testing::FixtureMeeting;

class MeetingToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);  // the manual clock's 2025-01-01T00:00Z is then a Wednesday, locally too
    tzset();
    context_.config = std::make_shared<config::Config>();
    context_.clock = &clock_;
    // Read through `this` at call time, so a test may assign folders_ after SetUp and the next
    // tool call sees it.
    context_.folders = [this] { return folders_; };
  }

  // A refusal comes back as a JSON string holding the message, so a test can compare the result
  // with plain text. The parameters are dereferenced unchecked, so the arguments must be ones the
  // reader accepts.
  Json list(const std::string& arguments) {
    auto outcome = list_meetings(context_, *read_params<ListMeetingsParams>(Json::parse(arguments)), {});
    return outcome.is_error ? Json(outcome.text) : Json::parse(outcome.text);
  }
  Json search(const std::string& arguments) {
    auto outcome = search_meetings(context_, *read_params<SearchMeetingsParams>(Json::parse(arguments)), {});
    return outcome.is_error ? Json(outcome.text) : Json::parse(outcome.text);
  }
  // Keeps the order of the answer, so comparing with a vector checks the sorting as well as the
  // selection.
  static std::vector<std::string> ids(const Json& result) {
    std::vector<std::string> out;
    for (const auto& m : result["meetings"]) out.push_back(m["id"]);
    return out;
  }

  // Declared first and so destroyed last. context_ comes at the end because it points at clock_
  // and its folder callback reads folders_.
  testing::TempHome home_;
  ManualClock clock_;
  std::vector<search::FolderRef> folders_;
  McpContext context_;
};

TEST_F(MeetingToolsTest, ListMeetingsPagesNewestFirstWithClampedLimits) {
  // The counter is zero-padded to six digits, so sorting by id is sorting by number and 000119 is
  // the newest.
  for (int i = 0; i < 120; ++i) testing::write_meeting({fmt::format("20240101-{:06}-000", i), "m"});
  const Json first = list("{}");
  EXPECT_EQ(first["meetings"].size(), 50u);
  EXPECT_EQ(first["meetings"][0]["id"], "20240101-000119-000");
  EXPECT_EQ(first["next_offset"], 50);
  EXPECT_EQ(first["total_count"], 120);
  // From offset 100, 120 - 100 = 20 meetings are left, fewer than the default page of 50, so there
  // is no next offset.
  const Json third = list(R"({"offset":100})");
  EXPECT_EQ(third["meetings"].size(), 20u);
  EXPECT_TRUE(third["next_offset"].is_null());
  // A limit of 0 is raised to 1 rather than refused or taken as "no limit".
  EXPECT_EQ(list(R"({"limit":0})")["meetings"].size(), 1u);
  EXPECT_EQ(list(R"({"limit":500})")["meetings"].size(), 120u);
  // An offset past the end is an empty page that still reports the full count, while an unknown
  // folder matches nothing and so counts 0. Neither is an error.
  EXPECT_EQ(list(R"({"limit":500,"offset":1000})"), Json::parse(R"({"meetings":[],"next_offset":null,"total_count":120})"));
  EXPECT_EQ(list(R"({"folder_id":"nope"})"), Json::parse(R"({"meetings":[],"next_offset":null,"total_count":0})"));
}

TEST_F(MeetingToolsTest, ListMeetingsDateBoundsFromPresetsAndArguments) {
  // Today is Wednesday 2025-01-01.
  for (const char* id : {"20250101-080000-000", "20241230-080000-000", "20241229-080000-000", "20241223-080000-000",
                         "20241222-080000-000", "20241203-080000-000", "20241202-080000-000", "not-a-date"}) {
    // Most ids sit on either side of a preset's edge, so a bound that is one day off changes an
    // expected list. The undated one shows what happens to a meeting whose day can't be told.
    testing::write_meeting({id, "m"});
  }
  struct Case {
    std::string arguments;
    std::vector<std::string> ids;
  };
  // Weeks start on Monday: this week begins on 2024-12-30, and last week runs from the 23rd to the
  // 29th. The 30 days include today, so they reach back 29 days to 2024-12-03 and leave out the
  // 2nd. An empty from_date still overrides the preset and sets no bound, which lets the undated
  // meeting in. A time of day in from_date is ignored: 09:30 still admits the meeting of 08:00.
  // to_date includes its whole day, and reversed bounds give an empty list.
  const Case cases[] = {
      {R"({"time_range":"today"})", {"20250101-080000-000"}},
      {R"({"time_range":"this_week"})", {"20250101-080000-000", "20241230-080000-000"}},
      {R"({"time_range":"last_week"})", {"20241229-080000-000", "20241223-080000-000"}},
      {R"({"time_range":"last30_days"})",
       {"20250101-080000-000", "20241230-080000-000", "20241229-080000-000", "20241223-080000-000",
        "20241222-080000-000", "20241203-080000-000"}},
      {R"({"time_range":"today","from_date":""})",
       {"not-a-date", "20250101-080000-000", "20241230-080000-000", "20241229-080000-000", "20241223-080000-000",
        "20241222-080000-000", "20241203-080000-000", "20241202-080000-000"}},
      {R"({"from_date":"2024-12-29T09:30","to_date":"2024-12-29"})", {"20241229-080000-000"}},
      {R"({"from_date":"2024-12-30","to_date":"2024-12-29"})", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(list(c.arguments)), c.ids) << c.arguments;
  // Both values are bad, and the message names from_date's.
  EXPECT_EQ(list(R"({"from_date":"01/05/2024","to_date":"x"})"), "Invalid date '01/05/2024'. Use YYYY-MM-DD.");
}

TEST_F(MeetingToolsTest, TheWeekPresetsOnMondayAndOnSunday) {
  for (const char* id : {"20250105-080000-000", "20250106-080000-000", "20241230-080000-000", "20241229-080000-000"}) {
    testing::write_meeting({id, "m"});
  }
  // On a Monday the new week holds just that day. The Sunday before, 2025-01-05, belongs to last
  // week, which starts on 2024-12-30 and so leaves out the 29th.
  clock_.advance(std::chrono::days(5));  // Monday 2025-01-06
  EXPECT_EQ(ids(list(R"({"time_range":"this_week"})")), std::vector<std::string>{"20250106-080000-000"});
  EXPECT_EQ(ids(list(R"({"time_range":"last_week"})")),
            (std::vector<std::string>{"20250105-080000-000", "20241230-080000-000"}));
}

TEST_F(MeetingToolsTest, MetadataObjectReadsFoldersTranscriptAndParticipants) {
  testing::write_meeting({"20250303-100000-000", "Plano", 89, std::nullopt, "", std::vector<std::string>{"Ana"},
                          {{"Você", "oi"}}});
  // The first folder names the meeting twice but must appear once in the answer. The folders keep
  // the order of this list, and the one without the meeting is left out.
  folders_ = {{"fld-1", "Projetos", {"20250303-100000-000", "20250303-100000-000"}},
              {"fld-2", "Outra", {"x"}},
              {"fld-3", "Clientes", {"20250303-100000-000"}}};
  session::SessionRecord r = *session::load_session_record("20250303-100000-000");
  // Compared as text, so this also fixes the two-space indentation and the alphabetical keys. The
  // 89 seconds are 1.48 minutes, rounded to 1.0.
  EXPECT_EQ(json_tool_result(meeting_summary_json(context_, r)),
            R"({
  "date": "2025-03-03T10:00",
  "duration_minutes": 1.0,
  "folders": [
    {
      "id": "fld-1",
      "title": "Projetos"
    },
    {
      "id": "fld-3",
      "title": "Clientes"
    }
  ],
  "has_summary": false,
  "has_transcript": true,
  "id": "20250303-100000-000",
  "participants": [
    "Ana"
  ],
  "state": "done",
  "title": "Plano"
})");
  struct Case {
    double seconds;
    Json minutes;
  };
  // Minutes round to the nearest whole, with halves going up: 30 s is 0.5 and gives 1, 29 s gives
  // 0, and 90 s is 1.5 and gives 2. JSON has no infinity, so that becomes null.
  for (const Case& c : {Case{30, 1.0}, Case{29, 0.0}, Case{90, 2.0}, Case{std::numeric_limits<double>::infinity(), nullptr}}) {
    r.duration_seconds = c.seconds;
    EXPECT_EQ(meeting_summary_json(context_, r)["duration_minutes"], c.minutes) << c.seconds;
  }
  r.id = "../20250303-100000-000";  // never reaches outside the data folder
  EXPECT_EQ(meeting_summary_json(context_, r)["has_transcript"], false);
  // The other fields that could date the record are untouched, so a null here shows that the date
  // is taken from the id.
  EXPECT_EQ(meeting_summary_json(context_, r)["date"], nullptr);
}

TEST_F(MeetingToolsTest, AFinishedMeetingThatLacksPiecesSaysWhichInEveryMeetingAnswer) {
  for (const auto& m : testing::small_library()) testing::write_meeting(m);
  const std::string id = "20250303-100000-000";
  // The total of 9 is larger than the one piece listed, so an answer that counted the list instead
  // of passing on the stored total would fail.
  ASSERT_TRUE(session::update_session_record(id, [](session::SessionRecord& r) {
                r.state = session::SessionState::Done;
                r.failed_pieces = session::FailedPieces{9, {{"voce", 30.0, 61.5, "orlavine API: HTTP 503 Service Unavailable: x"}}};
                return Ok();
              }).ok());
  const Json expected = Json::parse(
      R"({"pieces":[{"channel":"voce","end":61.5,"error":"orlavine API: HTTP 503 Service Unavailable: x","start":30.0}],"total":9})");
  const auto got = get_meetings(context_, GetMeetingsParams{{id, "20250310-090000"}}, {});
  ASSERT_FALSE(got.is_error);
  const Json meetings = Json::parse(got.text)["meetings"];
  EXPECT_EQ(meetings[0]["state"], "done");
  EXPECT_EQ(meetings[0]["failed_pieces"], expected);
  // Meetings with nothing missing keep their answer as it was.
  EXPECT_FALSE(meetings[1].contains("failed_pieces"));
  const Json listing = list("{}");
  for (const Json& listed : listing["meetings"]) {
    // Compares presence with identity, so the key must be there for this meeting and absent, not
    // null or empty, for the others.
    EXPECT_EQ(listed.contains("failed_pieces"), listed["id"] == id) << listed.dump();
    if (listed["id"] == id) {
      EXPECT_EQ(listed["failed_pieces"], expected);
    }
  }
}

TEST_F(MeetingToolsTest, GetMeetingsReadsDetailsAndListsWhatItCannotFind) {
  for (const auto& m : testing::small_library()) testing::write_meeting(m);
  // Blanks around an id are trimmed for the lookup, so the first one is found, but ids not found
  // are returned exactly as they were passed, trailing space included. The path-like id counts as
  // not found even though its last part names a real meeting.
  const auto outcome = get_meetings(
      context_, GetMeetingsParams{{" 20250303-100000-000\t", "nope ", "../20250303-100000-000", "20250310-090000"}}, {});
  ASSERT_FALSE(outcome.is_error);
  const Json r = Json::parse(outcome.text);
  EXPECT_EQ(r["not_found"], Json::parse(R"(["nope ","../20250303-100000-000"])"));
  ASSERT_EQ(r["meetings"].size(), 2u);
  const Json& a = r["meetings"][0];
  // Fixes the number of fields in a detailed meeting, so adding or removing one means changing
  // this count.
  EXPECT_EQ(a.size(), 16u);
  EXPECT_EQ(a["speakers"], Json::parse(R"(["Você","Ana Souza"])"));
  EXPECT_EQ(a["segment_count"], 3);
  EXPECT_EQ(a["private_notes"], "Budget review next week.");
  EXPECT_EQ(a["summary"], "Orçamento aprovado.");
  EXPECT_EQ(a["error"], nullptr);
  const Json& b = r["meetings"][1];
  // A meeting without a transcript answers with zero, an empty array and an empty string instead
  // of nulls, and its shorter id, with no milliseconds, still gives a date.
  EXPECT_EQ(b["segment_count"], 0);
  EXPECT_EQ(b["speakers"], Json::array());
  EXPECT_EQ(b["private_notes"], "");
  EXPECT_EQ(b["has_transcript"], false);
  EXPECT_EQ(b["date"], "2025-03-10T09:00");

  // The two sizes just outside the accepted range. The eleven ids are identical, so repeats count
  // towards the limit.
  for (std::size_t n : {0u, 11u}) {
    const auto refused = get_meetings(context_, GetMeetingsParams{std::vector<std::string>(n, "x")}, {});
    EXPECT_EQ(refused, ToolOutcome::failure("Pass between 1 and 10 meeting_ids."));
  }
}

TEST_F(MeetingToolsTest, SearchMeetingsRanksByMatchedKeywordGroupsAndFilters) {
  testing::write_meeting({"20250301-100000-000", "Orçamento 2025", 60, "Budget final", ""});
  testing::write_meeting({"20250302-100000-000", "Orçamento", 60, std::nullopt, "budget", std::nullopt});
  testing::write_meeting({"20250303-100000-000", "orcamento sem ano", 60});
  testing::write_meeting({"20250304-100000-000", "Outro", 60, std::nullopt, "notas: ORÇAMENTO de 2025"});
  testing::write_meeting({"20250305-100000-000", "Daily", 60, std::nullopt, "", std::nullopt, {{"Você", "oi"}}});
  testing::write_meeting({"20250306-100000-000", "Vazia", 60});

  // A keyword matches when its words all occur, in any case and not necessarily side by side, as
  // in "ORÇAMENTO de 2025". The meeting of the 1st matches both keywords and leads. Those of the
  // 4th and the 2nd match one each, and the newer goes first. The 3rd lacks "2025" in its text,
  // and the year in its id doesn't count.
  const Json ranked = search(R"({"keywords":["orçamento 2025","budget"]})");
  EXPECT_EQ(ids(ranked), (std::vector<std::string>{"20250301-100000-000", "20250304-100000-000",
                                                   "20250302-100000-000"}));
  EXPECT_EQ(ranked["total_count"], 3);

  // A blank keyword filters nothing, so all six meetings remain, and with the limit raised to 1
  // the newest is returned.
  EXPECT_EQ(search(R"({"keywords":[""]})")["total_count"], 6);
  EXPECT_EQ(ids(search(R"({"keywords":[" "],"limit":0})")), std::vector<std::string>{"20250306-100000-000"});
  EXPECT_EQ(ids(search(R"({"participant":"VOCE"})")), std::vector<std::string>{"20250305-100000-000"});
  // Unlike a blank keyword, an empty participant still filters: it keeps the one meeting written
  // with a speaker.
  EXPECT_EQ(ids(search(R"({"participant":""})")), std::vector<std::string>{"20250305-100000-000"});
  EXPECT_EQ(ids(search(R"({"from_date":"2025-03-05","to_date":" "})")),
            (std::vector<std::string>{"20250306-100000-000", "20250305-100000-000"}));
  // The shape is right but there is no month 13, so the value is checked as a real date.
  EXPECT_EQ(search(R"({"from_date":"2024-13-01"})"), "Invalid date '2024-13-01'. Use YYYY-MM-DD.");
  const Json page = search(R"({"limit":2,"offset":2})");
  EXPECT_EQ(page["next_offset"], 4);
  EXPECT_EQ(search(R"({"offset":6})"), Json::parse(R"({"meetings":[],"next_offset":null,"total_count":6})"));
  folders_ = {{"fld-1", "F", {"20250302-100000-000", "20250306-100000-000"}}};
  // The filters combine: the meeting of the 6th is in the folder without the word, and that of the
  // 1st has the word but is outside the folder.
  EXPECT_EQ(ids(search(R"({"folder_id":"fld-1","keywords":["budget"]})")),
            std::vector<std::string>{"20250302-100000-000"});
}

// The folder file is read once per call, not once per meeting named.
TEST_F(MeetingToolsTest, ListingAndSearchReadTheFoldersOncePerCall) {
  for (int i = 0; i < 5; ++i) testing::write_meeting({fmt::format("20250301-10000{}-000", i), "Reunião"});
  folders_ = {{"fld-1", "F", {"20250301-100001-000", "20250301-100003-000"}}};
  int reads = 0;
  // Replaces the fixture's callback with one that counts. It refers to a local variable, so it
  // must not be called after this test body ends.
  context_.folders = [&] {
    ++reads;
    return folders_;
  };
  for (const char* arguments : {"{}", R"({"folder_id":"fld-1"})"}) {
    reads = 0;
    const Json listed = list(arguments);
    EXPECT_FALSE(listed["meetings"].empty()) << arguments;
    EXPECT_EQ(reads, 1) << "list " << arguments;
    reads = 0;
    const Json found = search(arguments);
    // With no keywords or participant, a search gives the same meetings in the same order as a
    // listing.
    EXPECT_EQ(found["meetings"], listed["meetings"]) << arguments;
    EXPECT_EQ(reads, 1) << "search " << arguments;
  }
  EXPECT_EQ(list(R"({"folder_id":"fld-1"})")["meetings"][0]["folders"], Json::parse(R"([{"id":"fld-1","title":"F"}])"));
}

// The library's files are kept read between calls (here every file counts as
// settled, so they are): a speaker renamed, a roster name changed or a title
// rewritten shows in the next search, though the files keep their size and
// change within the same second.
TEST_F(MeetingToolsTest, SearchSeesAChangeMadeJustBefore) {
  struct Settled {
    // Restoring in a destructor means a failed ASSERT, which returns from the test early, still
    // puts the settle time back.
    Settled() { session::set_file_caches_settle(std::chrono::seconds(0)); }
    ~Settled() { session::set_file_caches_settle(FILE_CACHE_SETTLE); }
  } settled;
  const std::string id = "20250301-100000-000";
  testing::write_meeting({id, "Orçamento", 60, std::nullopt, "", std::vector<std::string>{"Ana Souza"},
                          {{"Bruno Lima", "oi"}}});
  const auto found = [&](const std::string& arguments) { return search(arguments)["total_count"].get<int>(); };
  EXPECT_EQ(found(R"({"participant":"bruno"})"), 1);
  EXPECT_EQ(found(R"({"participant":"ana"})"), 1);
  EXPECT_EQ(found(R"({"keywords":["orçamento"]})"), 1);

  // One letter is swapped in the speaker's and the roster's names, so their byte lengths stay the
  // same and size alone can't reveal the change.
  ASSERT_TRUE(session::write_transcript(id, {{0, 5, "Bruna Lima", "outros", "oi"}}).ok());
  ASSERT_TRUE(session::write_participants(id, {{"Ane Souza"}, {}}).ok());
  ASSERT_TRUE(session::set_session_title(id, "Orcamentx").ok());
  // Old and new names are both checked: the old must stop matching, not merely the new begin to.
  EXPECT_EQ(found(R"({"participant":"bruno"})"), 0);
  EXPECT_EQ(found(R"({"participant":"bruna"})"), 1);
  EXPECT_EQ(found(R"({"participant":"ana"})"), 0);
  EXPECT_EQ(found(R"({"participant":"ane"})"), 1);
  EXPECT_EQ(found(R"({"keywords":["orçamento"]})"), 0);
  EXPECT_EQ(search(R"({"participant":"ane"})")["meetings"][0]["participants"], Json::parse(R"(["Ane Souza"])"));
}

// The listings, searches and readings answer byte for byte the same from the
// library's files alone, from its index, from the index of a copy of the
// library (new inodes, the same bytes and times), and with a piece of the
// index cut short.
TEST_F(MeetingToolsTest, AnswersAreTheSameWithAndWithoutTheIndex) {
  namespace fs = std::filesystem;
  // Each start of the program is the library started over; every file counts
  // as settled, so that what is read goes into the index.
  const auto restart = [] { session::set_file_caches_settle(std::chrono::seconds(0)); };
  restart();
  const DeferredFlush unflushed;  // nothing here need outlive a power cut
  // A small piece size makes these 24 meetings spill over several index files, which the check for
  // at least three entries below relies on.
  session::set_library_piece_bytes(1500);
  std::vector<std::string> ids;
  for (int i = 0; i < 24; ++i) {
    // For i = 5 this gives 20250306-105000-000. The counter is part of the time, so no two ids are
    // equal.
    const std::string id = fmt::format("20250{}0{}-1{:02}000-000", 2 + i % 2, 1 + i % 7, i);
    ids.push_back(id);
    std::optional<std::vector<std::string>> roster;
    if (i % 3 != 0) roster = std::vector<std::string>{fmt::format("Ana {}", i % 4), "Bruno Lima"};
    // Summary, notes and roster come and go at different steps (2, 5 and 3), so the index has to
    // carry absent values as well as present ones.
    testing::write_meeting({id, fmt::format("Reunião {} de orçamento", i), 600.0 * i,
                            i % 2 == 0 ? std::optional<std::string>(fmt::format("Resumo {}: prazo", i)) : std::nullopt,
                            i % 5 == 0 ? fmt::format("Notas {} sobre o prazo", i) : "", roster,
                            {{"Você", "oi"}, {fmt::format("Carla {}", i % 3), "olá"}}});
  }
  folders_ = {{"fld-1", "F", {ids[1], ids[4], ids[9]}}};
  // Collects the raw texts in a fixed order: three listings at 0 to 2, four searches at 3 to 6,
  // then one reading. They stay unparsed so that a difference in formatting also shows.
  const auto answers = [&] {
    std::vector<std::string> out;
    const auto text = [&](const ToolOutcome& outcome) { out.push_back(outcome.text); };
    for (const char* arguments : {"{}", R"({"folder_id":"fld-1"})", R"({"from_date":"2025-02-03","limit":5})"}) {
      text(list_meetings(context_, *read_params<ListMeetingsParams>(Json::parse(arguments)), {}));
    }
    for (const char* arguments : {R"({"participant":"ana 1"})", R"({"participant":"carla"})",
                                  R"({"keywords":["prazo","orçamento 1"]})", R"({"keywords":["notas"],"limit":2})"}) {
      text(search_meetings(context_, *read_params<SearchMeetingsParams>(Json::parse(arguments)), {}));
    }
    Json some = Json::array();
    for (int i : {0, 5, 10, 23}) some.push_back(ids[i]);
    text(get_meetings(context_, *read_params<GetMeetingsParams>(Json{{"meeting_ids", some}}), {}));
    return out;
  };
  const std::vector<std::string> from_files = answers();
  // The folder listing and the four searches must find something, or later comparisons could pass
  // on equally empty answers.
  for (std::size_t i : {1, 3, 4, 5, 6}) EXPECT_GT(Json::parse(from_files[i])["total_count"].get<int>(), 0) << i;
  ASSERT_TRUE(session::write_library_index_now().ok());
  const fs::path index = config::data_dir() / session::LIBRARY_INDEX_NAME;
  ASSERT_GE(std::distance(fs::directory_iterator(index), fs::directory_iterator()), 3);
  restart();
  EXPECT_EQ(answers(), from_files) << "from the index";

  // A copy of the whole data folder in its place.
  const fs::path original = home_.path() / "original";
  fs::rename(config::data_dir(), original);
  // The original stays on disk beside the copy, so the copied files get inodes of their own, while
  // -a keeps their times.
  ASSERT_EQ(std::system(fmt::format("cp -a '{}' '{}'", original.string(), config::data_dir().string()).c_str()), 0);
  restart();
  EXPECT_EQ(answers(), from_files) << "from a copy";
  ASSERT_TRUE(session::write_library_index_now().ok());

  // One piece cut short.
  const fs::path piece = std::next(fs::directory_iterator(index))->path();
  const std::string bytes = testing::read_file(piece);
  // Directory order is unspecified, so the piece cut may be any entry of the index, and the
  // answers must hold whichever it is.
  testing::write_file(piece, bytes.substr(0, bytes.size() / 2));
  restart();
  EXPECT_EQ(answers(), from_files) << "with a piece cut";
  session::set_library_piece_bytes(0);
  session::set_file_caches_settle(FILE_CACHE_SETTLE);
}

}  // namespace
}  // namespace orlavine::mcp
