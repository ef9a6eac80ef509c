// Re-transcription of a stored meeting through the dispatcher, against the
// fake service, as the meeting page asks for it.
#include "commands/retranscribe.h"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "config/paths.h"
#include "context/context.h"
#include "commands/meeting_group.h"
#include "core/fs.h"
#include "core/i18n.h"
#include "core/notify.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_shell.h"
#include "session/deletion.h"
#include "session/files.h"
#include "session/participants.h"
#include "session/record.h"
#include "session/store.h"
#include "session/transcript.h"
#include "sync/sync_facts.h"
#include "sync/sync_loop.h"
#include "sync/sync_state.h"
#include "transcribe/pipeline_fixture.h"

namespace orlavine::commands {
namespace {

using orlavine::testing::concat;
using orlavine::testing::eventually;
using orlavine::testing::silence;
using orlavine::testing::tone;
using platform::FakeReply;
using session::SessionRecord;
using session::SessionState;

constexpr const char* ID = "20250101-100000-000";
constexpr const char* QUEUED = "Na fila para transcrição…";

class Retranscribe : public orlavine::testing::PipelineTest {
 protected:
  Retranscribe()
      : shell_(context::app_context().shell_config()),
        wake_(sync::SYNC_NOTIFY.set(std::make_shared<Notify>())),
        english_(UI_ENGLISH.exchange(false)) {
    (void)kicked();  // a permit left by an earlier test of this process
    register_retranscribe_command(
        *dispatcher_, {config_ptr_, [this] { return account_(); }, sessions_, &clock_, {}});
    register_meeting_commands(*dispatcher_, {std::make_shared<platform::RecordingEventSink>(), config_ptr_,
                                             std::make_shared<platform::FakeCredentialStore>(), sessions_, &clock_});
    install_dispatcher(shell_, dispatcher_);
  }
  ~Retranscribe() override {
    service_.release();
    dispatcher_->wait_idle();
    UI_ENGLISH = english_;
  }

  FakeReply call(const std::string& name, Json args) { return wait(shell_.invoke(name, std::move(args))); }
  static FakeReply wait(std::future<FakeReply> f) {
    EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return f.get();
  }
  FakeReply retranscribe(const std::string& id) { return call("retranscribe_session", {{"id", id}}); }

  // A meeting that failed before, with a transcript of its own.
  SessionRecord stored_meeting(const std::string& id = ID) {
    SessionRecord record;
    record.id = id;
    record.title = "Reunião";
    record.state = SessionState::Error;
    record.started_at = 1735725600.0;
    record.ended_at = 1735725660.0;
    record.duration_seconds = 60.0;
    record.error = "falha de antes";
    record.progress = "Falhou.";
    EXPECT_TRUE(session::save_session_record(record));
    EXPECT_TRUE(session::write_transcript(id, {{0.0, 1.0, "Você", "voce", "texto antigo"}}));
    return record;
  }
  void recording(const std::string& channel, const std::vector<int16_t>& samples, const std::string& id = ID) {
    wav(id + "_" + channel + ".wav", samples);
  }
  std::filesystem::path recordings_file(const std::string& name) const {
    return home_.data_dir() / "recordings" / name;
  }

  bool kicked() {
    ManualClock clock;
    return wake_->wait_until(clock, {}, clock.now());
  }
  std::set<std::string> transcribing() { return session::lock_session_manager(*sessions_)->transcribing; }

  // The stored record of a meeting that ended done all the same, naming
  // `missing` pieces out of `total`; none when it is not that.
  std::optional<SessionRecord> done_lacking(std::size_t missing, std::uint64_t total) {
    auto stored = session::load_session_record(ID);
    EXPECT_TRUE(stored.ok());
    if (!stored.ok()) return std::nullopt;
    EXPECT_EQ(stored->state, SessionState::Done);
    EXPECT_EQ(stored->progress, "Pronto.");
    EXPECT_FALSE(stored->error);
    EXPECT_TRUE(stored->failed_pieces);
    if (!stored->failed_pieces) return std::nullopt;
    EXPECT_EQ(stored->failed_pieces->total, total);
    EXPECT_EQ(stored->failed_pieces->pieces.size(), missing);
    if (stored->failed_pieces->pieces.size() != missing) return std::nullopt;
    return *std::move(stored);
  }

  // Every file under the data folder with its bytes.
  std::map<std::string, std::string> library() const {
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.data_dir())) {
      if (entry.is_directory()) continue;
      tree[std::filesystem::relative(entry.path(), home_.data_dir()).string()] =
          orlavine::testing::read_file(entry.path());
    }
    return tree;
  }

  std::shared_ptr<config::Config> config_ptr_ = std::make_shared<config::Config>();
  std::function<Result<std::string>()> account_ = [] { return Result<std::string>(std::string("tok")); };
  std::shared_ptr<session::SharedSessionManager> sessions_ = session::create_session_manager().manager;
  std::shared_ptr<Dispatcher> dispatcher_ = std::make_shared<Dispatcher>();
  platform::FakeShell shell_;
  std::shared_ptr<Notify> wake_;
  bool english_;
};

TEST_F(Retranscribe, ReplacesTheTranscriptAndRepliesWithTheDetail) {
  stored_meeting();
  recording("voce", concat({silence(3.0), tone(1.5), silence(1.0)}));
  recording("outros", concat({silence(0.5), tone(1.5), silence(1.0)}));
  ASSERT_TRUE(session::write_participants(ID, {{"Ana"}, {{"Ana", 0.0, 100.0}}}));

  FakeReply reply = retranscribe(ID);
  ASSERT_TRUE(reply.ok) << reply.value;

  const Json& detail = reply.value;
  EXPECT_EQ(detail["id"], ID);
  EXPECT_EQ(detail["title"], "Reunião");
  EXPECT_EQ(detail["state"], "done");
  EXPECT_EQ(detail["progress"], "Pronto.");
  EXPECT_TRUE(detail["error"].is_null());
  EXPECT_EQ(detail["ended_at"], 1735725660.0);
  EXPECT_EQ(detail["participants"], Json::array({"Ana"}));
  ASSERT_EQ(detail["segments"].size(), 2u);
  // The remote speaker is named after the roster; both channels were sent.
  EXPECT_EQ(detail["segments"][0]["channel"], "outros");
  EXPECT_EQ(detail["segments"][0]["speaker"], "Ana");
  EXPECT_EQ(detail["segments"][1]["channel"], "voce");
  EXPECT_EQ(detail["segments"][1]["speaker"], "Você");
  EXPECT_EQ(detail["segments"][1]["text"], "Olá mundo.");
  EXPECT_EQ(detail["transcript"].get<std::string>().find("texto antigo"), std::string::npos);
  EXPECT_EQ(service_.request_count(), 2u);

  // What the reply says is what is stored.
  auto stored = session::load_session_record(ID);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->state, SessionState::Done);
  EXPECT_FALSE(stored->error);
  EXPECT_EQ(session::load_segments(ID).size(), 2u);
  EXPECT_TRUE(kicked());
  EXPECT_TRUE(transcribing().empty());
  // The playback copies follow in the background.
  EXPECT_TRUE(eventually([&] {
    return std::filesystem::exists(recordings_file(std::string(ID) + "_voce.mp3")) &&
           std::filesystem::exists(recordings_file(std::string(ID) + "_outros.mp3"));
  }));
  EXPECT_TRUE(scratch_left().empty());
}

// A meeting a killed synchronisation left in part: the transcription's end
// marks it, from a time no later than its new files, so the run that
// completes the meeting keeps them. A meeting whole is not marked.
TEST_F(Retranscribe, ItsEndMarksAMeetingLeftInPartForTheSynchronisation) {
  for (const bool in_part : {true, false}) {
    SCOPED_TRACE(in_part ? "in part" : "whole");
    stored_meeting();
    recording("voce", concat({silence(3.0), tone(1.5), silence(1.0)}));
    sync::sync_state_forget();
    ASSERT_TRUE(write_atomic(config::sync_state_path(),
                             in_part ? fmt::format(R"({{"account": "a@b.c", "applying": {{"{}": 9}}}})", ID)
                                     : fmt::format(R"({{"account": "a@b.c", "meetings": {{"{}": 9}}}})", ID)));
    FakeReply reply = retranscribe(ID);
    ASSERT_TRUE(reply.ok) << reply.value;
    sync::sync_state_forget();
    const sync::SyncState state = sync::sync_state_load();
    if (!in_part) {
      EXPECT_FALSE(state.worked.contains(ID));
      continue;
    }
    ASSERT_TRUE(state.worked.contains(ID));
    const auto transcript = sync::file_mtime_ms(session::transcript_json_path(ID).value());
    ASSERT_TRUE(transcript);
    EXPECT_GT(state.worked.at(ID), 0);
    EXPECT_LE(state.worked.at(ID), *transcript);
  }
}

// While it runs: the record says processing, a second request is refused and
// a title edited meanwhile survives the final write. Only the recording that
// exists is transcribed.
TEST_F(Retranscribe, WhileItRunsASecondRequestIsRefusedAndATitleEditSurvives) {
  stored_meeting();
  recording("outros", concat({silence(0.5), tone(1.5), silence(1.0)}));
  service_.hold();
  std::future<FakeReply> first = shell_.invoke("retranscribe_session", {{"id", ID}});
  ASSERT_TRUE(service_.wait_for_in_flight(1));

  auto running = session::load_session_record(ID);
  ASSERT_TRUE(running);
  EXPECT_EQ(running->state, SessionState::Processing);
  EXPECT_EQ(running->progress, QUEUED);
  EXPECT_FALSE(running->error);
  EXPECT_EQ(transcribing(), std::set<std::string>{ID});

  FakeReply second = retranscribe(ID);
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.value, Json("Esta sessão já está sendo (re)transcrita."));
  EXPECT_TRUE(call("update_title", {{"id", ID}, {"title", "Planejamento"}}).ok);

  service_.release();
  FakeReply reply = wait(std::move(first));
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value["title"], "Planejamento");
  EXPECT_EQ(reply.value["state"], "done");
  ASSERT_EQ(reply.value["segments"].size(), 1u);
  EXPECT_EQ(reply.value["segments"][0]["channel"], "outros");
  EXPECT_EQ(service_.request_count(), 1u);
  EXPECT_EQ(session::load_session_record(ID)->title, "Planejamento");
  EXPECT_TRUE(transcribing().empty());
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(recordings_file(std::string(ID) + "_outros.mp3")); }));
}

// Refusals touch nothing: no file, no request, no change to `transcribing`.
TEST_F(Retranscribe, RefusalsLeaveEverythingAsItWas) {
  const std::string other = "20250101-110000-000";
  struct Case {
    std::string name;
    std::string id;
    std::function<void()> arrange;
    std::function<void()> tidy;
    std::string pt;
    std::string en;
  };
  const std::vector<Case> cases = {
      {"id that is no plain name", "../" + std::string(ID), [] {}, [] {},
       "Sessão '../20250101-100000-000' não encontrada.", "Session '../20250101-100000-000' not found."},
      {"empty id", "", [] {}, [] {}, "Sessão '' não encontrada.", "Session '' not found."},
      {"no record file", other, [&] { recording("voce", tone(2.0), other); }, [] {},
       "Sessão '20250101-110000-000' não encontrada.", "Session '20250101-110000-000' not found."},
      // 44 header bytes and 980 of samples: exactly 1024 bytes each.
      {"recordings of 1024 bytes", ID,
       [&] {
         recording("voce", tone(490.0 / 16000));
         recording("outros", tone(490.0 / 16000));
       },
       [] {}, "Sem áudio disponível para re-transcrever esta sessão.",
       "No audio available to re-transcribe this session."},
      {"already being transcribed", ID,
       [&] {
         recording("voce", tone(2.0));
         session::lock_session_manager(*sessions_)->transcribing.insert(ID);
       },
       [&] { session::lock_session_manager(*sessions_)->transcribing.erase(ID); },
       "Esta sessão já está sendo (re)transcrita.", "This session is already being (re-)transcribed."},
      {"being recorded", ID,
       [&] {
         recording("voce", tone(2.0));
         session::lock_session_manager(*sessions_)->current = session::load_session_record(ID).value();
       },
       [&] { session::lock_session_manager(*sessions_)->current.reset(); },
       "Esta sessão já está sendo (re)transcrita.", "This session is already being (re-)transcribed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home_.data_dir());
    stored_meeting();
    c.arrange();
    const auto before = library();
    const auto set_before = transcribing();

    for (bool english : {false, true}) {
      UI_ENGLISH = english;
      FakeReply reply = retranscribe(c.id);
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.value, Json(english ? c.en : c.pt));
    }
    UI_ENGLISH = false;
    EXPECT_EQ(library(), before);
    EXPECT_EQ(transcribing(), set_before);
    c.tidy();
  }
  EXPECT_EQ(service_.request_count(), 0u);
  EXPECT_FALSE(kicked());
}

TEST_F(Retranscribe, ARecordThatDoesNotReadIsAnsweredWithTheReadersMessage) {
  recording("voce", tone(2.0));
  orlavine::testing::write_file(home_.data_dir() / "notes" / (std::string(ID) + ".json"), "{\"id\": ");
  const auto before = library();

  FakeReply reply = retranscribe(ID);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, Json(session::parse_session_record("{\"id\": ").error().short_text()));
  EXPECT_NE(reply.value.get<std::string>().find("line"), std::string::npos) << reply.value;
  EXPECT_EQ(library(), before);
  EXPECT_TRUE(transcribing().empty());
  EXPECT_EQ(service_.request_count(), 0u);
}

// A failed transcription leaves the meeting in error with the whole cause,
// keeps the transcript it had, and answers only the outermost message.
TEST_F(Retranscribe, APieceStillFailingKeepsTheNewTranscriptAndSaysHowMuchIsMissing) {
  stored_meeting();
  recording("voce", concat({silence(3.0), tone(1.5), silence(1.0)}));
  recording("outros", concat({silence(0.5), tone(1.5), silence(1.0)}));
  // The first request and its second asking are refused; the other answers.
  std::size_t seen = 0;
  service_.set_responder("POST", "/v1/audio/transcriptions", [&](const orlavine::testing::RecordedRequest&) {
    if (++seen == 2) return orlavine::testing::default_transcription_reply();
    orlavine::testing::ScriptedReply outage;
    outage.status = 400;
    outage.body = R"({"error":{"message":"fora do ar"}})";
    return outage;
  });
  UI_ENGLISH = true;

  FakeReply reply = retranscribe(ID);

  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, Json("Incomplete transcript: 1 of 2 pieces failed"));
  // A finished meeting all the same, naming the piece it lacks.
  auto stored = done_lacking(1, 2);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->failed_pieces->pieces[0].error, "orlavine API: HTTP 400 Bad Request: fora do ar");
  const auto segments = session::load_segments(ID);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].text, "Olá mundo.");
  EXPECT_TRUE(transcribing().empty());
  // The playback copies are made all the same.
  EXPECT_TRUE(eventually([&] {
    return std::filesystem::exists(recordings_file(std::string(ID) + "_voce.mp3")) &&
           std::filesystem::exists(recordings_file(std::string(ID) + "_outros.mp3"));
  }));
}

// The service refuses a piece and says to come back in an hour: that stretch
// keeps what the earlier transcript said of it, hand edits included, and is
// named as kept; the rest of the transcript is new.
orlavine::testing::ScriptedReply refused_for_an_hour() {
  orlavine::testing::ScriptedReply limited;
  limited.status = 429;
  limited.body = R"({"error":{"message":"calma"}})";
  limited.headers = {{"Retry-After", "3600"}};
  return limited;
}

TEST_F(Retranscribe, APieceRefusedForLongKeepsItsEarlierTextWithTwoChannels) {
  stored_meeting();
  // The earlier transcript, with the user's own words and speaker for Ana.
  const session::Segment edited{0.5, 2.0, "Ana (editado)", "outros", "o que a Ana disse, corrigido à mão"};
  ASSERT_TRUE(session::write_transcript(ID, {edited, {3.0, 4.5, "Você", "voce", "texto antigo"}}));
  ASSERT_TRUE(session::write_participants(ID, {{"Bruno"}, {{"Bruno", 0.0, 100.0}}}));
  recording("voce", concat({silence(3.0), tone(1.5), silence(1.0)}));
  recording("outros", concat({silence(0.5), tone(4.0), silence(1.0)}));
  // Both pieces reach the service before either answer, so the refusal holds
  // back no other piece; the longer one, the outros channel's, is refused.
  service_.hold();
  std::future<FakeReply> running = shell_.invoke("retranscribe_session", {{"id", ID}});
  ASSERT_TRUE(service_.wait_for_in_flight(2));
  const auto sent = service_.requests();
  const std::string refused_body =
      sent[0].body.size() > sent[1].body.size() ? sent[0].body : sent[1].body;
  service_.set_responder("POST", "/v1/audio/transcriptions", [&](const orlavine::testing::RecordedRequest& r) {
    return r.body == refused_body ? refused_for_an_hour() : orlavine::testing::default_transcription_reply();
  });
  service_.release();
  FakeReply reply = wait(std::move(running));

  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, Json("Transcrição incompleta: 1 de 2 trechos falharam"));
  auto stored = done_lacking(1, 2);
  ASSERT_TRUE(stored);
  const session::FailedPiece& piece = stored->failed_pieces->pieces[0];
  EXPECT_EQ(piece.channel, "outros");
  EXPECT_TRUE(piece.kept_earlier_text);
  // The earlier text of the refused stretch as it was; the other channel new.
  const auto segments = session::load_segments(ID);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0], edited);
  EXPECT_EQ(segments[1].channel, "voce");
  EXPECT_EQ(segments[1].text, "Olá mundo.");
  EXPECT_TRUE(transcribing().empty());
}

TEST_F(Retranscribe, APieceRefusedForLongKeepsItsEarlierTextWithOneChannel) {
  stored_meeting();
  const session::Segment edited{0.5, 2.0, "Eu", "voce", "texto antigo, corrigido à mão"};
  ASSERT_TRUE(session::write_transcript(ID, {edited}));
  recording("voce", concat({silence(0.5), tone(1.5), silence(1.0)}));
  service_.set_default("POST", "/v1/audio/transcriptions", refused_for_an_hour());
  UI_ENGLISH = true;

  FakeReply reply = retranscribe(ID);

  // Done, as with two channels, rather than failed: nothing of the meeting
  // was lost, and the stretch is named for a later re-transcription.
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, Json("Incomplete transcript: 1 of 1 pieces failed"));
  auto stored = done_lacking(1, 1);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->failed_pieces->pieces[0].kept_earlier_text);
  EXPECT_EQ(stored->failed_pieces->pieces[0].error,
            "orlavine API: limite de uso atingido (libera em 3600s): calma");
  EXPECT_EQ(session::load_segments(ID), std::vector<session::Segment>{edited});
  EXPECT_EQ(service_.request_count(), 1u);
  EXPECT_TRUE(transcribing().empty());
}

TEST_F(Retranscribe, AFailedTranscriptionLeavesTheMeetingInErrorWithItsCause) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string reply;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"not signed in",
       [&] {
         account_ = [] { return Result<std::string>(Err(std::string(config::NOT_SIGNED_IN))); };
       },
       std::string(config::NOT_SIGNED_IN), std::string(config::NOT_SIGNED_IN)},
      {"service refuses",
       [&] {
         orlavine::testing::ScriptedReply refusal;
         refusal.status = 400;
         refusal.body = R"({"error":{"message":"formato inválido"}})";
         // Refused, and refused again when asked once more.
         service_.script("POST", "/v1/audio/transcriptions", {refusal, refusal});
       },
       "canal 'voce'", "canal 'voce': orlavine API: HTTP 400 Bad Request: formato inválido"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home_.data_dir());
    stored_meeting();
    recording("voce", concat({silence(0.5), tone(1.5), silence(1.0)}));
    account_ = [] { return Result<std::string>(std::string("tok")); };
    c.arrange();
    const auto transcript_before = library()["transcripts/" + std::string(ID) + ".json"];

    FakeReply reply = retranscribe(ID);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, Json(c.reply));

    auto stored = session::load_session_record(ID);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->state, SessionState::Error);
    EXPECT_EQ(stored->progress, "Falhou.");
    EXPECT_EQ(stored->error, c.error);
    EXPECT_EQ(stored->title, "Reunião");
    EXPECT_EQ(library()["transcripts/" + std::string(ID) + ".json"], transcript_before);
    EXPECT_FALSE(std::filesystem::exists(recordings_file(std::string(ID) + "_voce.mp3")));
    EXPECT_TRUE(transcribing().empty());
    EXPECT_FALSE(kicked());
  }
}

TEST_F(Retranscribe, AMeetingDeletedMeanwhileGetsNoFilesBack) {
  stored_meeting();
  recording("voce", concat({silence(0.5), tone(1.5), silence(1.0)}));
  service_.hold();
  std::future<FakeReply> pending = shell_.invoke("retranscribe_session", {{"id", ID}});
  ASSERT_TRUE(service_.wait_for_in_flight(1));
  session::delete_session_files(ID);
  service_.release();

  FakeReply reply = wait(std::move(pending));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, Json("Sessão '20250101-100000-000' não encontrada."));
  for (const auto& [name, bytes] : library()) EXPECT_EQ(name.find(ID), std::string::npos) << name;
  EXPECT_TRUE(transcribing().empty());
}

TEST_F(Retranscribe, TheMeetingLeavesTranscribingWhenTheTranscriptionThrows) {
  stored_meeting();
  recording("voce", tone(2.0));
  account_ = []() -> Result<std::string> { throw std::runtime_error("cofre de credenciais indisponível"); };

  FakeReply reply = retranscribe(ID);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, Json("cofre de credenciais indisponível"));
  EXPECT_TRUE(transcribing().empty());
}

}  // namespace
}  // namespace orlavine::commands

namespace orlavine::commands {
namespace {

// A new transcript that cannot be written fails the meeting with the reason,
// as a failed transcription does, instead of leaving it "processing"; the
// transcript it had stays.
TEST_F(Retranscribe, ATranscriptThatCannotBeWrittenFailsTheMeeting) {
  stored_meeting();
  recording("voce", concat({silence(0.5), tone(1.5), silence(1.0)}));
  // A folder where the new transcript's temporary file goes stops the write.
  std::filesystem::create_directories(home_.data_dir() / "transcripts" / (std::string(ID) + ".txt.tmp") / "x");

  FakeReply reply = retranscribe(ID);

  ASSERT_FALSE(reply.ok);
  EXPECT_TRUE(reply.value.get<std::string>().starts_with("salvar transcrição: ")) << reply.text;
  auto stored = session::load_session_record(ID);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->state, SessionState::Error);
  EXPECT_EQ(stored->progress, "Falhou.");
  ASSERT_TRUE(stored->error);
  EXPECT_TRUE(stored->error->starts_with("salvar transcrição: ")) << *stored->error;
  EXPECT_EQ(session::load_segments(ID).size(), 1u);
  EXPECT_TRUE(transcribing().empty());
}

}  // namespace
}  // namespace orlavine::commands
