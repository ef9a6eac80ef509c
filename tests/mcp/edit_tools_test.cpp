// The tools that change the library: private notes, renames, folders and the
// re-transcription's checks, on a small library.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include "config/paths.h"
#include "core/file_cache.h"
#include "core/fs.h"
#include "core/i18n.h"
#include "fixture_library.h"
#include "mcp/tools_edit.h"
#include "mcp/tools_folders.h"
#include "mcp/tools_recording.h"
#include "session/files.h"
#include "session/folders.h"
#include "session/private_notes.h"
#include "session/store.h"
#include "support/temp_home.h"
#include "sync/sync_state.h"

namespace orlavine::mcp {
namespace {

// The meeting most tests here edit. Its transcript has three utterances, by Você, Ana Souza and
// Você again, and the expected counts and texts below rest on that.
constexpr const char* kId = "20250303-100000-000";
using Events = std::vector<std::pair<std::string, Json>>;

// Reads a file raw, so that contents that are no UTF-8 text can be compared too. A file that
// cannot be opened gives an empty string.
std::string bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Calls the tools as plain functions on a context of its own, with the small library written anew
// for each test. home_ is declared first, so it exists before SetUp writes the meetings and is
// destroyed after the event sink and the context.
class EditToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The language is a global, and the expected refusals are in English. TearDown sets it back so
    // that tests run later in the same process do not inherit it.
    UI_ENGLISH = true;
    for (const auto& m : testing::small_library()) testing::write_meeting(m);
    context_.config = std::make_shared<config::Config>();
    // The context and the test share one sink, so a test can read what the tools announced.
    context_.events = events_;
    context_.sessions = session::create_session_manager().manager;
  }
  void TearDown() override { UI_ENGLISH = false; }

  // Reads the arguments with the server's own readers, then runs the tool. A refusal comes back as
  // a JSON string and an answer as the parsed JSON, so is_string and is_object tell them apart.
  // The arguments must be readable: the result is dereferenced unchecked.
  template <typename P, typename F>
  Json run(F tool, const std::string& arguments) {
    auto outcome = tool(context_, *read_params<P>(Json::parse(arguments)), {});
    return outcome.is_error ? Json(outcome.text) : Json::parse(outcome.text);
  }
  Json notes(const std::string& a) { return run<UpdatePrivateNotesParams>(&update_private_notes, a); }
  // No value means that the file could not be read, which differs from an empty file: operations
  // that are all blank leave an empty file where there was none.
  static std::optional<std::string> notes_file(const std::string& id = kId) {
    auto text = read_text_file(*session::private_notes_path(id));
    return text.ok() ? std::optional(*text) : std::nullopt;
  }
  // Gives a marker instead of an empty text when there is no file, so a test can show that a call
  // did not create one.
  static std::string folders_file() { return read_text_file(config::folders_path()).value_or("<none>"); }

  testing::TempHome home_;
  std::shared_ptr<platform::RecordingEventSink> events_ = std::make_shared<platform::RecordingEventSink>();
  McpContext context_;
};

// Operations apply in order, each to the result of the one before. A text is trimmed at its ends
// and joined to the notes by one blank line; a blank text is skipped. With "Agenda\n", appending D
// gives "Agenda\n\nD", and prepending S then gives "S\n\nAgenda\n\nD".
TEST_F(EditToolsTest, NotesOperationsGiveExactFiles) {
  struct Case {
    std::string name;
    std::optional<std::string> before;
    std::string operations;
    std::string after;
  };
  // Despite its name this is a single operation with its comma. Nineteen of them and the final "z"
  // make twenty, the most that one call may hold.
  const std::string twenty = R"({"op":"append","text":"x"},)";
  std::string many;
  for (int i = 0; i < 19; ++i) many += twenty;
  const Case cases[] = {
      {"append to no file", std::nullopt, R"([{"op":"append","text":"  Nota  \n"}])", "Nota"},
      {"prepend to no file", std::nullopt, R"([{"op":"prepend","text":"Nota"}])", "Nota"},
      {"append", "Agenda\n", R"([{"op":"append","text":"D"}])", "Agenda\n\nD"},
      {"prepend", "Agenda", R"([{"op":"prepend","text":"S"}])", "S\n\nAgenda"},
      {"both orders, a blank one skipped", "Agenda\n",
       R"([{"op":"append","text":"D"},{"op":"prepend","text":"   "},{"op":"prepend","text":"S"}])",
       "S\n\nAgenda\n\nD"},
      {"all blank: the old notes trimmed", "\n\n  Agenda  \n\n", R"([{"op":"append","text":" "}])", "Agenda"},
      {"all blank on no file: an empty file", std::nullopt, R"([{"op":"append","text":""}])", ""},
      {"inner lines kept", "a\r\n\r\n  b", R"([{"op":"append","text":"c\n  d"}])", "a\r\n\r\n  b\n\nc\n  d"},
      {"pair and one-key forms", "m", R"([["append","x"],[{"prepend":null},"y"]])", "y\n\nm\n\nx"},
      {"twenty operations", std::nullopt, "[" + many + R"({"op":"append","text":"z"}])",
       "x\n\nx\n\nx\n\nx\n\nx\n\nx\n\nx\n\nx\n\nx\n\nx\n\nx\n\nx\n\nx\n\nx\n\nx\n\nx\n\nx\n\nx\n\nx\n\nz"},
      {"20000 accented letters", std::nullopt,
       R"([{"op":"append","text":")" + [] {
         // Each of these letters takes two bytes in UTF-8, so the text is 40000 bytes long and is
         // still accepted: the limit of 20000 counts characters.
         std::string s;
         for (int i = 0; i < 20000; ++i) s += "é";
         return s;
       }() + R"("}])",
       [] {
         std::string s;
         for (int i = 0; i < 20000; ++i) s += "é";
         return s;
       }()},
  };
  for (const Case& c : cases) {
    // Clears what the last case left, so that a case without earlier notes really starts with no
    // file. Removing a file that is not there is no error.
    std::filesystem::remove(*session::private_notes_path(kId));
    if (c.before) {
      ASSERT_TRUE(write_atomic(*session::private_notes_path(kId), *c.before).ok());
    }
    // The id is sent with blanks around it, and the answer must carry it without them.
    const Json r = notes(fmt::format(R"({{"meeting_id":" {} ","operations":{}}})", kId, c.operations));
    // Stops with the refusal's text in the message, instead of comparing a string with the
    // expected object.
    ASSERT_TRUE(r.is_object()) << c.name << ": " << r;
    EXPECT_EQ(r, Json({{"meeting_id", kId}, {"private_notes", c.after}})) << c.name;
    EXPECT_EQ(notes_file(), c.after) << c.name;
  }
  // One event for each case, also for those whose operations are all blank, since they still write
  // the trimmed notes.
  EXPECT_EQ(events_->events().size(), std::size(cases));
  EXPECT_EQ(events_->events().back(), (std::pair<std::string, Json>{"session:changed", kId}));
}

// The assistant adds to the notes as they stand when it writes, and a page
// that read them before can no longer write over what it added.
TEST_F(EditToolsTest, AnAppendLandsOnTheLatestNotesAndAStaleSaveDoesNotUndoIt) {
  ASSERT_TRUE(write_atomic(*session::private_notes_path(kId), "Agenda").ok());
  const std::string page_read = "Agenda";
  // Another writer changes the notes after the page read them, so page_read no longer matches the
  // file.
  ASSERT_TRUE(session::write_private_notes(kId, "Agenda\nde outro aparelho").ok());
  EXPECT_EQ(notes(fmt::format(R"({{"meeting_id":"{}","operations":[{{"op":"append","text":"D"}}]}})", kId)),
            Json({{"meeting_id", kId}, {"private_notes", "Agenda\nde outro aparelho\n\nD"}}));
  std::optional<std::string> stale;
  // The save reports success although it writes nothing. What tells the caller is stale, which
  // receives the notes as they now stand.
  ASSERT_TRUE(session::write_private_notes_over(kId, "Agenda minha", page_read, stale).ok());
  EXPECT_EQ(stale, "Agenda\nde outro aparelho\n\nD");
  EXPECT_EQ(notes_file(), "Agenda\nde outro aparelho\n\nD");
  // Emptied first, so that finding it empty below speaks of the second save alone.
  stale.reset();
  // This time the base is the text in the file, so the save goes through and may replace all of
  // it.
  ASSERT_TRUE(session::write_private_notes_over(kId, "Agenda minha\n\nD", "Agenda\nde outro aparelho\n\nD", stale).ok());
  EXPECT_FALSE(stale);
  EXPECT_EQ(notes_file(), "Agenda minha\n\nD");
}

// The assistant's and the window's saves of the notes wait while the
// meeting's record lock is held, as it is while a pull writes that meeting's
// files: the save then comes after the version the pull records.
TEST_F(EditToolsTest, NotesSavesWaitForTheMeetingsLock) {
  for (const bool assistant : {true, false}) {
    SCOPED_TRACE(assistant ? "the assistant's" : "the window's");
    ASSERT_TRUE(write_atomic(*session::private_notes_path(kId), "Agenda").ok());
    // held tells the test that the lock is taken, and release tells the holder to let it go. Both
    // are made anew in each round because a promise can be set only once.
    std::promise<void> held;
    std::promise<void> release;
    std::thread pull([&] {
      session::with_session_record_lock(kId, [&] {
        held.set_value();
        release.get_future().wait();
      });
    });
    // Without this wait the save could start before the lock is held, and it would then write at
    // once.
    held.get_future().wait();
    std::atomic<bool> saved = false;
    std::thread save([&] {
      if (assistant) {
        (void)notes(fmt::format(R"({{"meeting_id":"{}","operations":[{{"op":"append","text":"D"}}]}})", kId));
      } else {
        // No base text is given here, so the save has nothing to compare: the lock alone holds it
        // back.
        std::optional<std::string> stale;
        (void)session::write_private_notes_over(kId, "Agenda\n\nD", std::nullopt, stale);
      }
      saved = true;
    });
    // Long enough for a save that takes no lock to have written.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // These two checks must not end the test: returning here would destroy threads not yet joined,
    // which terminates the program.
    EXPECT_FALSE(saved);
    EXPECT_EQ(notes_file(), "Agenda");
    release.set_value();
    pull.join();
    // The file is read only after both threads have ended, so the save is complete by then.
    save.join();
    EXPECT_EQ(notes_file(), "Agenda\n\nD");
  }
}

// A refused call changes nothing, even when some of its operations are good, and announces
// nothing.
TEST_F(EditToolsTest, RefusedNotesWriteNothing) {
  ASSERT_TRUE(write_atomic(*session::private_notes_path(kId), "Agenda").ok());
  std::string many;
  // Builds 21 operations, one more than is allowed, with a comma before each but the first.
  for (int i = 0; i < 21; ++i) many += std::string(i ? "," : "") + R"({"op":"append","text":"x"})";
  struct Case {
    std::string arguments, text;
  };
  // The first case is wrong twice, and the answer names the meeting, so the id is checked before
  // the number of operations. Ids are quoted as they were sent, blanks included. The last text is
  // 20000 letters and a blank, 20001 characters: the length is taken before trimming, and the good
  // operation ahead of it is not written either.
  const Case cases[] = {
      {R"({"meeting_id":" nope ","operations":[]})", "Meeting ' nope ' not found."},
      {R"({"meeting_id":"../notes/20250303-100000-000","operations":[{"op":"append","text":"x"}]})",
       "Meeting '../notes/20250303-100000-000' not found."},
      {fmt::format(R"({{"meeting_id":"{}","operations":[]}})", kId), "Pass between 1 and 20 operations."},
      {fmt::format(R"({{"meeting_id":"{}","operations":[{}]}})", kId, many), "Pass between 1 and 20 operations."},
      {fmt::format(R"({{"meeting_id":"{}","operations":[{{"op":"append","text":"ok"}},{{"op":"append","text":"{} "}}]}})",
                   kId, std::string(20000, 'a')),
       "Each operation's text must be at most 20000 characters."},
  };
  for (const Case& c : cases) EXPECT_EQ(notes(c.arguments), c.text) << c.arguments;
  EXPECT_EQ(notes_file(), "Agenda");

  // Notes that are no UTF-8 text are left exactly as they are.
  const std::string broken = "Agenda \xff\xfe fim";
  ASSERT_TRUE(write_atomic(*session::private_notes_path(kId), broken).ok());
  const Json refused = notes(fmt::format(R"({{"meeting_id":"{}","operations":[{{"op":"append","text":"x"}}]}})", kId));
  // Taking the text out of a JSON value that is no string would throw, so this is checked first.
  ASSERT_TRUE(refused.is_string());
  // Only the start is compared; the rest of the message is left free.
  EXPECT_TRUE(refused.get<std::string>().starts_with("The private notes of this meeting could not be read"));
  EXPECT_EQ(bytes_of(*session::private_notes_path(kId)), broken);
  EXPECT_TRUE(events_->events().empty());
}

TEST_F(EditToolsTest, RenamesGoThroughTheRecordAndTheTranscript) {
  auto rename = [&](const std::string& a) { return run<RenameMeetingParams>(&rename_meeting, a); };
  auto speaker = [&](const std::string& a) { return run<RenameSpeakerParams>(&rename_speaker, a); };

  // Both the title and the meeting are wrong here. The answer is about the title, so that check
  // comes first.
  EXPECT_EQ(rename(R"({"meeting_id":"nope","title":"   "})"), "title cannot be empty.");
  EXPECT_EQ(rename(R"({"meeting_id":" nope ","title":"x"})"), "Meeting ' nope ' not found.");
  // The blanks around the id and the title are dropped, both in the answer and in the stored
  // record.
  const Json renamed = rename(fmt::format(R"({{"meeting_id":" {} ","title":"  Novo título "}})", kId));
  EXPECT_EQ(renamed["title"], "Novo título");
  EXPECT_EQ(renamed["id"], kId);
  EXPECT_EQ(session::load_session_record(kId)->title, "Novo título");

  struct Case {
    std::string arguments;
    Json answer;
  };
  // In order: a new name that equals the old one once trimmed; a name that differs only in case,
  // which does not match; a meeting with no speakers, whose list is empty; and a rename onto a
  // name already in use, which merges the two speakers and counts the one utterance changed.
  const Case cases[] = {
      {R"({"meeting_id":"20250303-100000-000","from":"Outros","to":"Outros "})",
       "`to` must be a non-empty name different from `from`."},
      {R"({"meeting_id":"20250303-100000-000","from":"você","to":"Eu"})",
       "No utterance by 'você'. Speakers in this meeting: Você, Ana Souza."},
      {R"({"meeting_id":"20250310-090000","from":"Outros","to":"Carla"})",
       "No utterance by 'Outros'. Speakers in this meeting: ."},
      {R"({"meeting_id":" 20250303-100000-000","from":" Ana Souza ","to":"Você"})",
       Json::parse(R"({"meeting_id":"20250303-100000-000","speakers":["Você"],"utterances_changed":1})")},
  };
  for (const Case& c : cases) EXPECT_EQ(speaker(c.arguments), c.answer) << c.arguments;
  // The rename also rewrites the text file, where the second line now carries the merged name.
  EXPECT_EQ(*read_text_file(*session::transcript_text_path(kId)),
            "[00:00:00] Você: Vamos revisar o orçamento.\n[00:00:05] Você: Concordo.\n[00:00:10] Você: Ótimo.");
  // One event for the title and one for the speaker change that went through. The refused calls
  // added none.
  EXPECT_EQ(events_->names(), (std::vector<std::string>{"session:changed", "session:changed"}));

  // While a transcription owns the transcript, a new name would be written over.
  ASSERT_TRUE(session::update_session_record("20250305-143000-500", [](session::SessionRecord& r) {
                r.state = session::SessionState::Processing;
                return Ok();
              }).ok());
  EXPECT_EQ(speaker(R"({"meeting_id":"20250305-143000-500","from":"Outros","to":"Bia"})"),
            "This meeting is still being transcribed; rename the speaker once it is done.");
  // The record says done again, so the next refusal can come only from the manager's list of
  // transcriptions under way.
  ASSERT_TRUE(session::update_session_record("20250305-143000-500", [](session::SessionRecord& r) {
                r.state = session::SessionState::Done;
                return Ok();
              }).ok());
  // The lock lives only until the end of this statement, so it is no longer held when the tool
  // runs.
  session::lock_session_manager(*context_.sessions)->transcribing.insert("20250305-143000-500");
  EXPECT_EQ(speaker(R"({"meeting_id":"20250305-143000-500","from":"Outros","to":"Bia"})"),
            "This meeting is still being transcribed; rename the speaker once it is done.");
  // Neither refused call touched the transcript.
  EXPECT_EQ(session::load_segments("20250305-143000-500").at(0).speaker, "Outros");
  EXPECT_EQ(session::load_session_record("20250305-143000-500")->state, session::SessionState::Done);
}

// A rename over a title the assistant read before the user changed it is
// refused with the meeting as it stands; a matching title renames.
TEST_F(EditToolsTest, ARenameOverATitleNotSeenIsRefused) {
  auto rename = [&](const std::string& a) { return run<RenameMeetingParams>(&rename_meeting, a); };
  // The title as the assistant saw it, kept before the user's change so that it can be sent as an
  // outdated base.
  const std::string read_title = session::load_session_record(kId)->title;
  ASSERT_TRUE(session::set_session_title(kId, "Pauta da Ana").ok());
  // Counted after the user's change, so that a refusal which announces something shows as a
  // difference.
  const std::size_t heard = events_->events().size();

  const Json refused = rename(Json({{"meeting_id", kId}, {"title", "Orçamento"}, {"base_title", read_title}}).dump());
  // A conflict is an answer and not an error: it carries the meeting as it is stored, so the
  // assistant can go on from its current title.
  ASSERT_TRUE(refused.is_object()) << refused;
  EXPECT_EQ(refused["conflict"], true);
  EXPECT_EQ(refused["meeting"]["title"], "Pauta da Ana");
  EXPECT_EQ(session::load_session_record(kId)->title, "Pauta da Ana");
  EXPECT_EQ(events_->events().size(), heard);

  // The same rename with the title from the conflict as its base goes through.
  const Json renamed = rename(Json({{"meeting_id", kId}, {"title", "Orçamento"}, {"base_title", "Pauta da Ana"}}).dump());
  EXPECT_EQ(renamed["title"], "Orçamento");
  EXPECT_EQ(session::load_session_record(kId)->title, "Orçamento");
}

// A record that loads and names, as its own id, a meeting that then does not
// load: the rename answers the not-found text in the user's language, as the
// other tools do at their second look, not what the store said about the file.
TEST_F(EditToolsTest, ARenameOfAMeetingGoneAtTheSecondLookSaysItIsNotFound) {
  // The id the tool is asked for. The record stored under it names another id, and the tool
  // follows that one on its second look.
  constexpr const char* kFront = "20250401-100000-000";
  struct Case {
    std::string stored_id;
    std::optional<std::string> stored_text;  // the stored id's record file
    bool english;
    std::string answer;
  };
  // The second look fails in three ways: a record that does not parse, in both languages; no
  // record at all; and an id that is a path. The answer quotes the id found in the record, not the
  // one that was asked for.
  const Case cases[] = {
      {"20250401-110000-000", "{ not a record", true, "Session '20250401-110000-000' not found."},
      {"20250401-110000-000", "{ not a record", false, "Sessão '20250401-110000-000' não encontrada."},
      {"20250401-120000-000", std::nullopt, false, "Sessão '20250401-120000-000' não encontrada."},
      {"../x", std::nullopt, true, "Session '../x' not found."},
  };
  for (const Case& c : cases) {
    // A good record with only its id changed, written under kFront, so the first look succeeds.
    session::SessionRecord front = *session::load_session_record(kId);
    front.id = c.stored_id;
    ASSERT_TRUE(write_atomic(*session::record_path(kFront), session::session_record_to_json(front)).ok());
    if (c.stored_text) {
      ASSERT_TRUE(write_atomic(*session::record_path(c.stored_id), *c.stored_text).ok());
    }
    const std::size_t heard = events_->events().size();
    UI_ENGLISH = c.english;
    // The answer must be the same with and without a base title.
    for (const char* base : {"", R"(,"base_title":"Reunião")"}) {
      EXPECT_EQ(run<RenameMeetingParams>(&rename_meeting,
                                         fmt::format(R"({{"meeting_id":"{}","title":"Novo"{}}})", kFront, base)),
                c.answer)
          << c.stored_id << base;
    }
    // Back to the language that SetUp chose, before the next case sets its own.
    UI_ENGLISH = true;
    EXPECT_EQ(events_->events().size(), heard);
    if (c.stored_text) {
      // The unreadable record must stay as it was: a failed rename does not repair or replace it.
      EXPECT_EQ(*read_text_file(*session::record_path(c.stored_id)), *c.stored_text);
    }
  }
}

TEST_F(EditToolsTest, TheEditsOfAnExchangedMeetingAreNotedForTheSynchronisation) {
  struct Case {
    // The tools take different parameter types, so each is wrapped as a function from the argument
    // text to the answer.
    std::function<Json(const std::string&)> tool;
    std::string arguments;
  };
  const Case cases[] = {
      {[&](const std::string& a) { return run<RenameMeetingParams>(&rename_meeting, a); },
       fmt::format(R"({{"meeting_id":"{}","title":"Outro"}})", kId)},
      {[&](const std::string& a) { return run<RenameSpeakerParams>(&rename_speaker, a); },
       fmt::format(R"({{"meeting_id":"{}","from":"Ana Souza","to":"Ana"}})", kId)},
      {[&](const std::string& a) { return notes(a); },
       fmt::format(R"({{"meeting_id":"{}","operations":[{{"op":"append","text":"x"}}]}})", kId)},
  };
  for (const Case& c : cases) {
    // Written again for each tool, so the mark left by the one before is gone and each must make
    // its own.
    ASSERT_TRUE(write_atomic(config::sync_state_path(), fmt::format(R"({{"meetings":{{"{}":5}}}})", kId)).ok());
    const Json answer = c.tool(c.arguments);
    ASSERT_TRUE(answer.is_object()) << answer;
    const sync::IdMap edited = sync::sync_state_load().edited;
    const auto it = edited.find(kId);
    // The entry is looked up without creating it, so a missing mark fails. The mark must also be
    // above the 5 stored for the meeting.
    EXPECT_TRUE(it != edited.end() && it->second > 5) << c.arguments;
  }
}

// A file that cannot be replaced: its temporary twin is a folder, which no
// write can open, root or not.
void block_writes_of(const std::filesystem::path& path) {
  std::filesystem::path twin = path;
  // This joins the ending to the file's own name, as in "a.json.tmp", where the slash operator
  // would make a path below the file.
  twin += ".tmp";
  std::filesystem::create_directories(twin);
}

TEST_F(EditToolsTest, ASpeakerRenameChangesTheWholeTranscriptOrNothing) {
  auto speaker = [&](const std::string& a) { return run<RenameSpeakerParams>(&rename_speaker, a); };
  const std::string rename = fmt::format(R"({{"meeting_id":"{}","from":"Ana Souza","to":"Ana"}})", kId);
  const auto record = *session::record_path(kId);
  const auto text = *session::transcript_text_path(kId);
  const auto segments = *session::transcript_json_path(kId);
  // The bytes before the rename, to tell a file put back exactly from one that is merely still
  // readable.
  const std::string record_before = bytes_of(record), text_before = bytes_of(text),
                    segments_before = bytes_of(segments);

  // The second file of the transcript cannot be written: the first is put back.
  block_writes_of(segments);
  // That the call is refused is what counts here; the wording is not checked.
  EXPECT_TRUE(speaker(rename).is_string());
  EXPECT_EQ(bytes_of(text), text_before);
  EXPECT_EQ(bytes_of(segments), segments_before);
  EXPECT_TRUE(events_->names().empty());
  // Takes the obstacle away so that the same rename can succeed below.
  std::filesystem::remove(std::filesystem::path(segments.string() + ".tmp"));

  // The record is only read: one that cannot be written does not stop the rename.
  block_writes_of(record);
  EXPECT_EQ(speaker(rename), Json::parse(fmt::format(
                                 R"({{"meeting_id":"{}","speakers":["Você","Ana"],"utterances_changed":1}})", kId)));
  // The second utterance is the one by Ana Souza.
  EXPECT_EQ(session::load_segments(kId).at(1).speaker, "Ana");
  EXPECT_NE(bytes_of(text), text_before);
  EXPECT_EQ(bytes_of(record), record_before);
  // One event in all: the failed attempt announced nothing and the successful one announced itself
  // once.
  EXPECT_EQ(events_->names(), (std::vector<std::string>{"session:changed"}));
}

TEST_F(EditToolsTest, FolderToolsChangeTheFileAndAnnounceIt) {
  // The listing's answer is kept between changes even of a file just written.
  struct Settle {
    // The setting is global, so the destructor restores it however the test ends.
    Settle() { session::set_folders_list_settle(std::chrono::nanoseconds(0)); }
    ~Settle() { session::set_folders_list_settle(FILE_CACHE_SETTLE); }
  } settle;
  auto list = [&] { return Json::parse(list_meeting_folders(context_, {}).text); };
  EXPECT_EQ(list(), Json::parse(R"({"folders":[]})"));
  // Listing folders when there are none must not create the file.
  EXPECT_EQ(folders_file(), "<none>");

  const Json created = run<CreateFolderParams>(&create_folder, R"({"title":"  Projetos  "})");
  EXPECT_EQ(created["outcome"], "created");
  EXPECT_EQ(created["folder"]["title"], "Projetos");
  EXPECT_EQ(created["folder"]["description"], "");
  const std::string id = created["folder"]["id"];
  const std::string after_create = folders_file();
  EXPECT_NE(after_create.find("\"Projetos\""), std::string::npos);

  // Titles are compared without regard to case, so the existing folder comes back as it is. Its
  // description is not taken from the new request, and the file keeps its bytes.
  const Json again = run<CreateFolderParams>(&create_folder, R"({"title":"PROJETOS","description":"ignored"})");
  EXPECT_EQ(again["outcome"], "already_exists");
  EXPECT_EQ(again["folder"], created["folder"]);
  EXPECT_EQ(folders_file(), after_create);

  // A null title counts as not given, which leaves nothing to change.
  EXPECT_EQ(run<UpdateFolderParams>(&update_folder, fmt::format(R"({{"folder_id":"{}","title":null}})", id)),
            "Pass title, description or both.");
  const Json updated =
      run<UpdateFolderParams>(&update_folder, fmt::format(R"({{"folder_id":"{}","description":"Clientes"}})", id));
  EXPECT_EQ(updated["folder"]["description"], "Clientes");
  // Read from the store as well, since the answer alone does not prove that the change was saved.
  EXPECT_EQ(session::folders_list().at(0).description, "Clientes");

  const std::string add = fmt::format(R"({{"folder_id":"{}","meeting_id":" {} "}})", id, kId);
  EXPECT_EQ(run<FolderMeetingParams>(&add_meeting_to_folder, add),
            Json({{"folder_id", id}, {"folder_title", "Projetos"}, {"outcome", "added"}}));
  // Adding twice is no error: the outcome says so, and the meeting stays listed once.
  EXPECT_EQ(run<FolderMeetingParams>(&add_meeting_to_folder, add)["outcome"], "already_in_folder");
  EXPECT_EQ(session::folders_list().at(0).session_ids, std::vector<std::string>{kId});
  EXPECT_EQ(list()["folders"][0], Json({{"id", id}, {"title", "Projetos"}, {"description", "Clientes"},
                                        {"meeting_count", 1}, {"meeting_ids", {kId}}}));
  // Neither the folder nor the meeting exists, and the answer is about the meeting, so that is
  // looked up first.
  EXPECT_EQ(run<FolderMeetingParams>(&add_meeting_to_folder, fmt::format(R"({{"folder_id":"nope","meeting_id":"x"}})")),
            "Session 'x' not found.");

  EXPECT_EQ(run<FolderMeetingParams>(&remove_meeting_from_folder, add)["outcome"], "removed");
  EXPECT_EQ(list()["folders"][0]["meeting_ids"], Json::array());
  const std::string after_remove = folders_file();
  // Removing a meeting that is not there is no error either, and the file keeps its bytes.
  EXPECT_EQ(run<FolderMeetingParams>(&remove_meeting_from_folder, add)["outcome"], "not_in_folder");
  EXPECT_EQ(folders_file(), after_remove);

  EXPECT_EQ(run<FolderIdParams>(&delete_folder, R"({"folder_id":"nope"})"), "Folder 'nope' not found.");
  EXPECT_EQ(run<FolderIdParams>(&delete_folder, fmt::format(R"({{"folder_id":"{}"}})", id)), Json({{"deleted", id}}));
  EXPECT_EQ(list(), Json::parse(R"({"folders":[]})"));

  // Adding or removing announces the folders and then the meeting, and so do the repeated add and
  // the repeated remove that changed nothing: the four pairs below. The last entry, with no
  // meeting after it, is the deletion.
  const Events expected = {
      {"folders:update", nullptr}, {"folders:update", nullptr}, {"folders:update", nullptr},
      {"folders:update", nullptr}, {"session:changed", kId},    {"folders:update", nullptr},
      {"session:changed", kId},    {"folders:update", nullptr}, {"session:changed", kId},
      {"folders:update", nullptr}, {"session:changed", kId},    {"folders:update", nullptr},
  };
  EXPECT_EQ(events_->events(), expected);
}

// A change made over a folder the assistant read before another writer changed
// it is refused with the folder as it stands, and writes and announces nothing.
TEST_F(EditToolsTest, FolderChangesOverAVersionNotSeenAreRefused) {
  const Json created = run<CreateFolderParams>(&create_folder, R"({"title":"Projetos","description":"Clientes"})");
  const std::string id = created["folder"]["id"];
  run<FolderMeetingParams>(&add_meeting_to_folder, fmt::format(R"({{"folder_id":"{}","meeting_id":"{}"}})", id, kId));
  // The user renames the folder and rewrites its description in the window.
  ASSERT_TRUE(session::folders_update(id, "Pessoal", "Família").ok());
  const std::string stored = folders_file();
  // The expected refusal is built from the stored folder, so it must show the user's title and
  // description and the meeting added above.
  const Json conflict = {{"conflict", true}, {"folder", Json(session::folder_to_value(session::folders_list().at(0)))}};
  const std::size_t heard = events_->events().size();

  struct Case {
    std::string tool, arguments;
  };
  // The third case has the right title as its base but an outdated description: one outdated base
  // refuses the whole change, even where only the title would change. The last two say that the
  // meeting was not in the folder while it is, so the add gives a conflict and not
  // "already_in_folder".
  const Case cases[] = {
      {"update_folder", R"("title":"Trabalho","base_title":"Projetos")"},
      {"update_folder", R"("description":"Equipe","base_description":"Clientes")"},
      {"update_folder", R"("title":"Trabalho","base_title":"Pessoal","base_description":"Clientes")"},
      {"delete_folder", R"("base_title":"Projetos")"},
      {"add_meeting_to_folder", fmt::format(R"("meeting_id":"{}","base_in_folder":false)", kId)},
      {"remove_meeting_from_folder", fmt::format(R"("meeting_id":"{}","base_in_folder":false)", kId)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.arguments);
    const std::string arguments = fmt::format(R"({{"folder_id":"{}",{}}})", id, c.arguments);
    Json reply;
    // The tools take different parameter types, so the name picks the call. A name matching none
    // would leave the reply null, which fails the comparison.
    if (c.tool == "update_folder") reply = run<UpdateFolderParams>(&update_folder, arguments);
    if (c.tool == "delete_folder") reply = run<FolderIdParams>(&delete_folder, arguments);
    if (c.tool == "add_meeting_to_folder") reply = run<FolderMeetingParams>(&add_meeting_to_folder, arguments);
    if (c.tool == "remove_meeting_from_folder") reply = run<FolderMeetingParams>(&remove_meeting_from_folder, arguments);
    EXPECT_EQ(reply, conflict);
    EXPECT_EQ(folders_file(), stored);
    // The file is unchanged and no event was added, so other windows are not told of a change that
    // did not happen.
    EXPECT_EQ(events_->events().size(), heard);
  }

  // Bases that match what is stored change the folder as asked.
  EXPECT_EQ(run<UpdateFolderParams>(&update_folder, fmt::format(R"({{"folder_id":"{}","title":"Trabalho",)"
                                                                R"("base_title":"Pessoal","base_description":"Família"}})",
                                                                id))["folder"]["title"],
            "Trabalho");
  // The meeting is still in the folder after all the refusals, so this base holds and the removal
  // goes through.
  EXPECT_EQ(run<FolderMeetingParams>(&remove_meeting_from_folder,
                                     fmt::format(R"({{"folder_id":"{}","meeting_id":"{}","base_in_folder":true}})", id,
                                                 kId))["outcome"],
            "removed");
  // The base is the title given just above; the earlier "Pessoal" would now be outdated.
  EXPECT_EQ(run<FolderIdParams>(&delete_folder, fmt::format(R"({{"folder_id":"{}","base_title":"Trabalho"}})", id)),
            Json({{"deleted", id}}));
  EXPECT_TRUE(session::folders_list().empty());
}

// Each step clears the reason for the refusal before it, so that the next one can show. None of
// them gets as far as a transcription.
TEST_F(EditToolsTest, RetranscriptionChecksComeFirstAndReachNoFileForABadId) {
  auto retranscribe = [&](const std::string& id) {
    // Built as JSON and not by formatting, so that the zero byte in one of the ids is escaped
    // properly.
    return run<MeetingIdParams>(&retranscribe_meeting, Json({{"meeting_id", id}}).dump());
  };
  struct Case {
    std::string id, text;
  };
  // The id with a zero byte needs its length given, as a plain literal would end at that byte: 3
  // for the id and 24 for the message that quotes it.
  for (const Case& c : {Case{" nope ", "Meeting ' nope ' not found."}, Case{"../x", "Meeting '../x' not found."},
                        Case{".", "Meeting '.' not found."}, Case{std::string("a\0b", 3), std::string("Meeting 'a\0b' not found.", 24)},
                        Case{kId, "This meeting has no saved audio to transcribe."}}) {
    EXPECT_EQ(retranscribe(c.id), c.text);
  }
  // Exactly 1024 bytes is a bare header; one more is audio.
  ASSERT_TRUE(write_atomic(*session::recording_path(kId, "voce", ".wav"), std::string(1024, '\0')).ok());
  EXPECT_EQ(retranscribe(kId), "This meeting has no saved audio to transcribe.");
  ASSERT_TRUE(write_atomic(*session::recording_path(kId, "voce", ".wav"), std::string(1025, '\0')).ok());
  {
    // The block ends the lock before the tool is called.
    auto manager = session::lock_session_manager(*context_.sessions);
    manager->current = *session::load_session_record(kId);
  }
  EXPECT_EQ(retranscribe(kId), "This meeting is being recorded; stop the recording before transcribing it again.");
  {
    auto manager = session::lock_session_manager(*context_.sessions);
    // With no recording under way any more, only the entry in the transcribing set is left to
    // refuse the call.
    manager->current.reset();
    manager->transcribing.insert(kId);
  }
  EXPECT_EQ(retranscribe(kId), "This meeting is already being transcribed.");
  EXPECT_TRUE(events_->events().empty());
}

}  // namespace
}  // namespace orlavine::mcp
