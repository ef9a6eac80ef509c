// Reading and searching transcripts, the question over meetings and the note
// writer, on a small library and against the fake service.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "config/config.h"
#include "config/paths.h"
#include "core/file_cache.h"
#include "core/fs.h"
#include "core/i18n.h"
#include "core/text.h"
#include "core/utf8.h"
#include "fakes/fake_chat.h"
#include "fakes/fake_service.h"
#include "fixture_library.h"
#include "mcp/tools_transcripts.h"
#include "platform/fake/fake_credential_store.h"
#include "search/words_index.h"
#include "session/file_caches.h"
#include "session/files.h"
#include "session/store.h"
#include "support/other_user.h"
#include "support/temp_home.h"

namespace orlavine::mcp {
namespace {

using session::Segment;
using testing::FixtureMeeting;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds one-second segments that all carry the speaker "Ana", so without a timestamp each
// rendered line starts with the same five code points, "Ana: ". The expected page sizes in the
// tests below rely on that prefix.
std::vector<Segment> segments_of(std::vector<std::pair<double, std::string>> lines) {
  std::vector<Segment> out;
  for (auto& [start, text] : lines) out.push_back(Segment{start, start + 1, "Ana", "outros", text});
  return out;
}

TEST(TranscriptPages, ClampsAndTimestamps) {
  // One given value goes through both clamps. An absent budget becomes 40000 and a given one is
  // held to 1000..80000; an absent passage limit becomes 20 and a given one is held to 1..100. So
  // 50 is raised to 1000 as a budget but stays 50 as a limit.
  struct Clamp {
    std::optional<uint64_t> given;
    uint64_t budget, limit;
  };
  for (const Clamp& c : {Clamp{std::nullopt, 40000, 20}, Clamp{0, 1000, 1}, Clamp{1, 1000, 1},
                         Clamp{1000, 1000, 100}, Clamp{1001, 1001, 100}, Clamp{80001, 80000, 100},
                         Clamp{1000000, 80000, 100}, Clamp{50, 1000, 50}}) {
    // The value printed on failure is unsigned, so an absent one shows as the largest 64-bit
    // number and not as -1.
    EXPECT_EQ(transcript_budget(c.given), c.budget) << c.given.value_or(-1);
    EXPECT_EQ(passage_limit(c.given), c.limit) << c.given.value_or(-1);
  }
  // Seconds are cut, not rounded: 3725.9 is 1 h 2 min 5 s, and 59.999 stays in the first minute.
  // Hours run on past a day, so 90000 gives 25 and 360000 gives three digits. A negative or NaN
  // start is shown as zero.
  struct Stamp {
    double start;
    std::string text;
  };
  for (const Stamp& s : {Stamp{3725.9, "[01:02:05] Ana: x"}, Stamp{90000, "[25:00:00] Ana: x"},
                         Stamp{360000, "[100:00:00] Ana: x"}, Stamp{-3, "[00:00:00] Ana: x"},
                         Stamp{std::nan(""), "[00:00:00] Ana: x"}, Stamp{59.999, "[00:00:59] Ana: x"}}) {
    EXPECT_EQ(transcript_page(segments_of({{s.start, "x"}}), 0, 1000, true).text, s.text) << s.start;
  }
  EXPECT_EQ(transcript_page(segments_of({{5, "x"}}), 0, 1000, false).text, "Ana: x");
}

// Walks the same table over plain and accented text of equal length in code points. A count in
// bytes would pass for the first and fail for the second, whose letters take two bytes each in
// UTF-8.
TEST(TranscriptPages, TheBudgetCountsCodePointsWithLineFeedsAndTheFirstLineAlwaysGoes) {
  // "Ana: " + 5 letters + "\n" = 11 code points a line, whatever the letters' bytes.
  const auto ascii = segments_of({{0, "aaaaa"}, {1, "bbbbb"}, {2, "ccccc"}});
  const auto accented = segments_of({{0, "ééééé"}, {1, "ççççç"}, {2, "ããããã"}});
  // The next field is the index of the first segment left for a later page. Two lines need 22, so
  // a budget of 21 stops after one and 22 takes both. A budget of 5 is too small even for one
  // line, yet that line goes out, so a caller following the index always moves on. A start of 3 is
  // past the end and stays at 3.
  struct Case {
    std::size_t start;
    uint64_t budget;
    std::size_t next;
  };
  for (const auto* segments : {&ascii, &accented}) {
    for (const Case& c : {Case{0, 21, 1}, Case{0, 22, 2}, Case{0, 33, 3}, Case{0, 5, 1}, Case{2, 5, 3},
                          Case{1, 1000, 3}, Case{3, 1000, 3}}) {
      const TranscriptPage page = transcript_page(*segments, c.start, c.budget, false);
      EXPECT_EQ(page.next, c.next) << c.start << " " << c.budget;
      // The line feed after the last line is counted against the budget but not written: the
      // two-line page checked below needs 22 and holds 21 code points.
      EXPECT_FALSE(page.text.ends_with('\n'));
    }
  }
  EXPECT_EQ(transcript_page(ascii, 0, 22, false).text, "Ana: aaaaa\nAna: bbbbb");
}

TEST(QueryContext, BlocksHoldWhatTheMeetingHas) {
  session::SessionRecord r;
  // The date in the heading is worked out from the id: 20250303-100000-000 reads as
  // 2025-03-03T10:00. An id that is no date leaves the parentheses empty, as the second case
  // shows.
  r.id = "20250303-100000-000";
  r.title = "Orçamento";
  struct Case {
    std::string name;
    QueryMeeting meeting;
    std::string block;
  };
  // Starts from a meeting whose optional parts are all absent, so each case names only what it
  // adds.
  auto with = [&](auto change) {
    QueryMeeting m{r, std::nullopt, std::nullopt, std::nullopt};
    change(m);
    return m;
  };
  const Case cases[] = {
      {"heading only", with([](QueryMeeting&) {}), "## [20250303-100000-000] Orçamento (2025-03-03T10:00)\n"},
      {"id that is no date", with([](QueryMeeting& m) { m.record.id = "x"; }), "## [x] Orçamento ()\n"},
      {"everything", with([](QueryMeeting& m) {
         m.roster = std::vector<std::string>{"Ana", "Bruno"};
         m.record.summary = "Aprovado.";
         m.private_notes = "Ver custos.";
         m.transcript = "[00:00:00] Ana: oi";
       }),
       "## [20250303-100000-000] Orçamento (2025-03-03T10:00)\nParticipants: Ana, Bruno\n\n### Summary\nAprovado.\n"
       "\n### Private notes\nVer custos.\n\n### Transcript\n[00:00:00] Ana: oi\n"},
      {"blank summary and notes, empty roster, empty transcript file", with([](QueryMeeting& m) {
         // Empty and absent are not treated alike. An empty roster and a summary or notes of
         // nothing but white space drop their sections, while a transcript that is present but
         // empty still gets its heading; only an absent one leaves it out.
         m.roster = std::vector<std::string>{};
         m.record.summary = "  \n";
         m.private_notes = "\t";
         m.transcript = "";
       }),
       "## [20250303-100000-000] Orçamento (2025-03-03T10:00)\n\n### Transcript\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(query_block(c.meeting), c.block) << c.name;
}

TEST(QueryContext, StopsAtTheBudgetAndCutsTheLastBlockOnACharacter) {
  auto meeting = [](std::string id, std::string notes) {
    session::SessionRecord r;
    r.id = std::move(id);
    return QueryMeeting{r, std::nullopt, std::move(notes), std::nullopt};
  };
  // Heading "## [a]  ()\n" is 11 code points; with notes "\n### Private notes\n" (19) + text + "\n".
  const std::vector<QueryMeeting> meetings = {meeting("a", "ééé"), meeting("b", "ççç"), meeting("c", "x")};
  // The budget is tested before each block, and the line feed after a block is added on top, so
  // the text may end one code point over. With 35, the first block and its line feed fill the
  // budget and the second never starts; with 36 there is room for one code point of it, giving 35
  // + 1 + 1 = 37.
  struct Case {
    std::size_t budget;
    std::vector<std::string> used;
    std::size_t chars;
  };
  // Blocks of 34, 34 and 32 code points, each followed by a line feed.
  for (const Case& c : {Case{10000, {"a", "b", "c"}, 35 + 35 + 33}, Case{34, {"a"}, 35}, Case{35, {"a"}, 35},
                        Case{36, {"a", "b"}, 37}, Case{33, {"a"}, 34}, Case{5, {"a"}, 6}}) {
    const QueryContext built = query_context(meetings, c.budget);
    EXPECT_EQ(built.meetings_used, c.used) << c.budget;
    EXPECT_EQ(count_chars(built.text), c.chars) << c.budget;
    // The notes hold two-byte letters, so a cut counted in bytes could land inside one and leave
    // invalid UTF-8.
    EXPECT_TRUE(is_valid_utf8(built.text)) << c.budget;
  }
  // The real budget: a meeting starts while fewer than 150,000 code points are in.
  const std::vector<QueryMeeting> big = {meeting("a", std::string(149960, 'x')), meeting("b", "y"),
                                         meeting("c", "z")};
  // The first block is 11 + 19 + 149960 + 1 = 149991 code points, 149992 with its line feed. The
  // second is cut to the 8 that remain, its line feed makes the total one over the budget, and the
  // third never starts.
  const QueryContext cut = query_context(big);
  EXPECT_EQ(cut.meetings_used, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(count_chars(cut.text), QUERY_CONTEXT_BUDGET + 1);
}

TEST(QueryContext, ThePromptIsFilledInOnePass) {
  // Both values contain placeholders of their own. Filling one after the other would put the
  // question into the meeting notes, or the notes into the question; the expected text keeps those
  // braces as they came.
  const std::string prompt = query_prompt("notes say {question} and {context}", "what {context}?");
  EXPECT_EQ(prompt,
            "You answer questions about the user's recorded work meetings.\n\nUse only the meeting material below. "
            "Answer in the same language as the question. After each claim, cite the meeting it came from as "
            "[meeting_id]. If the material does not answer the question, say so instead of guessing.\n\n--- "
            "MEETINGS ---\nnotes say {question} and {context}\n--- END ---\n\nQuestion: what {context}?\n");
}

// Gives each test a home directory of its own holding the small library, a fake service, a manual
// clock and a context wired to fakes. The helpers call the tools through the same parameter reader
// and return plain JSON, so a test can compare a whole answer in one line.
class TranscriptToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This flag is global, so TearDown sets it back to false for the tests that run later in the
    // same process.
    UI_ENGLISH = true;
    // Writes three meetings: 20250303-100000-000 and 20250305-143000-500, which have transcripts,
    // and 20250310-090000, which has none. The counts and ids expected below depend on them.
    for (const auto& m : testing::small_library()) testing::write_meeting(m);
    (void)credentials_->write(config::ACCOUNT_CREDENTIAL, "tok-123");
    context_.config = std::make_shared<config::Config>();
    context_.clock = &clock_;
    context_.events = events_;
    // The context shares this store with the fixture, so a test that removes the credential
    // through its own pointer changes what the next tool call finds.
    context_.credentials = credentials_;
    context_.sessions = session::create_session_manager().manager;
  }
  void TearDown() override { UI_ENGLISH = false; }

  // Parses the arguments, calls the tool and folds both outcomes into one value: an error comes
  // back as a JSON string with its message, a success as the parsed object. The parameters are
  // dereferenced unchecked, so the arguments must be valid for P; only refusals made by the tool
  // itself can be tested through here.
  template <typename P, typename F>
  Json run(F tool, const std::string& arguments, std::stop_token stop = {}) {
    auto outcome = tool(context_, *read_params<P>(Json::parse(arguments)), stop);
    return outcome.is_error ? Json(outcome.text) : Json::parse(outcome.text);
  }
  Json search(const std::string& a) { return run<SearchTranscriptsParams>(&search_transcripts, a); }
  Json read(const std::string& a) { return run<GetTranscriptParams>(&get_meeting_transcript, a); }
  Json query(const std::string& a, std::stop_token stop = {}) {
    return run<QueryMeetingsParams>(&query_meetings, a, stop);
  }
  Json summary(const std::string& a, std::stop_token stop = {}) {
    return run<MeetingIdParams>(&generate_summary, a, stop);
  }

  // Declared first, so it is built before the other members and destroyed after them.
  testing::TempHome home_;
  testing::FakeService service_;
  ManualClock clock_;
  std::shared_ptr<platform::FakeCredentialStore> credentials_ = std::make_shared<platform::FakeCredentialStore>();
  std::shared_ptr<platform::RecordingEventSink> events_ = std::make_shared<platform::RecordingEventSink>();
  McpContext context_;
};

TEST_F(TranscriptToolsTest, SearchFindsUtterancesNewestFirstWithTheirNeighbours) {
  // Case and accents are folded on both sides: "BOM DIA" finds "Bom dia." and "orcamento" finds
  // the accented word. Keywords are alternatives, so passages matching either one are returned.
  const Json found = search(R"({"keywords":["BOM DIA", "orcamento"]})");
  EXPECT_EQ(found["meetings_searched"], 3);
  EXPECT_EQ(found["passage_count"], 3);
  EXPECT_EQ(found["limit_reached"], false);
  const Json& p = found["passages"];
  EXPECT_EQ(p[0], Json::parse(R"({"context_after":["[00:00:05] Você: Bom dia a todos."],"context_before":[],
    "meeting_id":"20250305-143000-500","meeting_title":"Daily de vendas","segment_index":0,"speaker":"Outros",
    "text":"Bom dia.","timestamp":"00:00:00"})"));
  // A neighbour is given even when it is a match itself: the first two passages are adjacent
  // utterances, and each appears in the other's context.
  EXPECT_EQ(p[1]["context_before"], Json::parse(R"(["[00:00:00] Outros: Bom dia."])"));
  EXPECT_EQ(p[1]["context_after"], Json::array());
  EXPECT_EQ(p[2]["meeting_id"], "20250303-100000-000");
  EXPECT_EQ(p[2]["segment_index"], 0);

  struct Case {
    std::string arguments;
    std::size_t passages;
    std::size_t searched;
    bool limit_reached;
  };
  const Case cases[] = {
      {R"({"keywords":["bom dia"],"limit":1})", 1, 3, true},
      {R"({"keywords":["bom dia"],"limit":2})", 2, 3, true},
      {R"({"keywords":["bom dia"],"speaker":"outros"})", 1, 3, false},
      {R"({"keywords":["bom dia"],"speaker":""})", 2, 3, false},
      {R"({"keywords":["bom todos"]})", 1, 3, false},
      {R"({"keywords":["bom"],"meeting_ids":[" 20250303-100000-000 ","nope"]})", 0, 1, false},
      {R"({"keywords":["bom"],"meeting_ids":[]})", 0, 0, false},
      {R"({"keywords":["bom dia"],"meeting_ids":["20250305-143000-500"],"to_date":"2025-03-04"})", 0, 0, false},
      {R"({"keywords":["revisar"],"participant":"bruno"})", 1, 1, false},
  };
  for (const Case& c : cases) {
    const Json r = search(c.arguments);
    EXPECT_EQ(r["passage_count"], c.passages) << c.arguments;
    EXPECT_EQ(r["meetings_searched"], c.searched) << c.arguments;
    EXPECT_EQ(r["limit_reached"], c.limit_reached) << c.arguments;
  }
  EXPECT_EQ(search(R"({"keywords":[" ", ""]})"), "Pass at least one non-empty keyword.");
  // The date is wrong here too, but the keyword check comes first and its message is the one
  // returned.
  EXPECT_EQ(search(R"({"keywords":[" "],"from_date":"x"})"), "Pass at least one non-empty keyword.");
  EXPECT_EQ(search(R"({"keywords":["a"],"from_date":"2024-13-01"})"), "Invalid date '2024-13-01'. Use YYYY-MM-DD.");
}

// A transcript written by another program, with its accents escaped and in
// capitals: the search folds what the file says, not how it is written, and
// a file that is no JSON gives nothing.
TEST_F(TranscriptToolsTest, SearchFindsWordsHoweverTheFileWritesThem) {
  const std::string id = "20250301-100000-000";
  testing::write_meeting({id, "Escapes", 60, std::nullopt, "", std::nullopt, {}});
  // The raw string puts the backslash escapes into the file as they stand. The second utterance
  // also writes its accent as a separate combining mark and its emoji as a surrogate pair.
  testing::write_file(*session::transcript_json_path(id),
                      R"([{"start": 0, "end": 1, "speaker": "Ana", "text": "A\u00c7\u00c3O \"r\u00e1pida\""},)"
                      R"( {"start": 1, "end": 2, "speaker": "Bia", "text": "cafe\u0301 \ud83d\ude00"}])");
  struct Case {
    std::string keywords;
    int passages;
  };
  // The keywords cover each form in the file: accented or bare, with the quotation marks that the
  // file escapes, and across the emoji. In the fifth case the first word is found nowhere and the
  // second keyword alone brings the passage.
  const Case cases[] = {{R"(["ação"])", 1}, {R"(["\"rapida\""])", 1}, {R"(["café"])", 1},
                        {R"(["😀 cafe"])", 1}, {R"(["xilofone", "acao rapida"])", 1}, {R"(["xilofone"])", 0}};
  for (const Case& c : cases) {
    const Json found = search(R"({"meeting_ids":[")" + id + R"("],"keywords":)" + c.keywords + "}");
    EXPECT_EQ(found["passage_count"], c.passages) << c.keywords;
  }
  // The closing bracket is missing, so the text is not JSON although the utterance inside it is
  // complete, and that utterance is not salvaged.
  testing::write_file(*session::transcript_json_path(id), R"([{"start": 0, "end": 1, "speaker": "Ana", "text": "acao"})");
  EXPECT_EQ(search(R"({"meeting_ids":[")" + id + R"("],"keywords":["acao"]})")["passage_count"], 0);
}

// More meetings than the transcripts read ahead of the scan, every other one
// with a match: the passages still come newest meeting first, and a limit
// ends the scan where it is reached.
TEST_F(TranscriptToolsTest, ManyMeetingsGivePassagesNewestFirstUpToTheLimit) {
  constexpr int kMeetings = 150;
  for (int i = 0; i < kMeetings; ++i) {
    // The month and day grow with i and the last part is i itself, so ids sort in the order they
    // are written: i = 0 is 20240101-100000-000 and i = 149 is 20240610-100000-149. The odd ones,
    // 75 of the 150, carry the word along with their own number.
    testing::write_meeting({fmt::format("2024{:02}{:02}-100000-{:03}", 1 + i / 28, 1 + i % 28, i), "M", 60, std::nullopt,
                            "", std::nullopt, {{"Ana", i % 2 == 0 ? "sem nada" : fmt::format("Xilofone {}", i)}}});
  }
  const Json all = search(R"({"keywords":["xilofone"],"limit":100})");
  ASSERT_EQ(all["passage_count"], 75);
  for (int p = 0; p < 75; ++p) {
    // The newest match is number 149 and each next one is two lower, so passage p must hold 149 -
    // 2p; the last, p = 74, holds 1.
    EXPECT_EQ(all["passages"][p]["text"], fmt::format("Xilofone {}", kMeetings - 1 - 2 * p)) << p;
  }
  const Json few = search(R"({"keywords":["xilofone"],"limit":5})");
  ASSERT_EQ(few["passage_count"], 5);
  EXPECT_EQ(few["limit_reached"], true);
  EXPECT_EQ(few["passages"][4]["text"], fmt::format("Xilofone {}", kMeetings - 9));
}

// Reads a long transcript the way a client would, passing each next_offset back as the offset, and
// checks that the joined pages equal the full text with nothing lost or repeated.
TEST_F(TranscriptToolsTest, TheTranscriptReadsInPagesUntilNextOffsetIsNull) {
  std::vector<std::pair<std::string, std::string>> long_talk;
  for (int i = 0; i < 300; ++i) long_talk.push_back({"Ana", fmt::format("frase {} {}", i, std::string(30, 'a'))});
  testing::write_meeting({"20250401-090000-000", "Longa", 0, std::nullopt, "", std::nullopt, long_talk});
  std::string all;
  // Kept as JSON, not as a number, because the last page answers null and that is what ends the
  // loop.
  Json next = 0;
  int pages = 0;
  while (!next.is_null()) {
    const Json page = read(fmt::format(R"({{"meeting_id":" 20250401-090000-000","offset":{},"max_chars":1000}})",
                                       next.get<int>()));
    EXPECT_EQ(page["offset"], next);
    EXPECT_EQ(page["total_segments"], 300);
    EXPECT_EQ(page["truncated"], !page["next_offset"].is_null());
    EXPECT_LE(count_chars(page["transcript"].get<std::string>()), 1000u);
    // A page carries no line feed after its last line, so one is added here to join it to the
    // next; the comparison after the loop adds the same one to the full text.
    all += page["transcript"].get<std::string>() + "\n";
    next = page["next_offset"];
    ++pages;
  }
  const auto segments = session::load_segments("20250401-090000-000");
  EXPECT_EQ(all, session::transcript_text(segments) + "\n");
  // Even without timestamps the 300 lines come to 13690 code points with their line feeds, which
  // cannot fit in ten pages of 1000.
  EXPECT_GT(pages, 10);

  // An offset equal to the number of segments is no error: it gives an empty last page.
  EXPECT_EQ(read(R"({"meeting_id":"20250401-090000-000","offset":300})"),
            Json::parse(R"({"meeting_id":"20250401-090000-000","next_offset":null,"offset":300,"title":"Longa",
                            "total_segments":300,"transcript":"","truncated":false})"));
  // The id is trimmed for the lookup, as the paged reads above show with their leading space, but
  // the message quotes it as it was given.
  EXPECT_EQ(read(R"({"meeting_id":" nope "})"), "Meeting ' nope ' not found.");
  // The bare id names a meeting of the library; with a path in front it is answered like an
  // unknown one.
  EXPECT_EQ(read(R"({"meeting_id":"../20250303-100000-000"})"), "Meeting '../20250303-100000-000' not found.");
}

// A re-transcription that kept the earlier text of a refused stretch: the
// page says which stretches are missing and which of them are old text.
TEST_F(TranscriptToolsTest, ATranscriptWithKeptStretchesNamesThem) {
  testing::write_meeting({"20250403-090000-000", "Parcial", 0, std::nullopt, "", std::nullopt,
                          {{"Ana", "dito antes"}, {"Você", "dito agora"}}});
  const Json plain = read(R"({"meeting_id":"20250403-090000-000"})");
  EXPECT_FALSE(plain.contains("failed_pieces")) << plain.dump();
  ASSERT_TRUE(session::update_session_record("20250403-090000-000", [](session::SessionRecord& r) {
                // The total is a number stored beside the list, not its length: two pieces in
                // total, one of them failed.
                r.failed_pieces = session::FailedPieces{2, {{"outros", 0.0, 9.5, "limite", true}}};
                return Ok();
              }).ok());
  const Json page = read(R"({"meeting_id":"20250403-090000-000"})");
  EXPECT_EQ(page["failed_pieces"],
            Json::parse(R"({"pieces":[{"channel":"outros","end":9.5,"error":"limite","kept_earlier_text":true,)"
                        R"("start":0.0}],"total":2})"));
  // The failed pieces are reported next to the text; the transcript itself stays the same.
  EXPECT_EQ(page["transcript"], plain["transcript"]);
}

TEST_F(TranscriptToolsTest, AMeetingWithoutUtterancesSaysWhy) {
  testing::write_meeting({"20250402-090000-000", "Gravando", 0, std::nullopt, "", std::nullopt, {},
                          session::SessionState::Processing});
  struct Case {
    std::string id, status;
    Json error;
  };
  // A meeting still being processed reports "pending", while one that simply has no transcript
  // reports "none". The whole object is compared, so no other key may appear in such an answer.
  for (const Case& c : {Case{"20250402-090000-000", "pending", nullptr}, Case{"20250310-090000", "none", nullptr}}) {
    const Json r = read(fmt::format(R"({{"meeting_id":"{}"}})", c.id));
    EXPECT_EQ(r, Json({{"meeting_id", c.id}, {"transcript", nullptr}, {"transcript_status", c.status},
                       {"progress", "Pronto."}, {"error", c.error}}))
        << c.id;
  }
}

// What stands at a transcript's name that is not the user's own regular file
// is neither read nor waited on by the search, as by every other reader of
// the library's files: a FIFO with a writer that would feed it their words,
// another user's link to their file, the user's link to /dev/zero; each is set
// aside, and the search answers with the other meetings' passages only. The
// library's caches read the transcripts first and set such things aside
// themselves, so the last case gets past them: the user's transcript, read
// and kept by them, is given to another user, their words in it, through a
// link of its own outside the folder, which the folder's watch does not hear;
// the search's own reading is then the one that meets it.
TEST_F(TranscriptToolsTest, SearchReadsOnlyTheUsersOwnTranscripts) {
  // Giving files to another user needs rights an ordinary account lacks, so the test is skipped
  // without them.
  if (!testing::can_become_other_user()) GTEST_SKIP() << testing::NOT_ROOT;
  const std::string id = "20250301-100000-000";
  testing::write_meeting({id, "Plantada", 60, std::nullopt, "", std::nullopt, {{"Ana", "bom dia"}}});
  const fs::path transcript = *session::transcript_json_path(id);
  // The text matches the searched words, so it would show up as a passage if it were read, and
  // "plantado" occurs nowhere else, which makes a leak easy to find in the dumped answer.
  const std::string planted = R"([{"start":0,"end":1,"speaker":"Eles","text":"bom dia plantado"}])";
  testing::TempDir theirs_dir;
  const fs::path theirs = theirs_dir.path() / "theirs.json";
  testing::write_file(theirs, planted);
  ASSERT_EQ(::chown(theirs.c_str(), testing::OTHER_UID, testing::OTHER_GID), 0);
  // A writer that feeds the FIFO once a reader opens it: a search that opened
  // it would read their words instead of waiting for ever.
  ::signal(SIGPIPE, SIG_IGN);

  struct Case {
    std::string name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(transcript.c_str(), 0666), 0); }},
      {"another user's link to their file",
       [&] {
         fs::create_symlink(theirs, transcript);
         // lchown changes the owner of the link itself; chown would follow it to the target, which
         // already belongs to the other user.
         ASSERT_EQ(::lchown(transcript.c_str(), testing::OTHER_UID, testing::OTHER_GID), 0);
       }},
      {"the user's link to /dev/zero", [&] { fs::create_symlink("/dev/zero", transcript); }},
      {"the user's transcript given away unseen, their words in it",
       [&] {
         testing::write_file(transcript, R"([{"start":0,"end":1,"speaker":"Ana","text":"bom dia"}])");
         (void)search(R"({"keywords":["bom dia"]})");
         const fs::path hard = theirs_dir.path() / "hard.json";
         fs::remove(hard);
         // A hard link is a second name for the same inode. Truncating, writing and changing the
         // owner through it alters the file at the transcript's name while that name in the
         // library folder is never touched.
         ASSERT_EQ(::link(transcript.c_str(), hard.c_str()), 0);
         Fd fd(::open(hard.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
         ASSERT_EQ(::write(fd.get(), planted.data(), planted.size()), static_cast<ssize_t>(planted.size()));
         ASSERT_EQ(::fchown(fd.get(), testing::OTHER_UID, testing::OTHER_GID), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs the name free. Removing a symlink takes away the link and leaves its target
    // alone, so their file and /dev/zero are not affected.
    fs::remove(transcript);
    // Things set aside are renamed with this suffix. One left from the case before would let the
    // check below pass without anything having been set aside.
    fs::remove(fs::path(transcript) += ".alheio");
    c.plant();
    std::jthread writer;
    if (fs::is_fifo(transcript)) {
      writer = std::jthread([&] {
        Fd fd(::open(transcript.c_str(), O_WRONLY | O_CLOEXEC));
        // The search may move the FIFO away before this thread gets to open it; the open then
        // fails, and there is nothing to write to.
        if (fd.get() >= 0) (void)!::write(fd.get(), planted.data(), planted.size());
      });
    }
    const Json found = search(R"({"keywords":["bom dia"]})");
    // The planted meeting still counts as searched, next to the three of the small library; only
    // its passages are missing.
    EXPECT_EQ(found["meetings_searched"], 4);
    EXPECT_EQ(found["passage_count"], 2);
    EXPECT_EQ(found.dump().find("plantado"), std::string::npos);
    // symlink_status looks at the link itself, so this holds for a planted link whatever it points
    // to.
    EXPECT_TRUE(fs::exists(fs::symlink_status(fs::path(transcript) += ".alheio")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(transcript)));
    // get_meeting_transcript finds nothing there either.
    EXPECT_EQ(read(R"({"meeting_id":")" + id + R"("})")["transcript_status"], "none");
    if (writer.joinable()) {
      // A writer still waiting for a reader gets one that lets it go.
      Fd release(::open((fs::path(transcript) += ".alheio").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      // Opening the read end without blocking frees a writer stuck in its own open. The join must
      // happen while that descriptor is still held, at the end of this block it is closed.
      writer.join();
    }
  }
  EXPECT_EQ(testing::read_file(theirs), planted);
}

// A library of generated meetings searched without the words index and with
// it: the same answers, and with it the first search after a start reads only
// the transcripts the index cannot rule out; one changed since is read again.
// A copy of the library (cp -a) answers the same too: its first search reads
// each transcript to tell by its bytes that it is the one the index knows
// (and passes over those that cannot match without parsing them), after
// which the keeper reads none of them.
TEST_F(TranscriptToolsTest, TheWordsIndexChangesWhatIsReadNeverWhatIsFound) {
  // The setting outlives the test, so the last line puts the usual value back. Later calls with
  // the same value are made for their other effect, a fresh start of the library.
  session::set_file_caches_settle(0s);
  search::WordsRefresh how;
  how.settle = 0s;
  how.clock = &clock_;
  // "xilo" and "fone" are separate words, so "xilofone" is in no transcript until the test puts it
  // there. The rest mixes accents, capitals, digits, punctuation and a single letter, the forms in
  // which an index and a plain scan could come to differ.
  const std::vector<std::string> words = {"orçamento", "Reunião", "prazo", "cliente",  "ação",      "xilo",
                                          "fone",      "plano",   "2025",  "revisão,", "né?",       "ÓTIMO",
                                          "proposta",  "comercial", "revisada", "a"};
  // A fixed seed gives the same library on every run. The numbers are reduced with % because the
  // standard fixes the output of mt19937 but not that of its distributions.
  std::mt19937 random(7);
  std::vector<std::string> ids;
  for (int i = 0; i < 120; ++i) {
    testing::FixtureMeeting m{fmt::format("2024{:02}{:02}-100000-{:03}", 1 + i / 28, 1 + i % 28, i), "M", 60};
    const int utterances = 1 + static_cast<int>(random() % 6);
    for (int u = 0; u < utterances; ++u) {
      std::string text;
      const int n = 3 + static_cast<int>(random() % 8);
      for (int w = 0; w < n; ++w) text += (w == 0 ? "" : " ") + words[random() % words.size()];
      m.utterances.emplace_back(u % 2 == 0 ? "Ana" : "Bia", text);
    }
    testing::write_meeting(m);
    ids.push_back(m.id);
  }
  const std::string searches[] = {
      R"({"keywords":["xilofone"]})",
      R"({"keywords":["xilo fone"],"limit":100})",
      R"({"keywords":["proposta comercial revisada"],"limit":100})",
      R"({"keywords":["ótimo", "NE?"],"limit":100})",
      R"({"keywords":["acao cliente"],"speaker":"bia","limit":100})",
      R"({"keywords":["2025 prazo"],"limit":5})",
      R"({"keywords":["ão,"],"limit":100})",
      R"({"keywords":["xilofone", "a"],"limit":100})",
  };
  const fs::path index = search::words_index_path();
  // Without an index on disk, the answers gathered next come from plain scanning and serve as the
  // measure for all the later ones.
  fs::remove_all(index);
  std::vector<Json> truth;
  for (const std::string& s : searches) truth.push_back(search(s));

  ASSERT_TRUE(search::refresh_words_index(index, how).ok());
  session::set_file_caches_settle(0s);  // a start: the library taken again from its index
  // The counters only ever run on, so each check takes the difference from a value read just
  // before. Here it must be zero: the index alone rules out every transcript for a word none of
  // them has.
  std::size_t before = search_transcript_reads();
  EXPECT_EQ(search(searches[0])["passage_count"], 0);
  EXPECT_EQ(search_transcript_reads() - before, 0U);
  for (std::size_t i = 0; i < std::size(searches); ++i) EXPECT_EQ(search(searches[i]), truth[i]) << searches[i];

  // Copied with its index: the library reads each transcript once to tell
  // the copy by its bytes, and the first search, the keeper then and the
  // next search read none of them.
  testing::TempDir elsewhere;
  ASSERT_TRUE(testing::copy_profile_to(elsewhere.path()));
  session::set_file_caches_settle(0s);
  const std::size_t library_reads = session::library_file_reads();
  before = search_transcript_reads();
  EXPECT_EQ(search(searches[0]), truth[0]);
  EXPECT_EQ(search_transcript_reads() - before, 0U);
  EXPECT_GT(session::library_file_reads(), library_reads);
  const std::size_t keeper_reads = search::words_index_reads();
  // The path is asked for again because the profile in use is now the copy; the index variable
  // still names the one in the first home.
  ASSERT_TRUE(search::refresh_words_index(search::words_index_path(), how).ok());
  EXPECT_EQ(search::words_index_reads(), keeper_reads);
  before = search_transcript_reads();
  EXPECT_EQ(search(searches[0]), truth[0]);
  EXPECT_EQ(search_transcript_reads() - before, 0U);
  for (std::size_t i = 0; i < std::size(searches); ++i) EXPECT_EQ(search(searches[i]), truth[i]) << searches[i];
  // A transcript changed behind the program's back with its size and times
  // kept: the bytes tell, and the word is found.
  const auto changed = std::find_if(ids.begin(), ids.end(), [](const std::string& id) {
    return testing::read_file(*session::transcript_json_path(id)).find("proposta") != std::string::npos;
  });
  ASSERT_NE(changed, ids.end());
  const fs::path path = *session::transcript_json_path(*changed);
  std::string bytes = testing::read_file(path);
  // Both words are eight bytes long, so the file keeps its size, and only the first occurrence
  // changes, which is why exactly one passage is expected.
  bytes.replace(bytes.find("proposta"), 8, "xilofone");
  testing::rewrite_keeping_times(path, bytes);
  const Json found = search(searches[0]);
  EXPECT_EQ(found["passage_count"], 1);
  EXPECT_EQ(found["passages"][0]["meeting_id"], *changed);
  // Goes back to the first home. The word planted in the copy stays behind there, so the meeting
  // written next is the only one that can match.
  config::set_profile_dir_override(home_.path());
  session::set_file_caches_settle(0s);

  testing::write_meeting({ids[5], "M", 60, std::nullopt, "", std::nullopt, {{"Ana", "Xilofone agora"}}});
  before = search_transcript_reads();
  EXPECT_EQ(search(searches[0])["passage_count"], 1);
  // The one read is the transcript rewritten since the index was built; the index still rules out
  // the others.
  EXPECT_EQ(search_transcript_reads() - before, 1U);
  session::set_file_caches_settle(FILE_CACHE_SETTLE);
}

// A transcript past the bound every reader of the library's files holds to is
// read no further by the search than by the transcript reader: neither gives
// its words.
TEST_F(TranscriptToolsTest, SearchReadsATranscriptOnlyUpToTheBound) {
  const std::string id = "20250301-100000-000";
  testing::write_meeting({id, "Enorme", 60, std::nullopt, "", std::nullopt, {}});
  std::string huge = R"([{"start":0,"end":1,"speaker":"Ana","text":"xilofone"})";
  // Spaces fill the text up to the bound and the closing bracket lands one byte past it. Read
  // whole, the file is valid JSON with a match; cut at the bound, it is no JSON at all.
  huge.resize(OWN_FILE_LIMIT, ' ');
  huge += "]";
  testing::write_file(*session::transcript_json_path(id), huge);
  huge.clear();
  EXPECT_EQ(search(R"({"keywords":["xilofone"]})")["passage_count"], 0);
  EXPECT_EQ(read(R"({"meeting_id":")" + id + R"("})")["transcript_status"], "none");
}

TEST_F(TranscriptToolsTest, QueryChecksComeBeforeTheServiceAndTheAnswerComesWithoutFences) {
  // One more than the ten allowed, and none of them names a meeting, so the cases also show the
  // order of the checks: an empty query first, then the count, then the lookup of each id, which
  // stops at the first unknown one.
  const std::string eleven = R"(["a","b","c","d","e","f","g","h","i","j","k"])";
  struct Case {
    std::string arguments, text;
  };
  const Case refusals[] = {
      {R"({"query":"  ","meeting_ids":)" + eleven + "}", "query cannot be empty."},
      {R"({"query":"q","meeting_ids":)" + eleven + "}", "Pass at most 10 meeting_ids."},
      {R"({"query":"q","meeting_ids":["20250303-100000-000"," nope ","x"]})", "Meeting ' nope ' not found."},
  };
  for (const Case& c : refusals) EXPECT_EQ(query(c.arguments), c.text) << c.arguments;
  // None of the refusals may cost a request.
  EXPECT_EQ(service_.request_count(), 0u);

  testing::script_chat(service_, {testing::chat_reply("```markdown\nFoi aprovado [20250303-100000-000].\n```")});
  const Json answer = query(R"({"query":"O que foi decidido?","meeting_ids":[]})");
  // Without ids, the prompt is built from summaries and notes and leaves transcripts out. The
  // daily meeting has neither, so it is not used although it has a transcript; the other two go in
  // newest first.
  EXPECT_EQ(answer, Json::parse(R"({"answer":"Foi aprovado [20250303-100000-000].",
                                    "meetings_used":["20250310-090000","20250303-100000-000"]})"));
  const auto prompts = testing::chat_prompts(service_);
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0],
            query_prompt("## [20250310-090000] Retro do time (2025-03-10T09:00)\nParticipants: Carla Dias\n\n### "
                         "Summary\nAções definidas.\n\n"
                         "## [20250303-100000-000] Planejamento de orçamento 2025 (2025-03-03T10:00)\nParticipants: "
                         "Ana Souza, Bruno Lima\n\n### Summary\nOrçamento aprovado.\n\n### Private notes\nBudget "
                         "review next week.\n\n",
                         "O que foi decidido?"));
}

TEST_F(TranscriptToolsTest, QueryWithIdsIncludesTranscriptsReadFromTheCheckedId) {
  testing::script_chat(service_, {testing::chat_reply("ok")});
  // The same meeting twice, once with a space in front: both resolve to the trimmed id, and the
  // repetition is kept, so its block goes into the prompt twice.
  const Json answer = query(R"({"query":"q","meeting_ids":[" 20250305-143000-500","20250305-143000-500"]})");
  EXPECT_EQ(answer["meetings_used"], Json::parse(R"(["20250305-143000-500","20250305-143000-500"])"));
  const std::string block =
      "## [20250305-143000-500] Daily de vendas (2025-03-05T14:30)\n\n### Transcript\n[00:00:00] Outros: Bom "
      "dia.\n[00:00:05] Você: Bom dia a todos.\n\n";
  EXPECT_EQ(testing::chat_prompts(service_).at(0), query_prompt(block + block, "q"));

  (void)credentials_->remove(config::ACCOUNT_CREDENTIAL);
  EXPECT_EQ(query(R"({"query":"q"})"), "Entre na sua conta orlavine para transcrever e resumir.");
}

TEST_F(TranscriptToolsTest, SummaryWritesTheNoteAndAnnouncesIt) {
  testing::script_chat(service_, {testing::chat_reply("# Revisão do orçamento\n\n## Resumo\nTudo certo.")});
  const Json done = summary(R"({"meeting_id":" 20250305-143000-500 "})");
  EXPECT_EQ(done["meeting_id"], "20250305-143000-500");
  // The answer must be the summary saved in the record, and the note file must contain the same
  // text.
  EXPECT_EQ(done["summary"], *session::load_session_record("20250305-143000-500")->summary);
  EXPECT_NE(read_text_file(*session::note_path("20250305-143000-500"))->find(done["summary"].get<std::string>()),
            std::string::npos);
  EXPECT_EQ(events_->events(), (std::vector<std::pair<std::string, Json>>{{"session:changed", Json("20250305-143000-500")}}));

  EXPECT_EQ(summary(R"({"meeting_id":"nope"})"), "Meeting 'nope' not found.");
  EXPECT_EQ(summary(R"({"meeting_id":"20250310-090000"})"), "This session has no transcript to summarize.");
  // The two failed calls announced nothing, so the count is still one.
  EXPECT_EQ(events_->events().size(), 1u);
}

TEST_F(TranscriptToolsTest, AStoppedSummaryLetsGoOfTheMeeting) {
  service_.hold();
  std::stop_source stop;
  Json first;
  std::thread call([&] { first = summary(R"({"meeting_id":"20250305-143000-500"})", stop.get_token()); });
  // Waits until the first call has its request at the service. Only then is the meeting surely
  // taken, and the second call below is refused for that reason and not by chance.
  ASSERT_TRUE(service_.wait_for_in_flight(1));
  EXPECT_EQ(summary(R"({"meeting_id":"20250305-143000-500"})"), "A summary is already in progress for this session.");
  stop.request_stop();
  // The join comes before the service is released, so it is the stop and not a reply that ends the
  // call. It also has to come before first is read, since the other thread writes it.
  call.join();
  service_.release();
  EXPECT_TRUE(first.is_string()) << first;
  // An entry left in this set would have every later summary of the meeting refused as already in
  // progress.
  EXPECT_TRUE(session::lock_session_manager(*context_.sessions)->summarizing.empty());
  // The abandoned request may still take a reply of its own.
  testing::script_chat(service_, {testing::chat_reply("# T\n\nOk."), testing::chat_reply("# T\n\nOk.")});
  const Json again = summary(R"({"meeting_id":"20250305-143000-500"})");
  // A failed call gives a string, which cannot be indexed by key, so the test stops here instead
  // of reading the summary out of it.
  ASSERT_TRUE(again.is_object()) << again;
  EXPECT_NE(again["summary"].get<std::string>().find("Ok."), std::string::npos);
}

}  // namespace
}  // namespace orlavine::mcp
