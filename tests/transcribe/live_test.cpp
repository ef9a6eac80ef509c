#include "transcribe/live.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "core/log.h"
#include "pipeline_fixture.h"
#include "service/api_base.h"
#include "support/unreachable_origin.h"
#include "transcribe/clock_support.h"

namespace orlavine::transcribe {
namespace {

using orlavine::testing::concat;
using orlavine::testing::eventually;
using orlavine::testing::silence;
using orlavine::testing::tone;

class Live : public orlavine::testing::PipelineTest {
 protected:
  std::unique_ptr<LiveTranscription> start(std::vector<session::ChannelWav> channels) {
    auto live = LiveTranscription::start(config_, token_, channels, clock_);
    EXPECT_TRUE(live.ok());
    return std::move(*live);
  }
  std::filesystem::path recording(const std::string& name) { return home_.data_dir() / "recordings" / name; }
};

// Appends to a WAV the way the capture does: a header whose sizes are never
// filled in, then samples as they come.
class GrowingWav {
 public:
  explicit GrowingWav(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    out_.open(path, std::ios::binary);
    out_ << orlavine::testing::wav_bytes(1, 1, 16000, 16, "", 0);
    out_.flush();
  }
  void append(const std::vector<int16_t>& samples) {
    out_ << orlavine::testing::pcm16(samples);
    out_.flush();
  }

 private:
  std::ofstream out_;
};

TEST_F(Live, ReadsTheGrowingFileEveryTwoSecondsAndRequestsChunksAsSpeechCloses) {
  const auto path = recording("m_voce.wav");
  auto live = start({{"voce", path}});
  GrowingWav capture(path);

  // 31 s of speech and a pause close a chunk while the recording runs.
  std::thread writer([&] {
    for (int i = 0; i < 31; ++i) capture.append(tone(1.0));
    capture.append(silence(1.0));
  });
  ASSERT_TRUE(eventually([&] {
    if (clock_.sleepers() == 1) clock_.advance(LIVE_TICK);
    return service_.request_count() == 1;
  }));
  writer.join();
  EXPECT_EQ(service_.request_count(), 1u);

  // What the capture writes up to the stop goes out as the last chunk.
  capture.append(tone(2.0));
  auto results = live->finish().channels;

  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0].ok()) << results[0].error().full_text();
  ASSERT_EQ(results[0]->size(), 2u);
  EXPECT_EQ(service_.request_count(), 2u);
  EXPECT_FALSE(std::filesystem::exists(live->temp_dir()));
}

TEST_F(Live, AStopDuringTheWaitFinishesAtOnce) {
  orlavine::LogCapture log;
  // The capture hasn't created the file yet: empty cycles, no messages.
  auto live = start({{"voce", recording("m_voce.wav")}, {"outros", recording("m_outros.wav")}});
  ASSERT_TRUE(clock_.wait_for_sleepers(2));
  const auto before = clock_.now();

  auto results = live->finish().channels;

  EXPECT_EQ(clock_.now(), before);
  ASSERT_EQ(results.size(), 2u);
  for (const auto& r : results) {
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->empty());
  }
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(service_.request_count(), 0u);
}

TEST_F(Live, AStopAlreadyGivenMakesTheFirstCycleTheLast) {
  const auto path = wav("m_voce.wav", concat({tone(1.5), silence(0.5)}));
  auto live = start({{"voce", path}});
  auto results = live->finish().channels;
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0].ok());
  EXPECT_EQ(results[0]->size(), 1u);
}

TEST_F(Live, AnUnreadableFormatIsPrintedEachCycleAndEndsTheChannelWithItsError) {
  orlavine::LogCapture log;
  const auto path = wav("m_outros.wav", tone(1.0), 2);
  auto live = start({{"outros", path}});
  // Each tick of the clock gives one more cycle, and one more line.
  ASSERT_TRUE(eventually([&] {
    if (log.lines().size() >= 3) return true;
    if (clock_.sleepers() == 1) clock_.advance(LIVE_TICK);
    return false;
  }));
  for (const auto& line : log.lines()) EXPECT_TRUE(line.starts_with("[live] ")) << line;

  auto results = live->finish().channels;
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].ok());
}

TEST_F(Live, DroppingTheHandleCancelsTheRequestsInFlightAndThenDeletesTheFolder) {
  const auto path = wav("m_voce.wav", concat({tone(1.5), silence(0.5)}));
  service_.hold();
  auto live = start({{"voce", path}});
  const auto temp_dir = live->temp_dir();
  live->signal_stop();
  ASSERT_TRUE(service_.wait_for_in_flight(1));

  // The service still holds the request: only a cancellation lets the drop return.
  auto dropped = std::async(std::launch::async, [&] { live.reset(); });
  const bool returned = dropped.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  service_.release();
  ASSERT_TRUE(returned);
  EXPECT_FALSE(std::filesystem::exists(temp_dir));
  EXPECT_TRUE(scratch_left().empty());
}

TEST_F(Live, FinishingOfflineAsksOnlyOnePieceAgain) {
  // A recording made with the service out of reach: every piece failed after
  // its three attempts. The finish asks one of them again, finds the service
  // still unreachable, and leaves the rest missing.
  const auto path = recording("m_voce.wav");
  std::vector<int16_t> samples;
  for (int i = 0; i < 3; ++i) samples = concat({samples, tone(31.0), silence(2.0)});
  orlavine::testing::write_file(path, orlavine::testing::wav16(1, 16000, samples));
  service::set_api_base_for_tests(orlavine::testing::unreachable_origin());
  orlavine::testing::RecordingClock clock;
  orlavine::testing::AutoAdvance advance(clock);
  orlavine::LogCapture log;
  auto live = LiveTranscription::start(config_, token_, {{"voce", path}}, clock);
  ASSERT_TRUE(live.ok());

  const session::LiveResults results = (*live)->finish();

  const std::size_t pieces = results.missing.total;
  EXPECT_GE(pieces, 3u);
  EXPECT_EQ(results.missing.failed, pieces);
  // Every piece gave up once after its attempts while recording, and one more
  // did in the finish. (Counted from the log, not from the clock's waits: with
  // pieces waiting side by side, one's wait can start after another has moved
  // the clock on, and is recorded shorter.)
  const auto lines = log.lines();
  const auto gave_up = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("falha após 3 tentativas") != std::string::npos;
  });
  EXPECT_EQ(static_cast<std::size_t>(gave_up), pieces + 1);
  service::set_api_base_for_tests(service_.origin());
}

TEST_F(Live, WithoutAnAccountThereIsNoLiveTranscription) {
  AccountToken signed_out = []() -> Result<std::string> { return Err(std::string(config::NOT_SIGNED_IN)); };
  auto live = LiveTranscription::start(config_, signed_out, {{"voce", recording("m_voce.wav")}}, clock_);
  ASSERT_FALSE(live.ok());
  EXPECT_TRUE(scratch_left().empty());
}

}  // namespace
}  // namespace orlavine::transcribe
