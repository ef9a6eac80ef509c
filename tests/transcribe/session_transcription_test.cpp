#include "transcribe/session_transcription.h"

#include <gtest/gtest.h>

#include "config/paths.h"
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

class SessionTranscription : public orlavine::testing::PipelineTest {};

TEST_F(SessionTranscription, TwoChannelsBecomeOneSortedCorrectedList) {
  orlavine::testing::write_file(config::corrections_path(), R"({"mundo": "pessoal"})");
  const auto voce = wav("m_voce.wav", concat({silence(3.0), tone(1.5), silence(1.0)}));
  const auto outros = wav("m_outros.wav", concat({silence(0.5), tone(1.5), silence(1.0)}));

  auto segments = transcribe_session(config_, token_, {{"voce", voce}, {"outros", outros}}, clock_);

  ASSERT_TRUE(segments.ok()) << segments.error().full_text();
  ASSERT_EQ(segments->size(), 2u);
  EXPECT_EQ((*segments)[0].channel, "outros");
  EXPECT_EQ((*segments)[0].speaker, "Outros");
  EXPECT_EQ((*segments)[1].channel, "voce");
  EXPECT_EQ((*segments)[1].speaker, "Você");
  EXPECT_LT((*segments)[0].start, (*segments)[1].start);
  EXPECT_NE((*segments)[0].text.find("pessoal"), std::string::npos) << (*segments)[0].text;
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
  EXPECT_TRUE(segments->empty());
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
  ASSERT_EQ(segments->size(), 1u);
  EXPECT_EQ((*segments)[0].channel, "voce");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("[transcribe] preparar áudio do canal 'outros': decodificar WAV: "))
      << log.lines()[0];
  EXPECT_TRUE(scratch_left().empty());
}

TEST_F(SessionTranscription, EveryChannelFailingFailsWithTheLastError) {
  orlavine::LogCapture log;
  service_.script("POST", STT, {refusal("no")});
  const auto voce = wav("m_voce.wav", concat({tone(1.5), silence(1.0)}));

  auto segments = transcribe_session(config_, token_, {{"voce", voce}}, clock_);

  ASSERT_FALSE(segments.ok());
  EXPECT_TRUE(segments.error().full_text().starts_with("canal 'voce': ")) << segments.error().full_text();
  EXPECT_TRUE(scratch_left().empty());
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
