#include "transcribe/segmenter.h"

#include <gtest/gtest.h>

namespace orlavine::transcribe {
namespace {

constexpr uint64_t F = FRAME_LEN;

// A signal built from runs of whole frames at one constant level (a constant
// frame's level is its value).
class Signal {
 public:
  Signal& frames(size_t count, int16_t level) {
    samples.insert(samples.end(), count * F, level);
    return *this;
  }
  // Continuous speech: loud frames with a one-frame dip that keeps the noise
  // floor down but is far too short to end the speech period.
  Signal& talk(size_t count) {
    for (size_t i = 0; i < count; ++i) frames(1, i % 16 == 15 ? 0 : 30000);
    return *this;
  }
  std::vector<int16_t> samples;
};

std::vector<SpeechChunk> run(uint64_t target, const std::vector<int16_t>& samples, size_t piece = 0) {
  Segmenter seg = segmenter_new(target);
  std::vector<SpeechChunk> out;
  std::span<const int16_t> rest(samples);
  if (piece == 0) piece = rest.size() + 1;
  while (!rest.empty()) {
    size_t n = std::min(piece, rest.size());
    for (auto& c : segmenter_push(seg, rest.first(n))) out.push_back(std::move(c));
    rest = rest.subspan(n);
  }
  if (auto last = segmenter_finish(std::move(seg))) out.push_back(std::move(*last));
  return out;
}

TEST(Segmenter, SilenceAndQuietHumGiveNothing) {
  EXPECT_TRUE(run(LIVE_TARGET_SAMPLES, Signal().frames(3000, 0).samples).empty());
  // The floor climbs toward a steady hum, and speech needs three times the floor.
  EXPECT_TRUE(run(LIVE_TARGET_SAMPLES, Signal().frames(3000, 700).samples).empty());
}

TEST(Segmenter, FromTheStartSpeechNeedsMoreThan750) {
  for (auto [level, speech] : {std::pair<int16_t, bool>{750, false}, {751, true}}) {
    Segmenter seg = segmenter_new(LIVE_TARGET_SAMPLES);
    std::vector<int16_t> frame(F, level);
    (void)segmenter_push(seg, frame);
    EXPECT_EQ(seg.in_speech, speech) << level;
  }
}

TEST(Segmenter, ShortBurstsNeedTwentySpeechFrames) {
  auto twenty = run(LIVE_TARGET_SAMPLES, Signal().frames(10, 0).frames(20, 3000).frames(17, 0).samples);
  ASSERT_EQ(twenty.size(), 1u);
  EXPECT_EQ(twenty[0].samples.size(), (10 + 20 + 17) * F);
  EXPECT_EQ(twenty[0].index_map, (std::vector<IndexEntry>{{0, 0}}));

  EXPECT_TRUE(run(LIVE_TARGET_SAMPLES, Signal().frames(10, 0).frames(19, 3000).frames(17, 0).samples).empty());
}

TEST(Segmenter, LeadInKeepsTheLastTenSilentFrames) {
  auto chunks = run(LIVE_TARGET_SAMPLES, Signal().frames(25, 0).frames(30, 3000).frames(40, 0).samples);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].samples.size(), (10 + 30 + 17) * F);
  EXPECT_EQ(chunks[0].index_map, (std::vector<IndexEntry>{{0, 15 * F}}));
}

TEST(Segmenter, IndexMapJumpsOverCutSilence) {
  auto chunks = run(LIVE_TARGET_SAMPLES,
                    Signal().frames(10, 0).frames(20, 3000).frames(40, 0).frames(20, 3000).samples);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].samples.size(), (10 + 20 + 17 + 10 + 20) * F);
  // The second run starts with the lead-in, 13 frames after the first tail ended.
  EXPECT_EQ(chunks[0].index_map, (std::vector<IndexEntry>{{0, 0}, {47 * F, (47 + 13) * F}}));

  // A pause of exactly 16 frames does not end the period: nothing is cut.
  auto kept = run(LIVE_TARGET_SAMPLES, Signal().frames(20, 3000).frames(16, 0).frames(20, 3000).samples);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].samples.size(), 56 * F);
  EXPECT_EQ(kept[0].index_map.size(), 1u);
}

TEST(Segmenter, LiveChunksAreCutAtSixtySecondsOfSpeech) {
  auto chunks = run(LIVE_TARGET_SAMPLES, Signal().talk(2500).samples);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].samples.size(), 960'000u);
  EXPECT_EQ(chunks[0].index_map, (std::vector<IndexEntry>{{0, 0}}));
  EXPECT_EQ(chunks[1].samples.size(), 500 * F);
  EXPECT_EQ(chunks[1].index_map, (std::vector<IndexEntry>{{0, 960'000}}));
}

TEST(Segmenter, BatchChunksCloseAtTheFirstPauseAfterTenMinutes) {
  // 605 s of talk, a real pause, more talk: the first chunk ends with the pause's 17th frame.
  const size_t talk_frames = 605 * 16000 / F + 1;
  auto paused = run(BATCH_TARGET_SAMPLES, Signal().talk(talk_frames).frames(30, 0).talk(100).samples);
  ASSERT_EQ(paused.size(), 2u);
  EXPECT_EQ(paused[0].samples.size(), (talk_frames + 17) * F);
  EXPECT_EQ(paused[1].index_map, (std::vector<IndexEntry>{{0, (talk_frames + 20) * F}}));

  // Continuous talk is cut at 630 s.
  auto continuous = run(BATCH_TARGET_SAMPLES, Signal().talk(640 * 16000 / F).samples);
  ASSERT_EQ(continuous.size(), 2u);
  EXPECT_EQ(continuous[0].samples.size(), 630u * 16000);
}

TEST(Segmenter, ChunksDoNotDependOnPushSizes) {
  Signal s;
  for (int i = 0; i < 12; ++i) s.frames(7 + i * 3, 0).frames(15 + i * 5, static_cast<int16_t>(900 + i * 400)).frames(i, 200);
  s.samples.insert(s.samples.end(), 100, 5000);  // a partial frame at the end
  const uint64_t target = 100 * F;
  const auto whole = run(target, s.samples);
  ASSERT_GE(whole.size(), 3u);
  for (size_t piece : {1u, 7u, 479u, 480u, 4801u}) {
    const auto split = run(target, s.samples, piece);
    ASSERT_EQ(split.size(), whole.size()) << piece;
    for (size_t i = 0; i < whole.size(); ++i) {
      EXPECT_EQ(split[i].samples, whole[i].samples) << piece << " chunk " << i;
      EXPECT_EQ(split[i].index_map, whole[i].index_map) << piece << " chunk " << i;
    }
  }
}

TEST(Segmenter, FinishKeepsAPartialFrameOnlyDuringSpeech) {
  std::vector<int16_t> speaking = Signal().frames(20, 3000).samples;
  speaking.insert(speaking.end(), 100, 0);
  auto kept = run(LIVE_TARGET_SAMPLES, speaking);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].samples.size(), 20 * F + 100);

  std::vector<int16_t> waiting = Signal().frames(20, 3000).frames(17, 0).samples;
  waiting.insert(waiting.end(), 100, 3000);
  auto dropped = run(LIVE_TARGET_SAMPLES, waiting);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].samples.size(), 37 * F);
}

}  // namespace
}  // namespace orlavine::transcribe
