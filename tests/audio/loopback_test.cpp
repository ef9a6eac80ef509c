#include "audio/loopback.h"

#include <gtest/gtest.h>

#include "audio/capture_support.h"
#include "audio/wav_file.h"
#include "platform/fake/fake_audio.h"
#include "support/file_size_limit.h"
#include "support/temp_home.h"

namespace orlavine::audio {
namespace {

using platform::LOOPBACK_FLAG_SILENT;
using platform::LOOPBACK_FLAG_TIMESTAMP_ERROR;
using platform::fake::FakeLoopbackCapture;
using namespace std::chrono_literals;

constexpr uint64_t T0 = 123'456'789;  // the packet clock's reading at the first packet

// The 100-ns units that place a packet exactly `samples` into the recording.
uint64_t units_for(uint64_t samples) { return (samples * 625 + 2) / 3; }

std::vector<int16_t> tone(size_t n, int16_t v = 1000) { return std::vector<int16_t>(n, v); }

// One drained recording: a timeline on a WAV in a temporary folder and a
// scripted capture, on a clock that only the test moves.
class Recording {
 public:
  Recording() : clock_(std::make_unique<ManualClock>()) {
    auto w = WavWriter::create(dir_.path() / "x_outros.wav", {1, 48000});
    timeline_.emplace(LoopbackTimeline{std::move(*w), clock_->now(), false, 0, 0, 0, std::nullopt});
  }
  ManualClock& clock() { return *clock_; }
  LoopbackTimeline& timeline() { return *timeline_; }
  void packet(std::vector<int16_t> samples, uint64_t position, uint32_t flags = 0) {
    capture_.push({std::move(samples), flags, position});
    ASSERT_TRUE(drain_loopback_packets(capture_, pending_, *timeline_, *clock_).ok());
  }
  std::vector<int16_t> finish() {
    EXPECT_TRUE(timeline_->writer.finalize().ok());
    auto wav = testing::parse_wav(testing::read_file(dir_.path() / "x_outros.wav"));
    EXPECT_TRUE(wav);
    EXPECT_EQ(wav->sample_rate, 48000u);
    return wav ? wav->samples : std::vector<int16_t>{};
  }

 private:
  testing::TempDir dir_;
  std::unique_ptr<ManualClock> clock_;
  std::optional<LoopbackTimeline> timeline_;
  FakeLoopbackCapture capture_;
  std::deque<uint8_t> pending_;
};

size_t leading_zeros(const std::vector<int16_t>& s) {
  size_t n = 0;
  while (n < s.size() && s[n] == 0) ++n;
  return n;
}

TEST(LoopbackTimeline, AfterAFailedWriteNothingMoreIsWrittenEvenOnceThereIsRoom) {
  Recording r;
  {
    // The first two seconds (192000 bytes, written out at once) land, the next two do not.
    testing::FileSizeLimit limit(44 + 192'000 + 1000);
    r.packet(tone(96'000, 5), T0);
    r.packet(tone(96'000, 6), T0 + units_for(96'000));
  }
  ASSERT_TRUE(r.timeline().write_error);
  EXPECT_NE(r.timeline().write_error->find("File too large"), std::string::npos) << *r.timeline().write_error;
  // Room again, and a packet a second later: writing it would leave a hole where the lost audio was.
  r.packet(tone(480, 7), T0 + units_for(240'000));
  const auto s = r.finish();
  ASSERT_EQ(s.size(), 96'000u);
  EXPECT_EQ(s.back(), 5);
}

TEST(LoopbackTimeline, GapOf4800IsIgnoredAnd4801IsFilled) {
  for (uint64_t gap : {4800u, 4801u}) {
    SCOPED_TRACE(gap);
    Recording r;
    r.packet(tone(480, 7), T0);
    r.packet(tone(480, 9), T0 + units_for(480 + gap));
    auto s = r.finish();
    const uint64_t zeros = gap == 4801 ? 4801 : 0;
    ASSERT_EQ(s.size(), 960 + zeros);
    EXPECT_EQ(s[479], 7);
    EXPECT_EQ(leading_zeros(std::vector<int16_t>(s.begin() + 480, s.end())), zeros);
    EXPECT_EQ(s.back(), 9);
    EXPECT_EQ(r.timeline().written, 960 + zeros);
  }
}

TEST(LoopbackTimeline, TenSilentSecondsBeforeTheFirstPacketBecomeLeadingZeros) {
  Recording r;
  r.clock().advance(10s);
  r.packet(tone(480), T0);
  auto s = r.finish();
  ASSERT_EQ(s.size(), 10 * 48000 + 480u);
  EXPECT_EQ(leading_zeros(s), 10 * 48000u);
  EXPECT_EQ(r.timeline().peak, 1000);
}

TEST(LoopbackTimeline, FlagsDecideWhatCountsAndWhatIsPlaced) {
  Recording r;
  r.packet(tone(100, -32768), T0);
  // A wrong time stamp places nothing, however far ahead it points.
  r.packet(tone(100, 5), T0 + 3'600'000'000ull, LOOPBACK_FLAG_TIMESTAMP_ERROR);
  // Silence keeps its length and never raises the peak.
  r.packet(tone(100, 30000), T0 + units_for(200), LOOPBACK_FLAG_SILENT);
  EXPECT_EQ(r.timeline().peak, 32768);
  auto s = r.finish();
  ASSERT_EQ(s.size(), 300u);
  EXPECT_EQ(s[0], -32768);
  EXPECT_EQ(s[150], 5);
  EXPECT_EQ(s[299], 0);
}

TEST(LoopbackTimeline, OddByteWaitsForTheNextPacket) {
  Recording r;
  FakeLoopbackCapture capture;
  std::deque<uint8_t> pending = {0x34};  // half a sample left by an earlier packet
  capture.push({{0x0012}, 0, T0});
  ASSERT_TRUE(drain_loopback_packets(capture, pending, r.timeline(), r.clock()).ok());
  EXPECT_EQ(pending.size(), 1u);
  auto s = r.finish();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0], 0x1234);
}

TEST(LoopbackTimeline, TailFillReachesTheWallClockLength) {
  struct Case {
    std::chrono::milliseconds after_last;
    size_t expected;
  } cases[] = {
      {50ms, 4800},     // short by 2400: left alone
      {100ms, 4800},    // short by exactly 4800: left alone
      {5000ms, 244800}, // padded to 5.1 s
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after_last.count());
    Recording r;
    r.packet(tone(2400), T0);  // 100 ms of sound from the start
    r.packet(tone(2400), T0 + units_for(2400));
    r.clock().advance(100ms + c.after_last);
    loopback_tail_fill(r.timeline(), r.clock());
    EXPECT_EQ(r.finish().size(), c.expected);
  }
}

TEST(LoopbackTimeline, NoPacketsForAMinuteGiveAMinuteOfZeros) {
  Recording r;
  r.clock().advance(60s);
  loopback_tail_fill(r.timeline(), r.clock());
  auto s = r.finish();
  EXPECT_EQ(s.size(), 60 * 48000u);
  EXPECT_EQ(leading_zeros(s), s.size());
  EXPECT_EQ(r.timeline().peak, 0);
}

TEST(LoopbackTimeline, SampleCountOfLongTimesDoesNotOverflow) {
  EXPECT_EQ(samples_in_100ns(10'000'000), 48000u);
  EXPECT_EQ(samples_in_100ns(208), 0u);
  EXPECT_EQ(samples_in_100ns(209), 1u);
  EXPECT_EQ(samples_in_100ns(UINT64_MAX), 88544371553805847ull);
}

}  // namespace
}  // namespace orlavine::audio
