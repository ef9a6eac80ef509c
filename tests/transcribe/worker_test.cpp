/*
 * Drives the transcription worker from a queued job to the saved record, transcript, announced
 * events and playback copies, against a scripted service and a test clock. A job's id sits in the
 * manager's transcribing set from the moment it is queued, and its removal by the worker is the
 * signal that the job is over. The tests then read the outcome back from disk and from the event
 * sink. Playback copies are detached work that may outlast that signal, so they are waited for
 * separately.
 */
#include "transcribe/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "config/paths.h"
#include "core/i18n.h"
#include "core/log.h"
#include "pipeline_fixture.h"
#include "session/deletion.h"
#include "session/files.h"
#include "session/participants.h"
#include "session/store.h"
#include "session/transcript.h"
#include "transcribe/clock_support.h"
#include "transcribe/live.h"

namespace orlavine::transcribe {
namespace {

using orlavine::testing::concat;
using orlavine::testing::eventually;
using orlavine::testing::silence;
using orlavine::testing::tone;
using session::SessionRecord;
using session::SessionState;

// The channel WAVs, the transcript and the playback copies are all found by names built from this
// id.
constexpr const char* ID = "20250101-100000-000";

// Starts a worker on its own manager before the test body runs. Tests that need another token or
// sink end that worker and build a new one from the same parts.
class Worker : public orlavine::testing::PipelineTest {
 protected:
  Worker() {
    auto created = session::create_session_manager();
    manager_ = created.manager;
    // The context shares ownership of the config, manager and sink, but holds the clock by plain
    // pointer.
    WorkerContext ctx{config_ptr_, token_, manager_, events_, &clock_};
    worker_ = spawn_worker(std::move(created.worker_rx), std::move(ctx));
  }
  // Ends the worker here, before the members and the base are destroyed, because it still uses the
  // clock through that pointer.
  ~Worker() override { worker_ = Task(); }

  // Saves a record that already carries an old error and a queue text, so a test can tell whether
  // the worker cleared or replaced them. The job gets its own copy; what is on disk can change
  // meanwhile.
  SessionRecord stored_record(const std::string& title = "Reunião") {
    SessionRecord record;
    record.id = ID;
    record.title = title;
    record.state = SessionState::Processing;
    record.started_at = 1735725600.0;
    record.ended_at = 1735725660.0;
    record.duration_seconds = 60.0;
    record.error = "erro de antes";
    record.progress = "Na fila para transcrição…";
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // a record can't do.
    EXPECT_TRUE(session::save_session_record(record).ok());
    return record;
  }

  // "voce" speaks from 3.0 to 4.5 s of 5.5 s, "outros" from 0.5 to 2.0 s of 3.0 s. The channel
  // listed second speaks first, which lets a test see that segments are sorted by time and not by
  // channel.
  std::vector<session::ChannelWav> two_channels() {
    return {{"voce", wav(std::string(ID) + "_voce.wav", concat({silence(3.0), tone(1.5), silence(1.0)}))},
            {"outros", wav(std::string(ID) + "_outros.wav", concat({silence(0.5), tone(1.5), silence(1.0)}))}};
  }

  // Queues the job as a stop does and waits until the worker has released it.
  void run(session::WorkerJob job) {
    // Copied before the job is moved away, since the wait below still needs it.
    const std::string id = job.record.id;
    queue(std::move(job));
    ASSERT_TRUE(eventually([&] { return released(id); }));
  }
  // Inserts the id and sends the job under one lock. If the send came first, the worker could
  // release the id before it was inserted, and the id would then stay in the set.
  void queue(session::WorkerJob job) {
    auto m = lock_session_manager(*manager_);
    m->transcribing.insert(job.record.id);
    ASSERT_TRUE(m->worker_tx.send(std::move(job)));
  }
  // Also true for an id that was never queued, so it says something only after queue.
  bool released(const std::string& id) { return !lock_session_manager(*manager_)->transcribing.contains(id); }

  // state/progress of every "session:update", in order.
  std::vector<std::string> updates() const {
    std::vector<std::string> out;
    // at() throws on a payload without a state or progress, so an event lacking either fails the
    // test.
    for (const auto& [name, payload] : events_->events()) {
      out.push_back(name + " " + payload.at("state").get<std::string>() + " " +
                    payload.at("progress").get<std::string>());
    }
    return out;
  }

  // The detached playback copies of the meeting's channels, waited for so that
  // none is still writing when the test's home goes away.
  bool copies_made(const std::vector<std::string>& channels) const {
    return eventually([&] {
      for (const auto& c : channels) {
        if (!std::filesystem::exists(home_.data_dir() / "recordings" / (std::string(ID) + "_" + c + ".mp3"))) {
          return false;
        }
      }
      return true;
    });
  }

  std::filesystem::path transcript_json() const { return home_.data_dir() / "transcripts" / (std::string(ID) + ".json"); }

  std::shared_ptr<config::Config> config_ptr_ = std::make_shared<config::Config>();
  std::shared_ptr<platform::RecordingEventSink> events_ = std::make_shared<platform::RecordingEventSink>();
  // A worker built inside a test needs a fresh manager, because the receiving end of the queue was
  // moved into the first worker. Storing it here points queue and released at the new one.
  std::shared_ptr<session::SharedSessionManager> manager_;
  Task worker_;
};

TEST_F(Worker, TwoChannelsBecomeOneSortedCorrectedSpeakerNamedTranscript) {
  // Both channels' texts must show this replacement, which is checked by looking for "pessoal".
  orlavine::testing::write_file(config::corrections_path(), R"({"mundo": "pessoal"})");
  // Ana is marked as speaking from 0 to 3 s, which covers the speech in "outros" at 0.5 to 2.0 s,
  // so that segment takes her name. The microphone channel is "Você".
  ASSERT_TRUE(session::write_participants(ID, {{"Ana"}, {{"Ana", 0.0, 3.0}}}).ok());
  SessionRecord record = stored_record();

  // The null third field means no live transcription came with the job, so the worker transcribes
  // the files in batch.
  run({record, two_channels(), nullptr});

  const auto segments = session::load_segments(ID);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].channel, "outros");
  EXPECT_EQ(segments[0].speaker, "Ana");
  EXPECT_EQ(segments[1].speaker, "Você");
  for (const auto& s : segments) EXPECT_NE(s.text.find("pessoal"), std::string::npos) << s.text;

  auto stored = session::load_session_record(ID);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->state, SessionState::Done);
  EXPECT_EQ(stored->progress, "Pronto.");
  EXPECT_FALSE(stored->error);  // the earlier error is cleared
  EXPECT_EQ(updates(), (std::vector<std::string>{
                           "session:update processing Transcrevendo (pode levar alguns minutos)…",
                           "session:update done Pronto.",
                       }));
  // The playback copies follow, detached.
  EXPECT_TRUE(copies_made({"voce", "outros"}));
}

TEST_F(Worker, AJobWithoutChannelsFailsWithTheNoAudioTextInTheInterfaceLanguage) {
  for (bool english : {false, true}) {
    // The language is global state; the old value is put back right after the run, before any
    // assertion below can leave the test.
    const bool before = UI_ENGLISH.exchange(english);
    // A new sink for each language keeps the first round's event out of the second round's list.
    events_ = std::make_shared<platform::RecordingEventSink>();
    // The old worker ends before the manager it was started with is replaced.
    worker_ = Task();
    auto created = session::create_session_manager();
    manager_ = created.manager;
    worker_ = spawn_worker(std::move(created.worker_rx), {config_ptr_, token_, manager_, events_, &clock_});

    run({stored_record(), {}, nullptr});
    UI_ENGLISH = before;

    auto stored = session::load_session_record(ID);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->state, SessionState::Error);
    EXPECT_EQ(stored->progress, "Falhou.");
    EXPECT_EQ(stored->error, std::string(english ? NO_AUDIO_EN : NO_AUDIO_PT));
    // With no channel to transcribe, the meeting goes straight to the error and no "processing" is
    // announced.
    EXPECT_EQ(updates(), std::vector<std::string>{"session:update error Falhou."});
    EXPECT_FALSE(std::filesystem::exists(transcript_json()));
  }
}

// A transcript that cannot be written fails the meeting as a failed
// transcription does (saved, announced, the reason kept), rather than leave it
// "processing" for the rest of the session.
TEST_F(Worker, AFailedTranscriptWriteFailsTheMeetingAndReleasesIt) {
  orlavine::LogCapture log;
  // A file where the transcripts folder should be makes every transcript write fail.
  std::filesystem::remove_all(home_.data_dir() / "transcripts");
  orlavine::testing::write_file(home_.data_dir() / "transcripts", "");

  run({stored_record(), two_channels(), nullptr});

  auto stored = session::load_session_record(ID);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->state, SessionState::Error);
  EXPECT_EQ(stored->progress, "Falhou.");
  ASSERT_TRUE(stored->error);
  // Just the prefix is compared, because what follows it describes the failed write and depends on
  // the system.
  EXPECT_TRUE(stored->error->starts_with("salvar transcrição: ")) << *stored->error;
  EXPECT_EQ(updates(), (std::vector<std::string>{
                           "session:update processing Transcrevendo (pode levar alguns minutos)…",
                           "session:update error Falhou.",
                       }));
  EXPECT_TRUE(log.contains(std::string("[worker] ") + ID + ": salvar transcrição: "))
      << ::testing::PrintToString(log.lines());
  // The audio is still worth playing when its transcript could not be stored, so the copies are
  // made after a failure too.
  EXPECT_TRUE(copies_made({"voce", "outros"}));
}

TEST_F(Worker, AFailedBatchTranscriptionIsRecordedAndStillMakesPlaybackCopies) {
  // The fixture's worker has a working token. This one gets a token call that fails, and its error
  // text must reach the record unchanged.
  worker_ = Task();
  auto created = session::create_session_manager();
  manager_ = created.manager;
  AccountToken signed_out = []() -> Result<std::string> { return Err(std::string(config::NOT_SIGNED_IN)); };
  worker_ = spawn_worker(std::move(created.worker_rx), {config_ptr_, signed_out, manager_, events_, &clock_});

  run({stored_record(), two_channels(), nullptr});

  auto stored = session::load_session_record(ID);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->state, SessionState::Error);
  EXPECT_EQ(stored->error, std::string(config::NOT_SIGNED_IN));
  EXPECT_EQ(stored->progress, "Falhou.");
  EXPECT_TRUE(copies_made({"voce", "outros"}));
}

TEST_F(Worker, ATitleRenamedDuringTheTranscriptionIsKept) {
  // Held before the job is queued, so the request can't slip through before the rename.
  service_.hold();
  queue({stored_record("Antes"), two_channels(), nullptr});
  // Once a request is in flight the worker is already busy with its copy of the record, titled
  // "Antes". The rename below reaches the disk alone, so a worker that saved its copy whole would
  // undo it.
  ASSERT_TRUE(service_.wait_for_in_flight(1));
  ASSERT_TRUE(session::set_session_title(ID, "Depois").ok());
  service_.release();
  ASSERT_TRUE(eventually([&] { return released(ID); }));

  auto stored = session::load_session_record(ID);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->title, "Depois");
  EXPECT_EQ(stored->state, SessionState::Done);
  // The announced title has to be the new one as well, not just the stored one.
  EXPECT_EQ(events_->events().back().second.at("title"), "Depois");
  EXPECT_TRUE(copies_made({"voce", "outros"}));
}

TEST_F(Worker, AMeetingDeletedDuringTheTranscriptionStaysDeleted) {
  service_.hold();
  queue({stored_record(), two_channels(), nullptr});
  ASSERT_TRUE(service_.wait_for_in_flight(1));
  // Removes the files while the worker still waits for a reply. Saving the result afterwards would
  // bring the meeting back, so neither a record nor a transcript may appear.
  session::delete_session_files(ID);
  service_.release();
  ASSERT_TRUE(eventually([&] { return released(ID); }));

  EXPECT_FALSE(std::filesystem::exists(*session::record_path(ID)));
  EXPECT_FALSE(std::filesystem::exists(transcript_json()));
  EXPECT_EQ(updates().size(), 1u);  // only the "Transcrevendo" before the deletion
}

TEST_F(Worker, AFailedLiveTranscriptionFallsBackToTheBatchOne) {
  orlavine::LogCapture log;
  SessionRecord record = stored_record();
  // The live reader takes only one channel; the batch decoder mixes two down.
  const auto stereo = wav(std::string(ID) + "_voce.wav", concat({tone(1.5), silence(1.0)}), 2);
  // Starting succeeds; the unsuitable file shows up as a failure when the worker finishes the live
  // transcription.
  auto live = LiveTranscription::start(*config_ptr_, token_, {{"voce", stereo}}, clock_);
  ASSERT_TRUE(live.ok());
  // Read now, because the live transcription is moved into the job below. Its folder must be gone
  // once the job ends.
  const auto temp_dir = (*live)->temp_dir();

  run({record, {{"voce", stereo}}, std::move(*live)});

  EXPECT_TRUE(log.contains("[worker] transcrição ao vivo falhou, refazendo em lote: "));
  auto stored = session::load_session_record(ID);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->state, SessionState::Done);
  EXPECT_EQ(session::load_segments(ID).size(), 1u);
  // A job with a live transcription is announced as "Finalizando"; falling back to batch adds no
  // second "processing" update.
  EXPECT_EQ(updates(), (std::vector<std::string>{"session:update processing Finalizando transcrição…",
                                                 "session:update done Pronto."}));
  EXPECT_FALSE(std::filesystem::exists(temp_dir));
  EXPECT_TRUE(copies_made({"voce"}));
}

TEST_F(Worker, ALiveTranscriptionRefusedForRateReasonsIsNotSentAgainInBatch) {
  orlavine::LogCapture log;
  SessionRecord record = stored_record();
  orlavine::testing::ScriptedReply limited;
  limited.status = 429;
  limited.body = R"({"error":{"message":"calma"}})";
  limited.headers = {{"Retry-After", "3600"}};
  // Answers each request to this path with the refusal, so a batch pass would be refused as well
  // and would raise the request count.
  service_.set_default("POST", "/v1/audio/transcriptions", limited);
  const auto voce = wav(std::string(ID) + "_voce.wav", concat({tone(1.5), silence(1.0)}));
  auto live = LiveTranscription::start(*config_ptr_, token_, {{"voce", voce}}, clock_);
  ASSERT_TRUE(live.ok());
  // Moves the test clock on by itself, so waits inside the worker take no real time.
  orlavine::testing::AutoAdvance advance(clock_);

  run({record, {{"voce", voce}}, std::move(*live)});

  // The live piece's one request; no batch pass sends the audio again.
  EXPECT_EQ(service_.request_count(), 1u);
  EXPECT_TRUE(log.contains("[worker] transcrição ao vivo limitada pelo serviço; sem refazer em lote: "));
  EXPECT_FALSE(log.contains("refazendo em lote"));
  auto stored = session::load_session_record(ID);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->state, SessionState::Error);
  // The meeting says what the service said, not only which call failed.
  EXPECT_EQ(stored->error, "canal 'voce': orlavine API: limite de uso atingido (libera em 3600s): calma");
  EXPECT_TRUE(copies_made({"voce"}));
}

// The service's first answer is a 429 that gives no wait the program can
// use: it is waited out as a minute, and the meeting still ends with every
// piece of its audio transcribed.
TEST_F(Worker, ARefusalWithoutAUsableWaitStillEndsDoneWithEveryPiece) {
  // The second shape is a date where the other test has a number of seconds; both shapes here must
  // lead to the same wait.
  const std::vector<std::pair<std::string, std::string>> shapes[] = {
      {},
      {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}},
  };
  for (const auto& headers : shapes) {
    SCOPED_TRACE(headers.empty() ? "no Retry-After" : headers[0].second);
    std::atomic<bool> refused{false};
    service_.set_responder("POST", "/v1/audio/transcriptions", [&](const orlavine::testing::RecordedRequest&) {
      // exchange returns false to the first caller alone, so exactly one request is refused even
      // if several arrive at once.
      if (refused.exchange(true)) return orlavine::testing::default_transcription_reply();
      orlavine::testing::ScriptedReply limited;
      limited.status = 429;
      limited.body = R"({"error":{"message":"calma"}})";
      limited.headers = headers;
      return limited;
    });
    orlavine::testing::AutoAdvance advance(clock_);

    run({stored_record(), two_channels(), nullptr});

    auto stored = session::load_session_record(ID);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->state, SessionState::Done);
    EXPECT_FALSE(stored->error);
    // No failed piece is recorded, which shows that the refused one was sent again and not given
    // up.
    EXPECT_FALSE(stored->failed_pieces);
    EXPECT_EQ(session::load_segments(ID).size(), 2u);
    EXPECT_TRUE(copies_made({"voce", "outros"}));
  }
}

TEST_F(Worker, ALiveChunkThatFailedIsAskedAgainBeforeTheMeetingEnds) {
  // The first piece to arrive finds the service failing (503 to each of its
  // three attempts); `refuse_again` fails its second asking the same way.
  struct Case {
    std::string name;
    bool refuse_again;
    SessionState state;
    std::size_t segments;
    std::size_t requests;
    std::optional<std::string> error;
  };
  // Requests add up as three failed attempts for the first piece, one success for the other piece,
  // then the second asking: one success makes 5, three more failures make 7.
  const Case cases[] = {
      {"asked again", false, SessionState::Done, 2, 3 + 1 + 1, std::nullopt},
      // Still a finished meeting: it names the piece it lacks.
      {"refused again", true, SessionState::Done, 1, 3 + 1 + 3, std::nullopt},
  };
  orlavine::testing::AutoAdvance advance(clock_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t seen = 0, refusals = 0;
    std::string refused;
    service_.set_responder("POST", "/v1/audio/transcriptions", [&](const orlavine::testing::RecordedRequest& request) {
      ++seen;
      const std::string audio = orlavine::testing::audio_part(request.body);
      // The piece is recognised by its audio, because either channel's request may arrive first.
      if (refused.empty()) refused = audio;
      // The counter moves just for the refused piece, since || skips it for other audio. With a
      // limit of 3 its fourth request succeeds; with 6 the second asking fails too.
      if (audio != refused || ++refusals > (c.refuse_again ? 6u : 3u)) {
        return orlavine::testing::default_transcription_reply();
      }
      orlavine::testing::ScriptedReply busy;
      busy.status = 503;
      busy.body = R"({"error":{"message":"ocupado"}})";
      return busy;
    });
    SessionRecord record = stored_record();
    const auto channels = two_channels();
    auto live = LiveTranscription::start(*config_ptr_, token_, channels, clock_);
    ASSERT_TRUE(live.ok());

    run({record, channels, std::move(*live)});

    auto stored = session::load_session_record(ID);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->state, c.state);
    EXPECT_EQ(stored->error, c.error);
    // The transcript that was made is kept either way.
    EXPECT_EQ(session::load_segments(ID).size(), c.segments);
    EXPECT_EQ(seen, c.requests);
    EXPECT_EQ(stored->progress, "Pronto.");
    if (c.refuse_again) {
      ASSERT_TRUE(stored->failed_pieces);
      // One piece per channel makes two; the refused one is listed and the other gave the single
      // segment above.
      EXPECT_EQ(stored->failed_pieces->total, 2u);
      ASSERT_EQ(stored->failed_pieces->pieces.size(), 1u);
      const session::FailedPiece& piece = stored->failed_pieces->pieces[0];
      EXPECT_EQ(piece.error, "orlavine API: HTTP 503 Service Unavailable: ocupado");
      // The piece covers its channel's stretch of speech, and no more than the recording.
      const auto [speech_start, speech_end] =
          piece.channel == "voce" ? std::pair{3.0, 4.5} : std::pair{0.5, 2.0};
      EXPECT_LE(piece.start, speech_start) << piece.channel;
      EXPECT_GE(piece.end, speech_end) << piece.channel;
      EXPECT_LE(piece.end, 5.5) << piece.channel;
    } else {
      EXPECT_FALSE(stored->failed_pieces);
    }
    EXPECT_TRUE(copies_made({"voce", "outros"}));
    // Removed so that the next round's wait can't be satisfied by this round's copies.
    std::filesystem::remove(home_.data_dir() / "recordings" / (std::string(ID) + "_voce.mp3"));
    std::filesystem::remove(home_.data_dir() / "recordings" / (std::string(ID) + "_outros.mp3"));
  }
}

TEST_F(Worker, AStoppedWorkerDoesNotWaitForTheLiveTranscriptionsLastRequests) {
  SessionRecord record = stored_record();
  const auto voce = wav(std::string(ID) + "_voce.wav", concat({tone(1.5), silence(1.0)}));
  service_.hold();
  auto live = LiveTranscription::start(*config_ptr_, token_, {{"voce", voce}}, clock_);
  ASSERT_TRUE(live.ok());
  queue({record, {{"voce", voce}}, std::move(*live)});
  // The final cycle's chunk waits inside the service.
  ASSERT_TRUE(service_.wait_for_in_flight(1));

  // A bound on real time, with room to spare: the request would hold the
  // worker for as long as the service holds it.
  const auto quit = std::chrono::steady_clock::now();
  // Ends the worker while its request is still held, and the time this takes is what the test
  // measures.
  worker_ = Task();
  EXPECT_LT(std::chrono::steady_clock::now() - quit, std::chrono::seconds(5));

  // Left as a crash leaves it, for the start-up recovery.
  auto stored = session::load_session_record(ID);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->state, SessionState::Processing);
  EXPECT_EQ(stored->progress, "Finalizando transcrição…");
  // Lets the held request finish before the fixture is taken down.
  service_.release();
}

TEST_F(Worker, JobsRunInQueueOrderAndTheFirstSaveFailingReleasesTheId) {
  orlavine::LogCapture log;
  // The first meeting's record can't be written (its path is a folder).
  SessionRecord broken = stored_record();
  broken.id = "20250101-090000-000";
  std::filesystem::create_directories(*session::record_path(broken.id));
  SessionRecord record = stored_record();

  // The WAV does not exist, which doesn't matter: the job already stops at saving its record.
  queue({broken, {{"voce", home_.path() / "none.wav"}}, nullptr});
  run({record, {}, nullptr});

  // No wait is needed. Jobs run in order, so the release of the second means the first is over.
  EXPECT_TRUE(released(broken.id));
  EXPECT_TRUE(log.contains("[worker] 20250101-090000-000: "));
  // The one update belongs to the second job, which has no channels; the first could not be saved
  // and announces nothing.
  EXPECT_EQ(updates(), std::vector<std::string>{"session:update error Falhou."});
}

}  // namespace
}  // namespace orlavine::transcribe
