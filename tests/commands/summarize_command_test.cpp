/*
 * Runs summarize_session against a fake service: a saved meeting with a transcript gets its title
 * and note from a scripted chat reply, while an unknown id or a missing transcript is refused. The
 * fixture stores an account credential first, so the refusals come from the session checks and not
 * from a missing sign-in. The successful run wakes the sync; the refused ones must not.
 */
#include "commands/summarize_command.h"

#include <gtest/gtest.h>

#include "command_fixture.h"
#include "fakes/fake_chat.h"
#include "platform/fake/fake_credential_store.h"
#include "session/detail.h"

namespace orlavine::commands {
namespace {

using orlavine::testing::chat_reply;
using orlavine::testing::read_file;
using orlavine::testing::write_file;

class SummarizeSession : public testing::CommandTest {
 protected:
  SummarizeSession() : manager_(session::create_session_manager()) {
    (void)credentials_.write(config::ACCOUNT_CREDENTIAL, "tok");
  }

  orlavine::testing::FakeService service_;
  config::Config config_;
  platform::FakeCredentialStore credentials_;
  session::NewSessionManager manager_;
};

const std::string ID = "20260307-140500-123";

TEST_F(SummarizeSession, AnswersTheDetailWithTheNewNoteAndWakesTheSync) {
  save_meeting(ID);
  write_file(config::transcripts_dir() / (ID + ".txt"), "[00:00:01] Você: oi");
  orlavine::testing::script_chat(service_, {chat_reply("TITULO: Conversa rápida\n## Oi\n- oi")});
  auto reply = summarize_session(config_, credentials_, *manager_.manager, ID, clock_);
  ASSERT_TRUE(reply) << reply.error().full_text();
  // The reply has to match a fresh load of the session, so the new note must be stored before the
  // call returns.
  EXPECT_EQ(*reply, session::session_detail_to_json(*session::load_session_detail(ID)));
  EXPECT_NE(reply->find(R"("title":"Conversa rápida")"), std::string::npos);
  // The TITULO line becomes the heading and leaves the body, and the date agrees with the id:
  // 20260307-140500 reads as 07/03/2026 às 14:05.
  EXPECT_NE(reply->find(R"("note_markdown":"# Conversa rápida\n\n> 07/03/2026 às 14:05 · 30 min · gravado com )"
                        R"(orlavine\n\n## Oi\n- oi\n")"),
            std::string::npos)
      << *reply;
  EXPECT_TRUE(kicked());
}

TEST_F(SummarizeSession, RefusesIdsThatAreNotPlainNames) {
  save_meeting(ID);
  const auto before = library();
  // The last two ids lead back to the meeting just saved, through either separator, so joining
  // them to a folder unchecked could find it.
  for (const std::string& id : {std::string(".."), "..\\notes\\" + ID, "../notes/" + ID}) {
    EXPECT_EQ(summarize_session(config_, credentials_, *manager_.manager, id, clock_).error().short_text(),
              "Sessão '" + id + "' não encontrada.");
  }
  EXPECT_EQ(library(), before);
  EXPECT_EQ(service_.request_count(), 0u);
  EXPECT_FALSE(kicked());
}

TEST_F(SummarizeSession, ANoteWithoutTranscriptIsRefused) {
  save_meeting(ID);
  EXPECT_EQ(summarize_session(config_, credentials_, *manager_.manager, ID, clock_).error().short_text(),
            "Esta sessão não tem transcrição para resumir.");
  EXPECT_FALSE(kicked());
}

}  // namespace
}  // namespace orlavine::commands
