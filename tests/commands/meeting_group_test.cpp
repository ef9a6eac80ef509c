// The meeting and folder commands reached through the dispatcher, as a page
// calls them.
#include "commands/meeting_group.h"

#include <gtest/gtest.h>

#include <future>

#include "context/context.h"
#include "command_fixture.h"
#include "fakes/fake_chat.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_shell.h"

namespace orlavine::commands {
namespace {

using platform::FakeReply;

// Registers the meeting commands on a Dispatcher and puts it behind a FakeShell. Tests then send a
// command name with JSON arguments and get back an ok flag with a value, which is the result on
// success and the error text on failure.
class MeetingGroup : public testing::CommandTest {
 protected:
  // The sink is shared: the commands send their events to it and events_seen_ lets tests read
  // them. clock_ is passed by address; it belongs to the base class and so outlives the dispatcher
  // held here.
  MeetingGroup() : shell_(context::app_context().shell_config()) {
    auto events = std::make_shared<platform::RecordingEventSink>();
    events_seen_ = events;
    register_meeting_commands(*dispatcher_, {events, std::make_shared<config::Config>(),
                                             std::make_shared<platform::FakeCredentialStore>(),
                                             session::create_session_manager().manager, &clock_});
    install_dispatcher(shell_, dispatcher_);
  }

  // The reply arrives through a future, so this blocks until the command has answered. Taking
  // longer than 60 seconds is recorded as a failure.
  FakeReply call(const std::string& name, Json args) {
    auto f = shell_.invoke(name, std::move(args));
    EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return f.get();
  }

  std::shared_ptr<Dispatcher> dispatcher_ = std::make_shared<Dispatcher>();
  platform::FakeShell shell_;
  std::shared_ptr<platform::RecordingEventSink> events_seen_;
};

// Re-transcription belongs to the group too but has a body of its own.
TEST_F(MeetingGroup, EveryMeetingsCommandHasABody) {
  // This fixture registers one group, so commands of other groups are expected to be missing; a
  // Meetings command among them means a name was declared without a body.
  for (std::string_view name : dispatcher_->missing()) {
    if (name == "retranscribe_session") continue;
    EXPECT_NE(find_command(name)->group, CommandGroup::Meetings) << name;
  }
}

TEST_F(MeetingGroup, RepliesAndErrorsGoOutAsThePageReadsThem) {
  save_meeting("20260307-140500-123", "Reunião");
  auto title = call("update_title", {{"id", "20260307-140500-123"}, {"title", "Nova"}});
  EXPECT_TRUE(title.ok);
  EXPECT_EQ(title.value.at("title"), "Nova");
  EXPECT_TRUE(kicked());

  // In a list of ids, "../x" is passed over silently; asked for alone, as below, it is an error.
  auto records = call("get_session_records", {{"ids", {"20260307-140500-123", "../x"}}});
  ASSERT_TRUE(records.ok);
  ASSERT_EQ(records.value.size(), 1u);
  EXPECT_EQ(records.value[0].at("title"), "Nova");

  auto missing = call("get_session", {{"id", "../x"}});
  EXPECT_FALSE(missing.ok);
  // The page receives the error as a plain string holding the short text, not as an object.
  EXPECT_EQ(missing.value, Json("Sessão '../x' não encontrada."));

  auto folder = call("create_folder", {{"title", "Projeto"}});
  ASSERT_TRUE(folder.ok);
  auto added = call("add_session_to_folder",
                    {{"folderId", folder.value.at("id")}, {"sessionId", "20260307-140500-123"}});
  EXPECT_TRUE(added.ok);
  EXPECT_TRUE(added.value.is_null());
  // One event for creating the folder and one for adding the meeting.
  EXPECT_EQ(events_seen_->names(), (std::vector<std::string>{"folders:update", "folders:update"}));
  // An empty `known` says the page holds nothing, so the folder comes with its session_ids.
  auto folders = call("list_folders_changed", {{"known", Json::object()}});
  ASSERT_TRUE(folders.ok);
  ASSERT_EQ(folders.value.size(), 1u);
  EXPECT_EQ(folders.value[0].at("session_ids"), Json::array({"20260307-140500-123"}));
  // Hands back the "members" value from the previous reply under the folder's id. As it still
  // matches, the folder is listed without its session_ids, and the page has to keep those it
  // holds.
  auto held = call("list_folders_changed", {{"known", {{folder.value.at("id"), folders.value[0].at("members")}}}});
  ASSERT_TRUE(held.ok);
  EXPECT_FALSE(held.value[0].contains("session_ids"));

  auto deleted = call("delete_session", {{"id", "20260307-140500-123"}});
  EXPECT_TRUE(deleted.ok);
  EXPECT_EQ(deleted.value, Json(true));

  // Depends on the deletion above: the same id was found earlier in this test.
  auto note = call("summarize_session", {{"id", "20260307-140500-123"}});
  EXPECT_FALSE(note.ok);
  EXPECT_EQ(note.value, Json("Sessão '20260307-140500-123' não encontrada."));
}

// Each part of a meeting is saved against what its writer read: a save over a
// change it has not seen writes nothing and hands back the part as it stands.
TEST_F(MeetingGroup, ASaveAgainstAVersionItHasNotSeenIsRefusedWithTheCurrentPart) {
  const std::string id = "20260307-140500-123";
  save_meeting(id, "Reunião");
  const auto notes_file = config::data_dir() / "notes" / (id + ".private.md");
  const auto segments_file = config::data_dir() / "transcripts" / (id + ".json");
  // seg_a is what the page read, seg_b is another writer's change of the speaker, and seg_mine is
  // the page's own change of the text, still based on seg_a.
  const Json seg_a = {{"start", 0.5}, {"end", 2.25}, {"speaker", "Outros"}, {"channel", "outros"}, {"text", "oi"}};
  const Json seg_b = {{"start", 0.5}, {"end", 2.25}, {"speaker", "Ana"}, {"channel", "outros"}, {"text", "oi"}};
  const Json seg_mine = {{"start", 0.5}, {"end", 2.25}, {"speaker", "Outros"}, {"channel", "outros"}, {"text", "olá"}};
  // The set-up saves carry no "base", so they are written without a comparison.
  ASSERT_TRUE(call("update_transcript", {{"id", id}, {"segments", Json::array({seg_a})}}).ok);
  // Another writer changed each part after the page read it.
  ASSERT_TRUE(call("update_private_notes", {{"id", id}, {"notes", "Agenda\n\nD"}}).ok);
  ASSERT_TRUE(call("update_title", {{"id", id}, {"title", "Renomeada"}}).ok);
  ASSERT_TRUE(call("update_transcript", {{"id", id}, {"segments", Json::array({seg_b})}}).ok);
  // Kept to show that refused saves leave both files byte for byte as they were.
  const std::string notes_before = orlavine::testing::read_file(notes_file);
  const std::string segments_before = orlavine::testing::read_file(segments_file);
  (void)kicked();

  struct Case {
    std::string command;
    Json args;
    // The member of the refusal that holds the current part; its name differs by command.
    std::string key;
  };
  // "Agenda" is the beginning of the stored "Agenda\n\nD", so the base must match the whole text
  // and not just a prefix. An empty base is still a base: it claims the notes were empty, which
  // they no longer are.
  const Case stale[] = {
      {"update_private_notes", {{"id", id}, {"notes", "Agenda minha"}, {"base", "Agenda"}}, "notes"},
      {"update_private_notes", {{"id", id}, {"notes", "minha"}, {"base", ""}}, "notes"},
      {"update_title", {{"id", id}, {"title", "Minha"}, {"base", "Reunião"}}, "record"},
      {"update_transcript",
       {{"id", id}, {"segments", Json::array({seg_mine})}, {"base", Json::array({seg_a})}},
       "detail"},
  };
  for (const Case& c : stale) {
    auto reply = call(c.command, c.args);
    // A refusal is a successful reply carrying "conflict": true, so a caller has to look for that
    // member before taking the save as done.
    ASSERT_TRUE(reply.ok) << c.command << ": " << reply.value;
    EXPECT_EQ(reply.value.at("conflict"), Json(true)) << c.command;
    ASSERT_TRUE(reply.value.contains(c.key)) << c.command << ": " << reply.value;
  }
  // The wake caused by the set-up was read off before the loop, so this covers the refusals alone.
  EXPECT_FALSE(kicked());
  EXPECT_EQ(orlavine::testing::read_file(notes_file), notes_before);
  EXPECT_EQ(orlavine::testing::read_file(segments_file), segments_before);
  EXPECT_EQ(call("get_session", {{"id", id}}).value.at("title"), "Renomeada");
  // What the refusals hand back is the part as it now stands.
  EXPECT_EQ(call(stale[0].command, stale[0].args).value.at("notes"), "Agenda\n\nD");
  // Picks cases by position: 0 is notes, 2 is the title, 3 is the transcript. Reordering the table
  // means changing these numbers. Repeating the calls is harmless because they are refused again.
  EXPECT_EQ(call(stale[2].command, stale[2].args).value.at("record").at("title"), "Renomeada");
  EXPECT_EQ(call(stale[3].command, stale[3].args).value.at("detail").at("segments"), Json::array({seg_b}));

  // Saved against what is stored, each save is made and answers as before.
  EXPECT_EQ(call("update_private_notes", {{"id", id}, {"notes", "Agenda\n\nD\nminha"}, {"base", "Agenda\n\nD"}}).value,
            Json(nullptr));
  EXPECT_EQ(orlavine::testing::read_file(notes_file), "Agenda\n\nD\nminha");
  // Once accepted, the reply is the record itself, and for a transcript the detail itself, without
  // the "record" or "detail" wrapper of a refusal. The base is what the other writer stored.
  EXPECT_EQ(call("update_title", {{"id", id}, {"title", "Minha"}, {"base", "Renomeada"}}).value.at("title"), "Minha");
  EXPECT_EQ(call("update_transcript", {{"id", id}, {"segments", Json::array({seg_mine})}, {"base", Json::array({seg_b})}})
                .value.at("segments"),
            Json::array({seg_mine}));
  EXPECT_TRUE(kicked());
  // A missing notes file is the empty version.
  std::filesystem::remove(notes_file);
  EXPECT_EQ(call("update_private_notes", {{"id", id}, {"notes", "nova"}, {"base", ""}}).value, Json(nullptr));
  // The earlier notes were removed with the file, so nothing of them may come back here.
  EXPECT_EQ(orlavine::testing::read_file(notes_file), "nova");
  // A null base is no base: the save writes as older callers' do.
  EXPECT_EQ(call("update_private_notes", {{"id", id}, {"notes", "x"}, {"base", nullptr}}).value, Json(nullptr));
  EXPECT_EQ(orlavine::testing::read_file(notes_file), "x");
}

}  // namespace
}  // namespace orlavine::commands
