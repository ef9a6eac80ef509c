/*
 * Runs generate_note from a stored session to its saved note, against a scripted chat service and
 * a clock the tests control. The fixture saves a finished recording; a test typically adds a
 * transcript, queues the replies in the order the requests will come, calls the generator and
 * checks the prompts, the session record and the Markdown file. A text within the chunk limit
 * takes one request, while one split at line feeds takes a request per chunk and then a merge.
 * Calls share the session manager's summarizing set, which must give the session up after success,
 * failure or cancellation.
 */
#include "summarize/note.h"

#include <gtest/gtest.h>

#include <thread>

#include "config/paths.h"
#include "chat_fixture.h"
#include "core/i18n.h"
#include "session/participants.h"
#include "session/store.h"
#include "summarize/note_text.h"
#include "summarize/prompts.h"

namespace orlavine::summarize {
namespace {

using orlavine::testing::AutoAdvance;
using orlavine::testing::chat_prompts;
using orlavine::testing::chat_reply;
using orlavine::testing::read_file;
using orlavine::testing::script_chat;
using orlavine::testing::ScriptedReply;
using orlavine::testing::write_file;

// The first two groups supply the date and time in the note's header: 20260307-140500 is shown as
// 07/03/2026 às 14:05.
const std::string ID = "20260307-140500-123";

// Saves one finished session under ID before each test body, so a test adds just what it varies.
// The old summary_backend value is there so that a test can see a new note clear it.
class GenerateNote : public testing::ChatFixture {
 protected:
  GenerateNote() : manager_(session::create_session_manager()) {
    session::SessionRecord record;
    record.id = ID;
    record.title = "Gravação";
    record.state = session::SessionState::Done;
    record.started_at = 1772892300.0;
    record.duration_seconds = 1805;
    record.summary_backend = "antigo";
    // ASSERT_TRUE returns from the function and cannot be used in a constructor, so a failed save
    // is reported here without stopping the test.
    EXPECT_TRUE(session::save_session_record(record));
  }

  void transcript(std::string_view text) { write_file(config::transcripts_dir() / (ID + ".txt"), text); }
  std::filesystem::path note_file() const { return config::notes_dir() / (ID + ".md"); }
  // Loads the record again at each call, so a test compares what was stored and not an object it
  // already holds. The session must exist, because the result is dereferenced at once.
  session::SessionRecord record() const { return *session::load_session_record(ID); }
  bool summarizing() { return session::lock_session_manager(*manager_.manager)->summarizing.count(ID) > 0; }

  Result<session::SessionDetail> generate(std::string_view id = ID, std::stop_token stop = {}) {
    // Has to live through the call below: retry waits are made on clock_, and this lets them pass
    // without real time.
    AutoAdvance advance(clock_);
    return generate_note(config_, credentials_, *manager_.manager, id, clock_, stop);
  }

  // One manager serves every call of a test, since its summarizing set is what makes a second run
  // on the same session fail.
  session::NewSessionManager manager_;
};

TEST_F(GenerateNote, OneRequestWritesTheRecordAndTheNoteFile) {
  transcript("[00:00:01] Você: vamos falar do budget\n[00:00:05] Outros: ok");
  session::Participants participants{{"Ana Lima", "Bruno"}, {}};
  ASSERT_TRUE(session::write_participants(ID, participants));
  write_file(config::corrections_path(), R"({"budget": "orçamento"})");
  // The fence, the title line and the rule under it are all removed before storing, which leaves
  // the heading and its bullet as the summary.
  script_chat(service_, {chat_reply("```markdown\nTITULO: Orçamento do PMO\n---\n## Orçamento\n- aprovado\n```")});

  auto detail = generate();
  ASSERT_TRUE(detail) << detail.error().full_text();
  EXPECT_EQ(chat_prompts(service_),
            std::vector<std::string>{single_prompt("Participantes: Ana Lima, Bruno\n\n[00:00:01] Você: vamos falar "
                                                   "do orçamento\n[00:00:05] Outros: ok")});
  const auto stored = record();
  EXPECT_EQ(stored.title, "Orçamento do PMO");
  EXPECT_EQ(stored.summary, "## Orçamento\n- aprovado");
  EXPECT_TRUE(stored.has_summary);
  // The fixture stored "antigo" here, so an empty value proves that the generation cleared it.
  EXPECT_EQ(stored.summary_backend, std::nullopt);
  EXPECT_EQ(stored.state, session::SessionState::Done);
  // The header's date comes from the id and its length from duration_seconds: 1805 / 60 is 30.08,
  // shown as 30 min.
  EXPECT_EQ(read_file(note_file()),
            "# Orçamento do PMO\n\n> 07/03/2026 às 14:05 · 30 min · gravado com orlavine\n\n## Orçamento\n- aprovado\n");
  EXPECT_EQ(detail->record, stored);
  EXPECT_EQ(detail->note_markdown, read_file(note_file()));
  // The stored transcript keeps its words; only the request was corrected.
  EXPECT_NE(read_file(config::transcripts_dir() / (ID + ".txt")).find("budget"), std::string::npos);
  EXPECT_FALSE(summarizing());
}

TEST_F(GenerateNote, ExactlyTheLimitIsOneRequestAndOneByteMoreIsChunked) {
  // Two lines making exactly 200,000 bytes.
  const std::string first(120000, 'a');
  // 200,000 - 120,000 - 1 for the line feed leaves 79,999 bytes. Counted line by line, each with a
  // line feed, the text would come to 200,001 and split, so the single request shows that the
  // whole length is compared first.
  const std::string second(NOTE_CHUNK_LIMIT - first.size() - 1, 'b');
  transcript(first + "\n" + second);
  script_chat(service_, {chat_reply("corpo")});
  ASSERT_TRUE(generate());
  EXPECT_EQ(chat_prompts(service_), std::vector<std::string>{single_prompt(first + "\n" + second)});

  // One more byte makes 200,001, over the limit, and the only line feed is where the text divides.
  transcript(first + "\n" + second + "b");
  script_chat(service_, {chat_reply("- um"), chat_reply("- dois"), chat_reply("TITULO: Final\ncorpo final")});
  ASSERT_TRUE(generate());
  const auto prompts = chat_prompts(service_);
  // The service keeps the prompts of both runs: index 0 is the single request above, 1 and 2 are
  // the chunks and 3 is the merge.
  ASSERT_EQ(prompts.size(), 4u);
  EXPECT_EQ(prompts[1], chunk_prompt(1, 2, first));
  EXPECT_EQ(prompts[2], chunk_prompt(2, 2, second + "b"));
  EXPECT_EQ(prompts[3], merge_prompt("### Trecho 1\n- um\n\n### Trecho 2\n- dois"));
  EXPECT_EQ(record().title, "Final");
}

TEST_F(GenerateNote, ThreeChunksThenTheMergeWithTheParticipantsOnlyInTheFirst) {
  ASSERT_TRUE(session::write_participants(ID, session::Participants{{"Ana"}, {}}));
  // Two such lines count 300,002 bytes with their line feeds, over the limit, so each line becomes
  // a chunk of its own.
  const std::string line(150000, 'x');
  transcript(line + "\n" + line + "\n" + line);
  script_chat(service_, {chat_reply("- a"), chat_reply("- b"), chat_reply("- c"), chat_reply("nota")});
  ASSERT_TRUE(generate());
  const auto prompts = chat_prompts(service_);
  ASSERT_EQ(prompts.size(), 4u);
  // The participants line is put before the text ahead of splitting, so it lands in the first
  // chunk, which still fits at about 150,020 bytes.
  EXPECT_EQ(prompts[0], chunk_prompt(1, 3, "Participantes: Ana\n\n" + line));
  EXPECT_EQ(prompts[1], chunk_prompt(2, 3, line));
  EXPECT_EQ(prompts[2], chunk_prompt(3, 3, line));
  EXPECT_EQ(prompts[3], merge_prompt("### Trecho 1\n- a\n\n### Trecho 2\n- b\n\n### Trecho 3\n- c"));
}

TEST_F(GenerateNote, AChunkFailureStopsTheRequestsAndChangesNothing) {
  transcript(std::string(150000, 'x') + "\n" + std::string(150000, 'y'));
  ScriptedReply broken;
  broken.status = 500;
  broken.body = R"({"error":{"message":"falhou"}})";
  script_chat(service_, {chat_reply("- a"), broken});
  // Taken before the call so that the record file can be compared byte for byte after the failure.
  const std::string before = read_file(config::notes_dir() / (ID + ".json"));
  auto detail = generate();
  ASSERT_FALSE(detail);
  EXPECT_EQ(detail.error().full_text(), "orlavine API: falhou");
  // The two chunk requests and nothing more: the 500 is not retried, and the merge is never sent
  // without all its extracts.
  EXPECT_EQ(service_.request_count(), 2u);
  EXPECT_EQ(read_file(config::notes_dir() / (ID + ".json")), before);
  EXPECT_FALSE(std::filesystem::exists(note_file()));
  // Released after the failure: the next request is accepted.
  EXPECT_FALSE(summarizing());
  script_chat(service_, {chat_reply("- a"), chat_reply("- b"), chat_reply("nota")});
  EXPECT_TRUE(generate());
}

TEST_F(GenerateNote, RetryWaitsAndTextsReachTheCaller) {
  transcript("texto");
  ScriptedReply limited;
  limited.status = 429;
  // A body without an error message makes the caller see the built-in text for status 429.
  limited.body = "{}";
  script_chat(service_, {limited, limited, limited});
  auto detail = generate();
  ASSERT_FALSE(detail);
  EXPECT_EQ(detail.error().full_text(), "orlavine API: limite de requisições atingido - tente de novo em instantes.");
  // Three attempts have two waits between them, 3 and then 6 seconds; after the third refusal the
  // call gives up without waiting again.
  EXPECT_EQ(clock_.waits(), (std::vector<double>{3.0, 6.0}));
  EXPECT_FALSE(summarizing());
}

TEST_F(GenerateNote, AnEmptyReplyClearsTheNoteButLeavesTheOldFile) {
  transcript("texto");
  write_file(note_file(), "# nota antiga\n");
  // A fence with nothing inside strips to an empty body without a title, so the call succeeds, the
  // summary is emptied and the title stays.
  script_chat(service_, {chat_reply("```\n```")});
  auto detail = generate();
  ASSERT_TRUE(detail) << detail.error().full_text();
  EXPECT_FALSE(record().has_summary);
  EXPECT_EQ(record().summary, "");
  EXPECT_EQ(record().title, "Gravação");
  EXPECT_EQ(read_file(note_file()), "# nota antiga\n");
}

TEST_F(GenerateNote, AReplyWithoutTitleLineKeepsTheTitle) {
  transcript("texto");
  // Only the unaccented word marks a title line, so this first line remains part of the summary.
  script_chat(service_, {chat_reply("Título: Não vale\n## A")});
  ASSERT_TRUE(generate());
  EXPECT_EQ(record().title, "Gravação");
  EXPECT_EQ(record().summary, "Título: Não vale\n## A");
}

TEST_F(GenerateNote, RefusalsBeforeAnyRequest) {
  struct Case {
    std::string id;
    std::optional<std::string> transcript;
    std::string pt;
    std::string en;
  };
  // The first two ids fail although ID has a transcript, so the id itself is refused, even when it
  // ends in that of a real session. The others have no usable text: no file, white space including
  // the Unicode U+3000, or bytes that are not valid UTF-8.
  const Case cases[] = {
      {"20990101-000000-000", "x", "Sessão '20990101-000000-000' não encontrada.",
       "Session '20990101-000000-000' not found."},
      {"../notes/" + ID, "x", "Sessão '../notes/" + ID + "' não encontrada.",
       "Session '../notes/" + ID + "' not found."},
      {ID, std::nullopt, "Esta sessão não tem transcrição para resumir.",
       "This session has no transcript to summarize."},
      {ID, " \n\t\u3000", "Esta sessão não tem transcrição para resumir.",
       "This session has no transcript to summarize."},
      {ID, "\xff\xfe", "Esta sessão não tem transcrição para resumir.",
       "This session has no transcript to summarize."},
  };
  for (const auto& c : cases) {
    // Removes what the previous case wrote, or the case without a transcript would find one.
    std::filesystem::remove(config::transcripts_dir() / (ID + ".txt"));
    if (c.transcript) transcript(*c.transcript);
    for (bool english : {false, true}) {
      UI_ENGLISH = english;
      auto detail = generate(c.id);
      ASSERT_FALSE(detail);
      EXPECT_EQ(detail.error().full_text(), english ? c.en : c.pt);
    }
    // The loop ends with English on, and this global would carry over to later tests that expect
    // Portuguese messages.
    UI_ENGLISH = false;
  }
  EXPECT_EQ(service_.request_count(), 0u);
  EXPECT_FALSE(summarizing());
}

TEST_F(GenerateNote, ASecondRequestWhileTheFirstRunsIsRefused) {
  transcript("texto");
  script_chat(service_, {chat_reply("TITULO: Primeira\nnota")});
  service_.hold();
  std::optional<Result<session::SessionDetail>> first;
  std::thread runner([&] { first = generate_note(config_, credentials_, *manager_.manager, ID, clock_); });
  // The second call must not start before the first has a request at the service; by then the
  // first run has entered the summarizing set.
  ASSERT_TRUE(service_.wait_for_in_flight(1));
  EXPECT_TRUE(summarizing());
  auto second = generate_note(config_, credentials_, *manager_.manager, ID, clock_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().full_text(), "Já existe um resumo em andamento para esta sessão.");
  // Comes before the join, since the runner is still waiting for the held reply.
  service_.release();
  runner.join();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(record().title, "Primeira");
  EXPECT_FALSE(summarizing());
  script_chat(service_, {chat_reply("de novo")});
  EXPECT_TRUE(generate());
  // The first run and the last one sent a request each; the refused call sent none.
  EXPECT_EQ(service_.request_count(), 2u);
}

// A rename made while the note is being written stays: the note's title only
// replaces the title the generation started from.
TEST_F(GenerateNote, ARenameMadeWhileTheNoteIsWrittenIsKept) {
  transcript("texto");
  script_chat(service_, {chat_reply("TITULO: Título da nota\nnota")});
  service_.hold();
  std::optional<Result<session::SessionDetail>> result;
  std::thread runner([&] { result = generate_note(config_, credentials_, *manager_.manager, ID, clock_); });
  ASSERT_TRUE(service_.wait_for_in_flight(1));
  // The rename falls between the start of the generation and its save, so the stored title no
  // longer equals the one the run began with.
  ASSERT_TRUE(session::set_session_title(ID, "Nome do usuário"));
  service_.release();
  runner.join();
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(record().title, "Nome do usuário");
  EXPECT_EQ(record().summary, "nota");
  EXPECT_EQ((*result)->record.title, "Nome do usuário");
  EXPECT_TRUE(read_file(note_file()).starts_with("# Nome do usuário\n"));
}

// A caller that gives up (its stop request) still gives the meeting back.
TEST_F(GenerateNote, AnAbandonedCallReleasesTheMeeting) {
  transcript("texto");
  service_.hold();
  std::stop_source stop;
  std::optional<Result<session::SessionDetail>> result;
  std::thread runner(
      [&] { result = generate_note(config_, credentials_, *manager_.manager, ID, clock_, stop.get_token()); });
  ASSERT_TRUE(service_.wait_for_in_flight(1));
  stop.request_stop();
  // Joined while the reply is still held, so it is the stop request that ends the call and not an
  // answer from the service.
  runner.join();
  service_.release();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_TRUE(result->error().has(ErrorKind::Cancelled)) << result->error().full_text();
  EXPECT_FALSE(summarizing());
  EXPECT_FALSE(record().has_summary);
}

}  // namespace
}  // namespace orlavine::summarize
