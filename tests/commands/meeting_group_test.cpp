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

class MeetingGroup : public testing::CommandTest {
 protected:
  MeetingGroup() : shell_(context::app_context().shell_config()) {
    auto events = std::make_shared<platform::RecordingEventSink>();
    events_seen_ = events;
    register_meeting_commands(*dispatcher_, {events, std::make_shared<config::Config>(),
                                             std::make_shared<platform::FakeCredentialStore>(),
                                             session::create_session_manager().manager, &clock_});
    install_dispatcher(shell_, dispatcher_);
  }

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

  auto missing = call("get_session", {{"id", "../x"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, Json("Sessão '../x' não encontrada."));

  auto folder = call("create_folder", {{"title", "Projeto"}});
  ASSERT_TRUE(folder.ok);
  auto added = call("add_session_to_folder",
                    {{"folderId", folder.value.at("id")}, {"sessionId", "20260307-140500-123"}});
  EXPECT_TRUE(added.ok);
  EXPECT_TRUE(added.value.is_null());
  EXPECT_EQ(events_seen_->names(), (std::vector<std::string>{"folders:update", "folders:update"}));

  auto deleted = call("delete_session", {{"id", "20260307-140500-123"}});
  EXPECT_TRUE(deleted.ok);
  EXPECT_EQ(deleted.value, Json(true));

  auto note = call("summarize_session", {{"id", "20260307-140500-123"}});
  EXPECT_FALSE(note.ok);
  EXPECT_EQ(note.value, Json("Sessão '20260307-140500-123' não encontrada."));
}

}  // namespace
}  // namespace orlavine::commands
