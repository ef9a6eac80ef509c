/*
 * Runs meeting transcription against a scripted service: recordings are cut into speech chunks,
 * encoded to MP3 and posted, and the answers are merged into one transcript. The tests go from
 * whole sessions, through the second round that asks failed pieces again, down to single chunk
 * requests. Channels share one settings object, which holds the failure ledger, the rate hold and
 * the permits for requests and encoders. Where back-off matters, a RecordingClock notes the waits
 * so that they can be compared as numbers. The service's replies must be set up before the call
 * under test.
 */
#include "transcribe/session_transcription.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "config/paths.h"
#include "core/i18n.h"
#include "core/log.h"
#include "pipeline_fixture.h"
#include "service/api_base.h"
#include "support/unreachable_origin.h"
#include "transcribe/clock_support.h"
#include "transcribe/mp3.h"
#include "transcribe/whisper.h"

namespace orlavine::transcribe {
namespace {

using orlavine::testing::audio_part;
using orlavine::testing::concat;
using orlavine::testing::ScriptedReply;
using orlavine::testing::silence;
using orlavine::testing::tone;

constexpr const char* STT = "/v1/audio/transcriptions";

// Callers that need another failure overwrite the status and headers. The message is pasted into
// the JSON unescaped, so it must hold no quotes or backslashes.
ScriptedReply refusal(const std::string& message) {
  ScriptedReply reply;
  reply.status = 400;
  reply.body = R"({"error":{"message":")" + message + R"("}})";
  return reply;
}

// A chunk of one second of speech, as the segmenter makes it.
SpeechChunk speech_chunk() {
  // The 1.5 s of audio is far below the 60 s live target and ends while the tone is still
  // sounding, so the push closes nothing and the chunk comes out of segmenter_finish.
  Segmenter segmenter = segmenter_new(LIVE_TARGET_SAMPLES);
  auto closed = segmenter_push(segmenter, concat({silence(0.5), tone(1.0)}));
  EXPECT_TRUE(closed.empty());
  auto last = segmenter_finish(std::move(segmenter));
  EXPECT_TRUE(last);
  return std::move(*last);
}


class SessionTranscription : public orlavine::testing::PipelineTest {
 protected:
  // A meeting whose two channels hold one stretch of speech each, the system
  // audio's first.
  std::vector<session::ChannelWav> two_channels() {
    // The tone starts at 3.0 s in voce and at 0.5 s in outros. With voce listed first, a result
    // left in channel order would be wrong, so the sorting shows.
    return {{"voce", wav("m_voce.wav", concat({silence(3.0), tone(1.5), silence(1.0)}))},
            {"outros", wav("m_outros.wav", concat({silence(0.5), tone(1.5), silence(1.0)}))}};
  }
};

TEST_F(SessionTranscription, TwoChannelsBecomeOneSortedCorrectedList) {
  orlavine::testing::write_file(config::corrections_path(), R"({"mundo": "pessoal"})");
  auto segments = transcribe_session(config_, token_, two_channels(), clock_);

  ASSERT_TRUE(segments.ok()) << segments.error().full_text();
  ASSERT_EQ(segments->segments.size(), 2u);
  EXPECT_EQ(segments->segments[0].channel, "outros");
  EXPECT_EQ(segments->segments[0].speaker, "Outros");
  EXPECT_EQ(segments->segments[1].channel, "voce");
  EXPECT_EQ(segments->segments[1].speaker, "Você");
  // Starts count from the beginning of the recording, not of the chunk. The silence cut before
  // each tone has to be added back, or the 3.0 s and 0.5 s of lead time would be lost and the
  // order with them.
  EXPECT_LT(segments->segments[0].start, segments->segments[1].start);
  EXPECT_NE(segments->segments[0].text.find("pessoal"), std::string::npos) << segments->segments[0].text;
  EXPECT_EQ(service_.request_count(), 2u);
  EXPECT_EQ(service_.requests()[0].header("Authorization"), "Bearer tok");
  EXPECT_TRUE(scratch_left().empty());
}

TEST_F(SessionTranscription, SmallOrMissingRecordingsAreSkippedAndGiveAnEmptyTranscript) {
  orlavine::LogCapture log;
  // The size of a WAV without samples is its header, from which the sample counts below follow.
  // With a 44-byte header, (1024 - 44) / 2 = 490 two-byte samples make a file of exactly 1024
  // bytes.
  const std::string header_only = orlavine::testing::wav16(1, 16000, {});
  // 1023 bytes is skipped; 1024 bytes is decoded (and holds no speech).
  const auto small = wav("m_voce.wav", std::vector<int16_t>((1023 - header_only.size() + 1) / 2, 0));
  // Two-byte samples after an even header cannot give an odd size, so the file is written one byte
  // too long and then cut.
  std::filesystem::resize_file(small, 1023);
  const auto enough = wav("m_outros.wav", std::vector<int16_t>((1024 - header_only.size()) / 2, 0));
  ASSERT_EQ(std::filesystem::file_size(enough), 1024u);

  auto segments = transcribe_session(config_, token_,
                                     {{"voce", small}, {"outros", enough}, {"outros", home_.path() / "missing.wav"}},
                                     clock_);

  ASSERT_TRUE(segments.ok());
  EXPECT_TRUE(segments->segments.empty());
  EXPECT_EQ(service_.request_count(), 0u);
  // The outros line comes from the missing file. The 1024-byte one passes the size check and logs
  // nothing, although it yields no speech.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[transcribe] canal 'voce' vazio, ignorado",
                                                   "[transcribe] canal 'outros' vazio, ignorado"}));
  EXPECT_TRUE(scratch_left().empty());
}

TEST_F(SessionTranscription, AChannelThatCannotBeDecodedLeavesTheOther) {
  orlavine::LogCapture log;
  const auto voce = wav("m_voce.wav", concat({tone(1.5), silence(1.0)}));
  const auto outros = home_.data_dir() / "recordings" / "m_outros.wav";
  // 2000 bytes is above the 1024-byte minimum, so the channel is not skipped as empty and the
  // failure comes from decoding.
  orlavine::testing::write_file(outros, std::string(2000, 'x'));

  auto segments = transcribe_session(config_, token_, {{"voce", voce}, {"outros", outros}}, clock_);

  ASSERT_TRUE(segments.ok());
  ASSERT_EQ(segments->segments.size(), 1u);
  EXPECT_EQ(segments->segments[0].channel, "voce");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("[transcribe] preparar áudio do canal 'outros': decodificar WAV: "))
      << log.lines()[0];
  EXPECT_TRUE(scratch_left().empty());
}

TEST_F(SessionTranscription, EveryChannelFailingFailsWithTheLastError) {
  orlavine::LogCapture log;
  // Refused, and refused again when asked once more.
  service_.script("POST", STT, {refusal("no"), refusal("no again")});
  const auto voce = wav("m_voce.wav", concat({tone(1.5), silence(1.0)}));

  auto segments = transcribe_session(config_, token_, {{"voce", voce}}, clock_);

  ASSERT_FALSE(segments.ok());
  EXPECT_TRUE(segments.error().full_text().starts_with("canal 'voce': ")) << segments.error().full_text();
  EXPECT_TRUE(scratch_left().empty());
}

TEST_F(SessionTranscription, AFailedPieceIsAskedOnceMoreWithTheSameAudioFromTheRecording) {
  // The first piece to arrive finds the service failing (its three attempts
  // get 503); the others are answered.
  std::string refused;
  std::size_t refusals = 0;
  // Which channel arrives first depends on thread timing, so the refused piece is recognised by
  // its audio bytes and not by its channel or position.
  service_.set_responder("POST", STT, [&](const orlavine::testing::RecordedRequest& request) {
    if (refused.empty()) refused = audio_part(request.body);
    // The order of the two tests matters: refusals grows only for the refused audio. Its requests
    // 1 to 3 get 503, and the fourth, sent by the second round, is answered.
    if (audio_part(request.body) != refused || ++refusals > 3) return orlavine::testing::default_transcription_reply();
    ScriptedReply busy;
    busy.status = 503;
    busy.body = R"({"error":{"message":"ocupado"}})";
    return busy;
  });
  orlavine::testing::RecordingClock clock;
  // Moves the manual clock on whenever a call sleeps, so back-offs cost no real time. Declared
  // after the clock it drives, it is destroyed before it.
  orlavine::testing::AutoAdvance advance(clock);
  auto transcription = transcribe_session(config_, token_, two_channels(), clock);

  ASSERT_TRUE(transcription.ok()) << transcription.error().full_text();
  EXPECT_EQ(transcription->segments.size(), 2u);
  EXPECT_EQ(transcription->missing.failed, 0u);
  EXPECT_FALSE(incomplete_transcript_error(transcription->missing));
  // The last request asks the refused piece again, rebuilt byte for byte.
  const auto requests = service_.requests();
  // Three refused tries, one answer for the other piece and one repeat make 5.
  ASSERT_EQ(requests.size(), 5u);
  // (Compared without printing: the parts are MP3 bytes.)
  EXPECT_TRUE(audio_part(requests.back().body) == refused);
  EXPECT_FALSE(refused.empty());
  // The first two 503 answers are followed by waits of 2 s and 4 s. The third ends the piece's
  // first round without a wait, and the repeat succeeds at once.
  EXPECT_EQ(clock.waits(), (std::vector<double>{2, 4}));
  EXPECT_TRUE(scratch_left().empty());
}

TEST_F(SessionTranscription, OnlyFailuresASecondTryMayMendAreAskedAgain) {
  // One piece is refused every time it is sent; the other is answered.
  struct Case {
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t piece_requests;  // the first round's, then the second try's
    std::string error;
  };
  const Case cases[] = {
      {400, {}, 1, "HTTP 400 Bad Request: recusado"},
      {401, {}, 1, "HTTP 401 Unauthorized: recusado"},
      {503, {}, 3 + 3, "HTTP 503 Service Unavailable: recusado"},
      // Five rate-limited tries already waited out the service's limit.
      {429, {{"Retry-After", "30"}}, 5, "orlavine API: limite de uso atingido (libera em 30s): recusado"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // The responder holds references to these locals, so each pass must install a new one before
    // sending anything; the old one would point at variables that are gone.
    std::string refused;
    std::size_t piece_requests = 0;
    service_.set_responder("POST", STT, [&](const orlavine::testing::RecordedRequest& request) {
      if (refused.empty()) refused = audio_part(request.body);
      if (audio_part(request.body) != refused) return orlavine::testing::default_transcription_reply();
      ++piece_requests;
      ScriptedReply reply = refusal("recusado");
      reply.status = c.status;
      reply.headers = c.headers;
      return reply;
    });
    orlavine::testing::RecordingClock clock;
    orlavine::testing::AutoAdvance advance(clock);
    auto transcription = transcribe_session(config_, token_, two_channels(), clock);

    ASSERT_TRUE(transcription.ok()) << transcription.error().full_text();
    // Losing one of two pieces does not fail the session: the answered piece still gives its
    // segment, and the loss is reported through missing.
    EXPECT_EQ(transcription->segments.size(), 1u);
    EXPECT_EQ(transcription->missing.failed, 1u);
    EXPECT_EQ(transcription->missing.total, 2u);
    ASSERT_TRUE(transcription->missing.last_error);
    // Compared by its ending because added context, such as the name of the service, stands in
    // front of the cause.
    EXPECT_TRUE(transcription->missing.last_error->full_text().ends_with(c.error))
        << transcription->missing.last_error->full_text();
    // The piece named in the meeting says why, as the meeting's error does.
    ASSERT_EQ(transcription->missing.pieces.size(), 1u);
    EXPECT_TRUE(transcription->missing.pieces[0].error.ends_with(c.error)) << transcription->missing.pieces[0].error;
    EXPECT_EQ(piece_requests, c.piece_requests);
    EXPECT_TRUE(scratch_left().empty());
  }
}

TEST_F(SessionTranscription, ARateLimitedMeetingCostsItsPiecesTriesOnceAndNoMore) {
  // Every request refused for rate reasons, with a short announced wait.
  ScriptedReply limited = refusal("calma");
  limited.status = 429;
  limited.headers = {{"Retry-After", "6"}};
  service_.set_default("POST", STT, limited);
  orlavine::testing::RecordingClock clock;
  orlavine::testing::AutoAdvance advance(clock);

  auto transcription = transcribe_session(config_, token_, two_channels(), clock);

  // Two pieces, five tries each with a wait of 6 s after each; the pieces
  // are not asked again at the end.
  ASSERT_FALSE(transcription.ok());
  // Both channels lose their single piece, so the session itself fails. The kind must survive the
  // context added on the way up, since has() is how it is recognised.
  EXPECT_TRUE(transcription.error().has(ErrorKind::RateLimited)) << transcription.error().full_text();
  EXPECT_EQ(service_.request_count(), 10u);
  EXPECT_EQ(clock.waits(), std::vector<double>(10, 6.0));
  EXPECT_TRUE(scratch_left().empty());
}

TEST_F(SessionTranscription, ARefusalWithoutAUsableWaitIsWaitedOutAndEveryPieceTranscribed) {
  // The first request is refused for rate reasons with no wait the program
  // can use; every later one is answered.
  const std::vector<std::pair<std::string, std::string>> shapes[] = {
      {},
      {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}},
  };
  // An HTTP date is a valid form of Retry-After, yet it is handled like a missing header: both
  // shapes must end in the same 60 s wait.
  for (const auto& headers : shapes) {
    SCOPED_TRACE(headers.empty() ? "no Retry-After" : headers[0].second);
    // The service keeps counting across both shapes, so the check is relative: two pieces and one
    // repeat add 3.
    const auto before = service_.request_count();
    std::atomic<bool> refused{false};
    service_.set_responder("POST", STT, [&](const orlavine::testing::RecordedRequest&) {
      // exchange() returns the old value in one atomic step, so exactly one request sees false and
      // is refused, even when both channels' requests arrive together.
      if (refused.exchange(true)) return orlavine::testing::default_transcription_reply();
      ScriptedReply limited = refusal("calma");
      limited.status = 429;
      limited.headers = headers;
      return limited;
    });
    orlavine::testing::RecordingClock clock;
    orlavine::testing::AutoAdvance advance(clock);

    auto transcription = transcribe_session(config_, token_, two_channels(), clock);

    // Waited as "Retry-After: 60" is, the refused piece is asked again; the
    // other piece is sent as if nothing happened.
    ASSERT_TRUE(transcription.ok()) << transcription.error().full_text();
    EXPECT_EQ(transcription->segments.size(), 2u);
    EXPECT_EQ(transcription->missing.failed, 0u);
    EXPECT_EQ(clock.waits(), std::vector<double>{60});
    EXPECT_EQ(service_.request_count(), before + 3);
    EXPECT_TRUE(scratch_left().empty());
  }
}

// The rate-limit tests read the waits of two channels sleeping at once: a
// wait must be what its sleeper asked for, even when the other channel's sleep
// moved the clock on between the sleeper reading the time and going to sleep.
TEST(RecordingClockTest, AWaitIsWhatTheSleeperAskedForWhateverMovedTheClockMeanwhile) {
  orlavine::testing::RecordingClock clock;
  const auto deadline = clock.now() + std::chrono::seconds(6);
  // The two hours pass after the deadline was computed, and join() makes sure they have passed
  // before the sleep begins. The deadline is then long gone, yet the recorded wait must be the 6 s
  // asked for, not zero or a negative number.
  std::thread([&] { clock.manual.advance(std::chrono::hours(2)); }).join();
  EXPECT_TRUE(clock.sleep_until({}, deadline));
  EXPECT_EQ(clock.waits(), std::vector<double>{6.0});
}

TEST(IncompleteTranscript, SaysHowMuchIsMissingInTheInterfaceLanguage) {
  session::MissingChunks missing{3, 40, Error("HTTP 503 Service Unavailable: busy").context("orlavine API"), {}};
  struct Case {
    bool english;
    std::string text;
  };
  const Case cases[] = {
      {false, "Transcrição incompleta: 3 de 40 trechos falharam: orlavine API: HTTP 503 Service Unavailable: busy"},
      {true, "Incomplete transcript: 3 of 40 pieces failed: orlavine API: HTTP 503 Service Unavailable: busy"},
  };
  for (const Case& c : cases) {
    UI_ENGLISH.store(c.english);
    auto error = incomplete_transcript_error(missing);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->full_text(), c.text);
  }
  // UI_ENGLISH is a global shared with the other tests of the process. Left true, it would change
  // the language of their messages.
  UI_ENGLISH.store(false);
  // No failed piece means no error, whatever the total.
  EXPECT_FALSE(incomplete_transcript_error({0, 40, std::nullopt, {}}));
}

// Drives the second round on its own: tests put hand-made failures into the ledger, call
// retry_failed_chunks and look at what was sent and what stays in the ledger.
class RetryRound : public orlavine::testing::PipelineTest {
 protected:
  // A failed piece of `recording` made of several runs: two stretches of
  // speech with a long silence between them, most of which it leaves out.
  FailedChunk piece_of(const std::vector<int16_t>& recording, Error error) {
    // The 4 s pause ends the first speech period, so only its tail and the lead-in of the next one
    // are kept and index_map gains a second entry. The audio is far shorter than the batch target,
    // so it all stays in one chunk.
    Segmenter segmenter = segmenter_new(BATCH_TARGET_SAMPLES);
    auto chunks = segmenter_push(segmenter, recording);
    if (auto last = segmenter_finish(std::move(segmenter))) chunks.push_back(std::move(*last));
    EXPECT_EQ(chunks.size(), 1u);
    EXPECT_GT(chunks[0].index_map.size(), 1u);
    // A FailedChunk carries the index map and the length but no samples, so a retry has to read
    // the audio from the recording again. The samples are kept here to compare against.
    chunk_ = chunks[0];
    return FailedChunk{"voce", chunks[0].index_map, chunks[0].samples.size(), std::move(error)};
  }
  static Error unreachable() {
    return Error("falha após 3 tentativas - connection refused", ErrorKind::Unreachable).context("orlavine API");
  }

  const std::vector<int16_t> speech_ = concat({silence(0.5), tone(1.0), silence(4.0), tone(1.0), silence(1.0)});
  SpeechChunk chunk_;
  // The initialiser reads config_ and token_, which belong to the base class and are therefore
  // constructed before this member.
  std::shared_ptr<TranscriberSettings> settings_ = *transcriber_settings(config_, token_);
  orlavine::testing::RecordingClock waits_clock_;
};

TEST_F(RetryRound, TakesEveryRunOfThePieceFromItsStretchOfTheRecording) {
  // The recording goes on well past the piece; only the piece's runs are read.
  const auto voce = wav("m_voce.wav", concat({speech_, tone(20.0)}));
  settings_->ledger.add_failure(piece_of(speech_, Error("HTTP 502 Bad Gateway: x", ErrorKind::ServerError)));

  auto results = retry_failed_chunks(settings_, tmp_.path() / "stt", {{"voce", voce}}, waits_clock_);

  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].ok());
  // A piece that gets its answer must not stay in the ledger, because what is left there is
  // reported as missing.
  EXPECT_EQ(settings_->ledger.missing(1).failed, 0u);
  ASSERT_EQ(service_.request_count(), 1u);
  // The same bytes as the piece's own samples encoded.
  ASSERT_TRUE(encode_chunk_mp3(chunk_, tmp_.path() / "expected.mp3").ok());
  EXPECT_TRUE(audio_part(service_.requests()[0].body) == orlavine::testing::read_file(tmp_.path() / "expected.mp3"));
}

TEST_F(RetryRound, PiecesASecondTryCannotMendAreLeftMissing) {
  const auto voce = wav("m_voce.wav", speech_);
  const Error causes[] = {
      Error("HTTP 400 Bad Request: x").context("orlavine API"),
      Error("HTTP 503 Service Unavailable: x", ErrorKind::ServerError).context("orlavine API"),
      Error("orlavine API", ErrorKind::RateLimited),
      Error("lame falhou").context("encodar pedaço"),
  };
  // Of the four causes only the 503, marked ServerError, is asked again, hence one result and one
  // request. The other three stay in the order they were added.
  for (const Error& cause : causes) settings_->ledger.add_failure(piece_of(speech_, cause));

  auto results = retry_failed_chunks(settings_, tmp_.path() / "stt", {{"voce", voce}}, waits_clock_);

  EXPECT_EQ(results.size(), 1u);
  EXPECT_EQ(service_.request_count(), 1u);
  std::vector<std::string> left;
  for (const FailedChunk& f : settings_->ledger.take_failures()) left.push_back(f.error.full_text());
  EXPECT_EQ(left, (std::vector<std::string>{"orlavine API: HTTP 400 Bad Request: x", "orlavine API",
                                            "encodar pedaço: lame falhou"}));
}

TEST_F(RetryRound, TheFirstPieceThatFindsTheServiceUnreachableEndsTheRound) {
  const auto voce = wav("m_voce.wav", speech_);
  for (int i = 0; i < 3; ++i) settings_->ledger.add_failure(piece_of(speech_, unreachable()));
  service::set_api_base_for_tests(orlavine::testing::unreachable_origin());
  orlavine::testing::AutoAdvance advance(waits_clock_);

  auto results = retry_failed_chunks(settings_, tmp_.path() / "stt", {{"voce", voce}}, waits_clock_);

  // One piece's three attempts and their waits; the other two not asked.
  ASSERT_EQ(results.size(), 1u);
  ASSERT_FALSE(results[0].ok());
  EXPECT_TRUE(results[0].error().has(ErrorKind::Unreachable));
  // Had the other two pieces been tried as well, there would be nine waits instead of three.
  EXPECT_EQ(waits_clock_.waits(), (std::vector<double>{2, 4, 6}));
  // The two pieces that were not asked still count as missing beside the one that failed again.
  EXPECT_EQ(settings_->ledger.missing(3).failed, 3u);
  // The base address is set through a free function and outlives the test object, so it is put
  // back for whatever runs next.
  service::set_api_base_for_tests(service_.origin());
}

TEST_F(RetryRound, AServiceThatSaysToWaitLongHoldsBackEveryOtherPiece) {
  const auto voce = wav("m_voce.wav", speech_);
  for (int i = 0; i < 3; ++i) {
    settings_->ledger.add_failure(piece_of(speech_, Error("HTTP 502 Bad Gateway: x", ErrorKind::ServerError)));
  }
  ScriptedReply limited = refusal("calma");
  limited.status = 429;
  limited.headers = {{"Retry-After", "3600"}};
  service_.set_default("POST", STT, limited);
  orlavine::testing::AutoAdvance advance(waits_clock_);

  auto results = retry_failed_chunks(settings_, tmp_.path() / "stt", {{"voce", voce}}, waits_clock_);

  // One request, answered "wait an hour": not waited, and the other two
  // pieces are not sent before that hour is over.
  EXPECT_EQ(service_.request_count(), 1u);
  EXPECT_TRUE(waits_clock_.waits().empty());
  // Unlike the round cut short by an unreachable service, this one gives a result for each piece:
  // those held back report RateLimited without having been sent.
  ASSERT_EQ(results.size(), 3u);
  for (const auto& result : results) {
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().has(ErrorKind::RateLimited)) << result.error().full_text();
  }
  EXPECT_EQ(settings_->ledger.missing(3).failed, 3u);
  // Past the announced wait, the service is asked again.
  waits_clock_.manual.advance(std::chrono::seconds(3600));
  // No sleep moved the clock during the round, so it now stands exactly 3600 s later. The hold
  // must already be over at that moment, not just after it.
  EXPECT_FALSE(settings_->rate_hold.holding(waits_clock_.now()));
}

TEST_F(RetryRound, NoPermitIsHeldWhileABackOffIsWaitedOut) {
  const auto voce = wav("m_voce.wav", speech_);
  settings_->ledger.add_failure(piece_of(speech_, unreachable()));
  service::set_api_base_for_tests(orlavine::testing::unreachable_origin());

  // The round runs on its own thread so that the test can look at the permits while it sleeps.
  auto round = std::async(std::launch::async, [&] {
    return retry_failed_chunks(settings_, tmp_.path() / "stt", {{"voce", voce}}, waits_clock_);
  });
  // Without this wait the checks could run while the piece is still being encoded or sent, when
  // holding a permit is right.
  ASSERT_TRUE(waits_clock_.manual.wait_for_sleepers(1));
  // A permit kept during the sleep would show as one fewer here, and would keep other pieces from
  // using the idle time.
  EXPECT_EQ(settings_->limiter.available(), REQUESTS_IN_FLIGHT);
  EXPECT_EQ(settings_->encoders.available(), REQUESTS_IN_FLIGHT);
  {
    // Created only now, since earlier it would have ended the sleep before the permits were read.
    // get() stays inside its scope because later back-offs need the clock moved too.
    orlavine::testing::AutoAdvance advance(waits_clock_);
    EXPECT_EQ(round.get().size(), 1u);
  }
  service::set_api_base_for_tests(service_.origin());
}

TEST_F(SessionTranscription, WithoutAnAccountNothingIsCreated) {
  AccountToken signed_out = []() -> Result<std::string> { return Err(std::string(config::NOT_SIGNED_IN)); };
  const auto voce = wav("m_voce.wav", concat({tone(1.5), silence(1.0)}));
  auto segments = transcribe_session(config_, signed_out, {{"voce", voce}}, clock_);
  ASSERT_FALSE(segments.ok());
  // The sign-in error comes back as it is, without a "canal" prefix: it stops the session before
  // any channel is worked on.
  EXPECT_EQ(segments.error().full_text(), config::NOT_SIGNED_IN);
  EXPECT_TRUE(scratch_left().empty());
  EXPECT_EQ(service_.request_count(), 0u);
}

// Hands finished chunks straight to the request stage, leaving out recordings and the second
// round.
class ChunkRequests : public orlavine::testing::PipelineTest {
 protected:
  std::shared_ptr<TranscriberSettings> settings_ = *transcriber_settings(config_, token_);
};

TEST_F(ChunkRequests, AFailedChunkCountsOnlyWhenNoChunkGaveASegment) {
  struct Case {
    std::vector<ScriptedReply> script;
    std::size_t log_lines;
    bool ok;
    std::size_t segments;
  };
  const Case cases[] = {
      {{refusal("primeiro")}, 1, true, 2},
      {{refusal("um"), refusal("dois"), refusal("três")}, 3, false, 0},
  };
  for (const Case& c : cases) {
    orlavine::LogCapture log;
    // Each case sends three chunks. One scripted refusal leaves two requests to the default reply,
    // giving two segments; three refusals leave nothing, and only then does the channel fail.
    service_.script("POST", STT, c.script);
    ChannelChunks chunks("voce", tmp_.path() / "voce", settings_, clock_);
    for (int i = 0; i < 3; ++i) spawn_chunk_transcription(chunks, speech_chunk());
    // Part numbers are given out when a chunk is spawned, whatever becomes of its request, so a
    // refused chunk uses up its number too.
    EXPECT_EQ(chunks.next_part, 3u);

    auto result = collect_chunk_results(std::move(chunks));

    EXPECT_EQ(log.lines().size(), c.log_lines);
    for (const auto& line : log.lines()) EXPECT_TRUE(line.starts_with("[transcribe] canal 'voce': ")) << line;
    ASSERT_EQ(result.ok(), c.ok);
    if (result.ok()) {
      EXPECT_EQ(result->size(), c.segments);
    } else {
      EXPECT_TRUE(result.error().full_text().starts_with("canal 'voce': ")) << result.error().full_text();
    }
  }
}

TEST_F(ChunkRequests, FileNamesAndSpeakerLabelsFollowTheChannel) {
  EXPECT_EQ(speaker_label("voce"), "Você");
  EXPECT_EQ(speaker_label("outros"), "Outros");
  // A channel name that is neither of the two gets the same label as outros.
  EXPECT_EQ(speaker_label("sala"), "Outros");

  // Holding has to come before the first spawn. Otherwise a request could be answered, and its
  // file deleted, before the test looks.
  service_.hold();
  // Numbering starts at part_0000 in each channel, so separate folders keep one channel's file
  // from replacing the other's.
  ChannelChunks voce("voce", tmp_.path() / "s" / "voce", settings_, clock_);
  ChannelChunks outros("outros", tmp_.path() / "s" / "outros", settings_, clock_);
  spawn_chunk_transcription(voce, speech_chunk());
  spawn_chunk_transcription(outros, speech_chunk());
  ASSERT_TRUE(service_.wait_for_in_flight(2));
  // While the requests wait, both first chunk files exist side by side.
  EXPECT_TRUE(std::filesystem::exists(tmp_.path() / "s" / "voce" / "part_0000.mp3"));
  EXPECT_TRUE(std::filesystem::exists(tmp_.path() / "s" / "outros" / "part_0000.mp3"));
  // Collecting waits for the answers, so the held requests must be released first or the test
  // would hang.
  service_.release();
  EXPECT_EQ(collect_chunk_results(std::move(voce))->at(0).speaker, "Você");
  EXPECT_EQ(collect_chunk_results(std::move(outros))->at(0).speaker, "Outros");
  // Each request deletes its file.
  EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "s" / "voce" / "part_0000.mp3"));
}

TEST_F(ChunkRequests, NeverMoreThanFourInFlightAcrossBothChannels) {
  service_.hold();
  ChannelChunks voce("voce", tmp_.path() / "voce", settings_, clock_);
  ChannelChunks outros("outros", tmp_.path() / "outros", settings_, clock_);
  // Six chunks compete for four permits. Both channels use the same settings_, which is what makes
  // the limit a joint one and not four for each.
  for (int i = 0; i < 3; ++i) {
    spawn_chunk_transcription(voce, speech_chunk());
    spawn_chunk_transcription(outros, speech_chunk());
  }
  ASSERT_TRUE(service_.wait_for_in_flight(4));
  // The other two are held at the limiter, or one slipped through.
  ASSERT_TRUE(testing::eventually([&] { return settings_->limiter.waiting() == 2 || service_.in_flight() > 4; }));
  EXPECT_EQ(service_.in_flight(), 4u);
  service_.release();

  auto a = collect_chunk_results(std::move(voce));
  auto b = collect_chunk_results(std::move(outros));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size() + b->size(), 6u);
  EXPECT_EQ(service_.request_count(), 6u);
  // The maximum covers the time after release() as well, when the two waiting requests take over
  // freed permits.
  EXPECT_EQ(service_.max_in_flight(), 4u);
}

}  // namespace
}  // namespace orlavine::transcribe
