/*
 * Calls the meeting commands directly and checks three results: the JSON text they answer, the
 * files they leave under the data directory, and whether they woke the synchronisation. A test
 * places records and files, runs a command, then compares the reply as text or as parsed Json and
 * looks at the disk through read_file and library(). The commands also depend on shared state that
 * tests set themselves: UI_ENGLISH picks the language of error texts, CURRENT_RECORDING_ID blocks
 * a deletion, and clock_ stamps the tombstones. Reading kicked() also resets it, so a second check
 * in the same test sees just what happened since the first.
 */
#include "commands/meeting_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "command_fixture.h"
#include "commands/current_recording.h"
#include "session/files.h"
#include "session/folders.h"
#include "sync/sync_state.h"

namespace orlavine::commands {
namespace {

using orlavine::testing::read_file;
using orlavine::testing::write_file;

class MeetingCommands : public testing::CommandTest {};

const std::string ID = "20260307-140500-123";
// What save_meeting(ID) must look like in a reply, as compact text. Tests compare or cut it as a
// string, so key order and the explicit nulls count. The duration is the difference of the two
// times: 1772894100.5 - 1772892300.25 = 1800.25.
const std::string RECORD_JSON =
    R"({"id":"20260307-140500-123","title":"Reunião","state":"done","started_at":1772892300.25,)"
    R"("ended_at":1772894100.5,"duration_seconds":1800.25,"has_summary":false,"summary_backend":null,)"
    R"("summary":null,"error":null,"progress":""})";

// `rel` must stay relative: joining an absolute path with / would drop the data directory.
std::filesystem::path data(const std::string& rel) { return config::data_dir() / rel; }

TEST_F(MeetingCommands, ListsRecordsNewestFirst) {
  // Saved oldest first, so the expected order is not simply the order of saving.
  save_meeting("20260101-090000-000", "Antiga");
  save_meeting(ID);
  // A file in notes that is not a record is left out of the list and does not fail the call.
  write_file(data("notes/lixo.json"), "not a record");
  auto list = list_sessions();
  ASSERT_TRUE(list);
  // Both records carry the same started_at, so that field cannot explain the order; their ids
  // differ and sort by the date they begin with.
  EXPECT_EQ(*list, "[" + RECORD_JSON + "," +
                       R"({"id":"20260101-090000-000","title":"Antiga","state":"done","started_at":1772892300.25,)"
                       R"("ended_at":1772894100.5,"duration_seconds":1800.25,"has_summary":false,)"
                       R"("summary_backend":null,"summary":null,"error":null,"progress":""}])");
  EXPECT_FALSE(kicked());
}

TEST_F(MeetingCommands, EmptyLibraryListsNothing) { EXPECT_EQ(*list_sessions(), "[]"); }

// What list_sessions holds of `ids`, in its order.
Json listed_of(const std::set<std::string>& ids) {
  // Starts as an array because a default Json is null, which would not equal the [] a command
  // answers when nothing matches.
  Json out = Json::array();
  for (const Json& record : Json::parse(*list_sessions())) {
    // Matches on the id inside the record, not on the file's name. Walking the list and not the
    // ids keeps the list's order and takes a record once however often it was asked for.
    if (ids.contains(record.at("id").get<std::string>())) out.push_back(record);
  }
  return out;
}

// Uses EXPECT because ASSERT returns without a value and does not compile in a function that
// returns Json. On an error the result is a null Json, which differs from the array listed_of
// builds, so the caller's comparison fails as well.
Json records_of(const std::vector<std::string>& ids) {
  auto reply = get_session_records(ids);
  EXPECT_TRUE(reply);
  return reply ? Json::parse(*reply) : Json();
}

TEST_F(MeetingCommands, SessionRecordsAreWhatTheListHoldsOfTheIdsGiven) {
  const std::string older = "20260101-090000-000", newest = "20260308-080000-000";
  save_meeting(older, "Antiga");
  save_meeting(ID);
  save_meeting(newest, "Nova");
  write_file(data("notes/lixo.json"), "not a record");
  // A file whose record carries another id: the list shows it under the record's id.
  std::string copied = RECORD_JSON;
  // Changes the id inside the copy to one ending in -999, while the file it goes to is named with
  // -000.
  copied.replace(copied.find(ID), ID.size(), "20260202-100000-999");
  write_file(data("notes/20260202-100000-000.json"), copied);
  // The cases below depend on this record being listed; without it, both sides of a comparison
  // could leave it out and still agree.
  ASSERT_NE(list_sessions()->find("20260202-100000-999"), std::string::npos);
  const std::vector<std::vector<std::string>> cases = {
      {},
      {ID},
      {older, newest},                        // asked out of order: the list's order
      {ID, ID, older},                        // named twice: once
      {"20990101-000000-000", "lixo", "../x", "", "20260202-100000-000"},  // none the list holds
      {"20260202-100000-999", older, "20990101-000000-000"},
      {newest, ID, older, "20260202-100000-999"},
  };
  for (const auto& ids : cases) {
    // The list itself is the measure, so the two commands cannot drift apart unnoticed. Json
    // arrays compare element by element, so a different order fails too.
    EXPECT_EQ(records_of(ids), listed_of({ids.begin(), ids.end()})) << ::testing::PrintToString(ids);
  }
  // Guards against both sides of the loop's comparison being wrongly empty.
  EXPECT_EQ(records_of({newest, ID, older}).size(), 3u);
  // The very text the list gives: the two newest are its beginning.
  const std::string list = *list_sessions();
  // The list runs newest, ID, the -999 record, older. Cutting at the comma before the -999 record
  // leaves "[{newest},{ID}", and the added "]" closes it.
  EXPECT_EQ(*get_session_records({ID, newest}), list.substr(0, list.find(R"(,{"id":"20260202-100000-999")")) + "]");
  EXPECT_FALSE(kicked());
}

TEST_F(MeetingCommands, SessionRecordsFollowChangesMadeMeanwhile) {
  const std::string older = "20260101-090000-000", renamed = "20260308-080000-000";
  save_meeting(older, "Antiga");
  save_meeting(ID);
  save_meeting(renamed, "Nova");
  const std::vector<std::string> ids = {renamed, ID, older};
  // Asks for the three records once before anything changes, so an answer remembered from this
  // call would show up as stale below.
  ASSERT_EQ(records_of(ids).size(), 3u);
  // Deleted here, removed behind the program's back, renamed, and a record that no longer reads.
  ASSERT_TRUE(delete_session(ID, clock_));
  // Goes around delete_session, so no command had a chance to note that the record is gone.
  std::filesystem::remove(data("notes/" + older + ".json"));
  ASSERT_TRUE(update_title(renamed, "Renomeada"));
  // `ids` still names three meetings; the two that are gone drop out without an error.
  EXPECT_EQ(records_of(ids), listed_of({renamed}));
  EXPECT_EQ(records_of(ids)[0].at("title"), "Renomeada");
  // Unfinished JSON: the record disappears from the answer and the call still succeeds.
  write_file(data("notes/" + renamed + ".json"), "{");
  EXPECT_EQ(*get_session_records(ids), "[]");
  // Back again, as a pull writes it.
  save_meeting(older, "Puxada");
  EXPECT_EQ(records_of(ids), listed_of({older}));
  EXPECT_EQ(records_of(ids)[0].at("title"), "Puxada");
}

TEST_F(MeetingCommands, GetSessionAnswersTheDetailInItsKeyOrder) {
  save_meeting(ID);
  // Four bytes are no playable audio, yet the channel is reported: "voce" comes from the file's
  // name.
  write_file(data("recordings/" + ID + "_voce.wav"), "RIFF");
  write_file(data("notes/" + ID + ".private.md"), "minhas notas");
  auto detail = get_session(ID);
  ASSERT_TRUE(detail) << detail.error().full_text();
  // The detail is the record with more keys in the same object, so the record's closing brace is
  // cut off before they are appended. A missing note and transcript read as null, missing segments
  // as an empty array.
  EXPECT_EQ(*detail, RECORD_JSON.substr(0, RECORD_JSON.size() - 1) +
                         R"(,"note_markdown":null,"transcript":null,"segments":[],"audio_channels":["voce"],)"
                         R"("participants":[],"private_notes":"minhas notas"})");
}

TEST_F(MeetingCommands, UnknownMeetingIsNotFoundInEitherLanguage) {
  EXPECT_EQ(get_session("20990101-000000-000").error().short_text(), "Sessão '20990101-000000-000' não encontrada.");
  // Other tests here expect Portuguese texts, so the flag has to be false again when they start.
  UI_ENGLISH = true;
  EXPECT_EQ(get_session("x").error().short_text(), "Session 'x' not found.");
}

TEST_F(MeetingCommands, UpdateTitleStoresTheTitleAsGivenAndWakesTheSync) {
  save_meeting(ID);
  auto reply = update_title(ID, "");
  ASSERT_TRUE(reply);
  // An empty title is kept and not replaced by a default. The reply is compact and the stored file
  // has a space after the colon, hence the two search patterns.
  EXPECT_NE(reply->find(R"("title":"","state":"done")"), std::string::npos) << *reply;
  EXPECT_NE(read_file(data("notes/" + ID + ".json")).find("\"title\": \"\","), std::string::npos);
  EXPECT_TRUE(kicked());

  EXPECT_FALSE(update_title("20990101-000000-000", "x"));
  // The check above reset the flag, so this one speaks for the failed update alone.
  EXPECT_FALSE(kicked());
}

TEST_F(MeetingCommands, UpdateTranscriptWritesBothFilesAndAnswersTheDetail) {
  save_meeting(ID);
  // Given out of time order on purpose: the text keeps the order it was given. 65.5 seconds become
  // [00:01:05], the fraction being dropped, and 3.0 becomes [00:00:03]. No newline follows the
  // last line.
  const std::vector<session::Segment> segments = {{65.5, 70.0, "Você", "voce", "Bom dia."},
                                                  {3.0, 4.0, "Ana", "", "Oi."}};
  auto reply = update_transcript(ID, segments);
  ASSERT_TRUE(reply) << reply.error().full_text();
  EXPECT_EQ(read_file(data("transcripts/" + ID + ".txt")), "[00:01:05] Você: Bom dia.\n[00:00:03] Ana: Oi.");
  EXPECT_NE(reply->find(R"("transcript":"[00:01:05] Você: Bom dia.\n[00:00:03] Ana: Oi.","segments":[)"
                        R"({"start":65.5,"end":70.0,"speaker":"Você","channel":"voce","text":"Bom dia."},)"
                        R"({"start":3.0,"end":4.0,"speaker":"Ana","channel":"","text":"Oi."}])"),
            std::string::npos)
      << *reply;
  EXPECT_TRUE(kicked());

  reply = update_transcript(ID, {});
  ASSERT_TRUE(reply);
  // Saving no segments gives an empty transcript, not the null of a meeting that has none, and the
  // files stay.
  EXPECT_NE(reply->find(R"("transcript":"","segments":[],)"), std::string::npos) << *reply;
  EXPECT_EQ(read_file(data("transcripts/" + ID + ".json")), "[]");
}

TEST_F(MeetingCommands, UpdateTranscriptOfAMissingMeetingWritesNothing) {
  EXPECT_EQ(update_transcript(ID, {{0, 1, "Você", "voce", "x"}}).error().short_text(),
            "Sessão '" + ID + "' não encontrada.");
  // The record is looked up before either transcript file is written; otherwise files without a
  // meeting would be left here.
  EXPECT_TRUE(library().empty());
  EXPECT_FALSE(kicked());
}

TEST_F(MeetingCommands, DeleteSessionLeavesATombstoneWakesTheSyncAndRemovesEveryFile) {
  save_meeting(ID);
  save_meeting("20260101-090000-000", "Outra");
  // Places the meeting's other files, covering both channels and the wav, mp3 and peaks endings.
  for (const std::string& rel : {"notes/" + ID + ".md", "notes/" + ID + ".private.md", "transcripts/" + ID + ".txt",
                                "transcripts/" + ID + ".json", "transcripts/" + ID + ".participants.json",
                                "recordings/" + ID + "_voce.wav", "recordings/" + ID + "_outros.mp3",
                                "recordings/" + ID + "_outros.peaks"}) {
    write_file(data(rel), "x");
  }
  // The state already knows the meeting, with the value 5, so the deletion has an entry to take
  // out of "meetings".
  write_file(config::sync_state_path(), R"({"account":"a@b.c","cursor":9,"meetings":{")" + ID + R"(":5}})");
  ASSERT_TRUE(session::folders_add_session(session::folders_create("Projeto", "")->folder.id, ID));

  auto reply = delete_session(ID, clock_);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "true");
  EXPECT_TRUE(kicked());
  auto files = library();
  EXPECT_EQ(files.count("notes/20260101-090000-000.json"), 1u);
  // Looks for the id anywhere in the path, so a leftover of some other ending is caught as well.
  for (const auto& [rel, _] : files) EXPECT_EQ(rel.find(ID), std::string::npos) << rel;
  EXPECT_EQ(session::folders_list().at(0).session_ids, std::vector<std::string>{});
  // Account and cursor survive, the id moves from "meetings" to "tombstones", and members the
  // state lacked are written with their defaults. The number is clock_'s time in milliseconds.
  EXPECT_EQ(read_file(config::sync_state_path()),
            "{\n  \"account\": \"a@b.c\",\n  \"cursor\": 9,\n  \"meetings\": {},\n  \"folders_version\": 0,\n"
            "  \"folders_base\": null,\n  \"folders_remote_at\": 0,\n  \"tombstones\": {\n    \"" +
                ID + "\": 1735689600000\n  }\n}");

  // Again, later: still true, and the tombstone carries the later time.
  clock_.advance(std::chrono::milliseconds(1500));
  // 1735689600000 + 1500 = 1735689601500: a repeated deletion replaces the earlier time.
  EXPECT_EQ(*delete_session(ID, clock_), "true");
  EXPECT_NE(read_file(config::sync_state_path()).find("\"" + ID + "\": 1735689601500"), std::string::npos);
}

TEST_F(MeetingCommands, TheUsersEditsOfAnExchangedMeetingAreNotedForTheSynchronisation) {
  save_meeting(ID);
  struct Case {
    const char* name;
    // Held as a function so that the edit runs after the loop has written a fresh state.
    std::function<bool()> edit;
  };
  const Case cases[] = {
      {"title", [] { return static_cast<bool>(update_title(ID, "Nova")); }},
      {"transcript", [] { return static_cast<bool>(update_transcript(ID, {{0, 1, "Você", "voce", "x"}})); }},
      {"private notes", [] { return static_cast<bool>(update_private_notes(ID, "n")); }},
  };
  for (const Case& c : cases) {
    // Rewritten for each case, so an entry noted by the previous edit cannot satisfy this one.
    write_file(config::sync_state_path(), R"({"account":"a@b.c","meetings":{")" + ID + R"(":5}})");
    ASSERT_TRUE(c.edit()) << c.name;
    const sync::IdMap edited = sync::sync_state_load().edited;
    const auto it = edited.find(ID);
    // The mark has to be greater than 5, the value the state holds for this meeting.
    EXPECT_TRUE(it != edited.end() && it->second > 5) << c.name;
  }
  // A meeting the service never had, on a device that synchronises: noted too, so a version
  // pulled while it is being transcribed does not take the user's side over the edit.
  write_file(config::sync_state_path(), R"({"account":"a@b.c"})");
  ASSERT_TRUE(update_title(ID, "Outra"));
  EXPECT_TRUE(sync::sync_state_load().edited.contains(ID));
  // On a device that never synchronised there is nothing to weigh it against.
  write_file(config::sync_state_path(), R"({})");
  ASSERT_TRUE(update_title(ID, "Mais uma"));
  EXPECT_TRUE(sync::sync_state_load().edited.empty());
}

// Unlike the editing commands, deletion does not answer "not found" for a plain id without a
// record.
TEST_F(MeetingCommands, DeletingAMeetingThatNeverExistedStillLeavesATombstone) {
  EXPECT_EQ(*delete_session("20200101-000000-000", clock_), "true");
  EXPECT_NE(read_file(config::sync_state_path()).find("\"20200101-000000-000\": 1735689600000"), std::string::npos);
}

TEST_F(MeetingCommands, DeletingTheMeetingBeingRecordedIsRefused) {
  save_meeting(ID);
  write_file(data("recordings/" + ID + "_voce.wav"), "RIFF....");
  // Taken after the files are placed, so the comparison below shows that both refusals left them
  // as they were.
  const auto before = library();
  CURRENT_RECORDING_ID.set(ID);
  auto reply = delete_session(ID, clock_);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().short_text(), "Esta reunião está sendo gravada. Pare a gravação antes de excluí-la.");
  UI_ENGLISH = true;
  EXPECT_EQ(delete_session(ID, clock_).error().short_text(),
            "This meeting is being recorded. Stop the recording before deleting it.");
  EXPECT_EQ(library(), before);
  EXPECT_FALSE(kicked());
  // Another meeting may go meanwhile, and this one once the recording is over.
  EXPECT_TRUE(delete_session("20200101-000000-000", clock_));
  // The refusal depends on the id held here, so clearing it is enough for the same call to
  // succeed.
  CURRENT_RECORDING_ID.clear();
  EXPECT_TRUE(delete_session(ID, clock_));
  EXPECT_FALSE(std::filesystem::exists(data("recordings/" + ID + "_voce.wav")));
}

TEST_F(MeetingCommands, PrivateNotesAreWrittenExactlyAndReadBack) {
  save_meeting(ID);
  // The reply is JSON text: no notes is a pair of quotes, not an empty string.
  EXPECT_EQ(*get_private_notes(ID), R"("")");
  EXPECT_EQ(*update_private_notes(ID, "- ligar \"Ana\"\n"), "null");
  EXPECT_TRUE(kicked());
  EXPECT_EQ(read_file(data("notes/" + ID + ".private.md")), "- ligar \"Ana\"\n");
  EXPECT_EQ(*get_private_notes(ID), R"("- ligar \"Ana\"\n")");

  // Saving empty notes keeps the file with nothing in it; it does not remove it.
  EXPECT_EQ(*update_private_notes(ID, ""), "null");
  EXPECT_TRUE(std::filesystem::exists(data("notes/" + ID + ".private.md")));
  EXPECT_EQ(read_file(data("notes/" + ID + ".private.md")), "");
  EXPECT_EQ(*get_private_notes(ID), R"("")");
}

TEST_F(MeetingCommands, PrivateNotesOfAMissingMeeting) {
  // Reading notes of an unknown meeting gives the empty text, while writing them is refused.
  EXPECT_EQ(*get_private_notes("20990101-000000-000"), R"("")");
  EXPECT_EQ(update_private_notes("20990101-000000-000", "x").error().short_text(),
            "Sessão '20990101-000000-000' não encontrada.");
  EXPECT_TRUE(library().empty());
  EXPECT_FALSE(kicked());
}

// Ids that would name a file elsewhere are refused as missing meetings before
// anything is read, written or removed, even when such a file exists.
TEST_F(MeetingCommands, IdsThatAreNotPlainNamesTouchNothing) {
  save_meeting(ID);
  // This is where "notes/../x.json" leads, and the next file is where "../x.json" leads from the
  // data directory. Both exist, so a refusal cannot be due to a missing file.
  write_file(data("x.json"), "{}");
  write_file(config::data_dir().parent_path() / "x.json", "{}");
  const auto before = library();
  // Backslashes and "c:x" matter where the platform reads them as paths. The error text repeats
  // the id unchanged, even with a newline in it.
  for (const std::string& id : {std::string(".."), std::string("."), std::string(""), std::string("..\\notes"),
                               std::string("../x"), "../notes/" + ID, std::string("notes/") + ID, std::string("c:x"),
                               std::string("a\nb")}) {
    const std::string text = "Sessão '" + id + "' não encontrada.";
    EXPECT_EQ(get_session(id).error().short_text(), text);
    EXPECT_EQ(update_title(id, "t").error().short_text(), text);
    EXPECT_EQ(update_transcript(id, {}).error().short_text(), text);
    EXPECT_EQ(delete_session(id, clock_).error().short_text(), text);
    EXPECT_EQ(get_private_notes(id).error().short_text(), text);
    EXPECT_EQ(update_private_notes(id, "n").error().short_text(), text);
  }
  EXPECT_EQ(library(), before);
  // A plain unknown id would have left a tombstone here; these ids must not get that far.
  EXPECT_FALSE(std::filesystem::exists(config::sync_state_path()));
  EXPECT_FALSE(kicked());
}

}  // namespace
}  // namespace orlavine::commands
