#include "transcribe/session_transcription.h"

#include <gtest/gtest.h>

#include "config/paths.h"
#include "core/i18n.h"
#include "core/log.h"
#include "pipeline_fixture.h"
#include "transcribe/whisper.h"

namespace orlavine::transcribe {
namespace {

using orlavine::testing::concat;
using orlavine::testing::ScriptedReply;
using orlavine::testing::silence;
using orlavine::testing::tone;

constexpr const char* STT = "/v1/audio/transcriptions";

ScriptedReply refusal(const std::string& message) {
  ScriptedReply reply;
  reply.status = 400;
  reply.body = R"({"error":{"message":")" + message + R"("}})";
  return reply;
}

// A chunk of one second of speech, as the segmenter makes it.
SpeechChunk speech_chunk() {
  Segmenter segmenter = segmenter_new(LIVE_TARGET_SAMPLES);
  auto closed = segmenter_push(segmenter, concat({silence(0.5), tone(1.0)}));
  EXPECT_TRUE(closed.empty());
  auto last = segmenter_finish(std::move(segmenter));
  EXPECT_TRUE(last);
  return std::move(*last);
}

// The uploaded file of a speech-to-text request (the first part of its form).
std::string audio_part(const std::string& body) {
  const auto start = body.find("\r\n\r\n");
  if (start == std::string::npos) return {};
  const auto end = body.find("\r\n--", start + 4);
  return body.substr(start + 4, end == std::string::npos ? std::string::npos : end - start - 4);
}

class SessionTranscription : public orlavine::testing::PipelineTest {
 protected:
  // A meeting whose two channels hold one stretch of speech each, the system
  // audio's first.
  std::vector<session::ChannelWav> two_channels() {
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
  EXPECT_LT(segments->segments[0].start, segments->segments[1].start);
  EXPECT_NE(segments->segments[0].text.find("pessoal"), std::string::npos) << segments->segments[0].text;
  EXPECT_EQ(service_.request_count(), 2u);
  EXPECT_EQ(service_.requests()[0].header("Authorization"), "Bearer tok");
  EXPECT_TRUE(scratch_left().empty());
}

TEST_F(SessionTranscription, SmallOrMissingRecordingsAreSkippedAndGiveAnEmptyTranscript) {
  orlavine::LogCapture log;
  const std::string header_only = orlavine::testing::wav16(1, 16000, {});
  // 1023 bytes is skipped; 1024 bytes is decoded (and holds no speech).
  const auto small = wav("m_voce.wav", std::vector<int16_t>((1023 - header_only.size() + 1) / 2, 0));
  std::filesystem::resize_file(small, 1023);
  const auto enough = wav("m_outros.wav", std::vector<int16_t>((1024 - header_only.size()) / 2, 0));
  ASSERT_EQ(std::filesystem::file_size(enough), 1024u);

  auto segments = transcribe_session(config_, token_,
                                     {{"voce", small}, {"outros", enough}, {"outros", home_.path() / "missing.wav"}},
                                     clock_);

  ASSERT_TRUE(segments.ok());
  EXPECT_TRUE(segments->segments.empty());
  EXPECT_EQ(service_.request_count(), 0u);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[transcribe] canal 'voce' vazio, ignorado",
                                                   "[transcribe] canal 'outros' vazio, ignorado"}));
  EXPECT_TRUE(scratch_left().empty());
}

TEST_F(SessionTranscription, AChannelThatCannotBeDecodedLeavesTheOther) {
  orlavine::LogCapture log;
  const auto voce = wav("m_voce.wav", concat({tone(1.5), silence(1.0)}));
  const auto outros = home_.data_dir() / "recordings" / "m_outros.wav";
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
  // The first request is refused (an expired token, say); the others answer.
  std::string refused_body;
  std::size_t seen = 0;
  service_.set_responder("POST", STT, [&](const orlavine::testing::RecordedRequest& request) {
    if (++seen > 1) return orlavine::testing::default_transcription_reply();
    refused_body = request.body;
    ScriptedReply expired;
    expired.status = 401;
    expired.body = R"({"error":{"message":"token expirado"}})";
    return expired;
  });
  auto transcription = transcribe_session(config_, token_, two_channels(), clock_);

  ASSERT_TRUE(transcription.ok()) << transcription.error().full_text();
  EXPECT_EQ(transcription->segments.size(), 2u);
  EXPECT_EQ(transcription->missing.failed, 0u);
  EXPECT_FALSE(incomplete_transcript_error(transcription->missing));
  // The third request asks the refused piece again, rebuilt byte for byte.
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 3u);
  // (Compared without printing: the parts are MP3 bytes.)
  EXPECT_TRUE(audio_part(requests[2].body) == audio_part(refused_body));
  EXPECT_FALSE(audio_part(refused_body).empty());
  EXPECT_TRUE(scratch_left().empty());
}

TEST_F(SessionTranscription, WhatFailsTwiceIsToldAndTheRestKept) {
  std::size_t seen = 0;
  service_.set_responder("POST", STT, [&](const orlavine::testing::RecordedRequest&) {
    // The first request and its second asking are refused.
    return ++seen == 2 ? orlavine::testing::default_transcription_reply() : refusal("fora do ar");
  });
  auto transcription = transcribe_session(config_, token_, two_channels(), clock_);

  ASSERT_TRUE(transcription.ok()) << transcription.error().full_text();
  EXPECT_EQ(transcription->segments.size(), 1u);
  EXPECT_EQ(transcription->missing.failed, 1u);
  EXPECT_EQ(transcription->missing.total, 2u);
  EXPECT_EQ(service_.request_count(), 3u);
}

TEST(IncompleteTranscript, SaysHowMuchIsMissingInTheInterfaceLanguage) {
  session::MissingChunks missing{3, 40, Error("HTTP 503 Service Unavailable: busy").context("orlavine API")};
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
  UI_ENGLISH.store(false);
  EXPECT_FALSE(incomplete_transcript_error({0, 40, std::nullopt}));
}

TEST(RebuildChunk, TakesEveryRunOfThePieceBackFromTheRecording) {
  // Two stretches of speech with a long silence between them: the piece
  // leaves most of the silence out, so it is made of several runs.
  const auto recording = concat({silence(0.5), tone(1.0), silence(4.0), tone(1.0), silence(1.0)});
  Segmenter segmenter = segmenter_new(BATCH_TARGET_SAMPLES);
  auto chunks = segmenter_push(segmenter, recording);
  if (auto last = segmenter_finish(std::move(segmenter))) chunks.push_back(std::move(*last));
  ASSERT_EQ(chunks.size(), 1u);
  ASSERT_GT(chunks[0].index_map.size(), 1u);
  const FailedChunk failed{"voce", chunks[0].index_map, chunks[0].samples.size(), Error("x")};

  SpeechChunk rebuilt = rebuild_chunk(recording, failed);
  EXPECT_EQ(rebuilt.samples, chunks[0].samples);
  EXPECT_EQ(rebuilt.index_map, chunks[0].index_map);

  // A recording cut short keeps the piece's length, padded with silence.
  const std::vector<int16_t> cut(recording.begin(), recording.begin() + 16000);
  EXPECT_EQ(rebuild_chunk(cut, failed).samples.size(), chunks[0].samples.size());
}

TEST_F(SessionTranscription, WithoutAnAccountNothingIsCreated) {
  AccountToken signed_out = []() -> Result<std::string> { return Err(std::string(config::NOT_SIGNED_IN)); };
  const auto voce = wav("m_voce.wav", concat({tone(1.5), silence(1.0)}));
  auto segments = transcribe_session(config_, signed_out, {{"voce", voce}}, clock_);
  ASSERT_FALSE(segments.ok());
  EXPECT_EQ(segments.error().full_text(), config::NOT_SIGNED_IN);
  EXPECT_TRUE(scratch_left().empty());
  EXPECT_EQ(service_.request_count(), 0u);
}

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
    service_.script("POST", STT, c.script);
    ChannelChunks chunks("voce", tmp_.path() / "voce", settings_, clock_);
    for (int i = 0; i < 3; ++i) spawn_chunk_transcription(chunks, speech_chunk());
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
  EXPECT_EQ(speaker_label("sala"), "Outros");

  service_.hold();
  ChannelChunks voce("voce", tmp_.path() / "s" / "voce", settings_, clock_);
  ChannelChunks outros("outros", tmp_.path() / "s" / "outros", settings_, clock_);
  spawn_chunk_transcription(voce, speech_chunk());
  spawn_chunk_transcription(outros, speech_chunk());
  ASSERT_TRUE(service_.wait_for_in_flight(2));
  // While the requests wait, both first chunk files exist side by side.
  EXPECT_TRUE(std::filesystem::exists(tmp_.path() / "s" / "voce" / "part_0000.mp3"));
  EXPECT_TRUE(std::filesystem::exists(tmp_.path() / "s" / "outros" / "part_0000.mp3"));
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
  for (int i = 0; i < 3; ++i) {
    spawn_chunk_transcription(voce, speech_chunk());
    spawn_chunk_transcription(outros, speech_chunk());
  }
  ASSERT_TRUE(service_.wait_for_in_flight(4));
  // Give the two waiting requests every chance to slip through.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(service_.in_flight(), 4u);
  service_.release();

  auto a = collect_chunk_results(std::move(voce));
  auto b = collect_chunk_results(std::move(outros));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size() + b->size(), 6u);
  EXPECT_EQ(service_.request_count(), 6u);
  EXPECT_EQ(service_.max_in_flight(), 4u);
}

}  // namespace
}  // namespace orlavine::transcribe
