/*
 * Exercises the microphone channel, from its parts up to a whole capture. The first tests call the
 * writer loop, the chunk queue and the device callback directly on the test's own thread. The rest
 * go through start_capture with a fake host, where delivered frames pass through the callback and
 * the queue to the WAV. There the work goes on in the background, so results are read after
 * stop_capture or polled with eventually, and progress lines follow a clock that the test advances
 * by hand.
 */
#include "audio/mic.h"

#include <gtest/gtest.h>

#include "audio/capture.h"
#include "audio/capture_support.h"
#include "audio/wav_file.h"
#include "core/log.h"
#include "platform/fake/fake_audio.h"
#include "support/file_size_limit.h"
#include "support/temp_home.h"

namespace orlavine::audio {
namespace {

using platform::InputConfig;
using platform::SampleFormat;
using platform::fake::FakeAudioHost;
using platform::fake::FakeInputDevice;
using platform::fake::FakeLoopbackSource;
using testing::capture_clock;
using testing::eventually;
using namespace std::chrono_literals;

TEST(MicWriter, PeakOkNeedsOneNonzeroSample) {
  struct Case {
    std::vector<Chunk> chunks;
    bool peak_ok;
    int32_t peak;
  } cases[] = {
      {{{0, 0, 0}, {}, {0}}, false, 0},
      {{{0, 0}, {1}}, true, 1},
      {{{-5, 300}, {-32768, 12}}, true, 32768},
      {{}, false, 0},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    auto [tx, rx] = open_chunk_queue();
    size_t total = 0;
    for (const auto& chunk : c.chunks) {
      ASSERT_TRUE(tx.try_send(chunk));
      total += chunk.size();
    }
    { ChunkSender closing = std::move(tx); }  // chunks queued before the close are still written
    // The peak is 32 bits wide because the magnitude of -32768 is 32768, one more than int16_t can
    // hold.
    std::atomic<int32_t> peak{0};
    EXPECT_EQ(mic_writer_loop(std::move(rx), std::move(*WavWriter::create(dir.path() / "m.wav", {1, 16000})), peak),
              c.peak_ok);
    EXPECT_EQ(peak.load(), c.peak);
    auto wav = testing::parse_wav(testing::read_file(dir.path() / "m.wav"));
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->samples.size(), total);
  }
}

// Three chunks of 40000 samples make 240000 bytes, but the limit of 84044 leaves room for the
// header, one block of 64000 and 20000 bytes of the next.
TEST(MicWriter, AFailedWriteIsToldOnceAndTheFileEndsWhereItsHeaderSays) {
  testing::TempDir dir;
  const auto path = dir.path() / "m.wav";
  // At 16 kHz the writer puts out 64000 bytes at a time: the first lands, the
  // second lands only in part.
  auto writer = WavWriter::create(path, {1, 16000});
  ASSERT_TRUE(writer);
  auto [tx, rx] = open_chunk_queue();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(tx.try_send(Chunk(40000, 100)));
  { ChunkSender closing = std::move(tx); }
  std::vector<std::string> told;
  std::atomic<int32_t> peak{0};
  {
    testing::FileSizeLimit limit(44 + 64000 + 20000);
    mic_writer_loop(std::move(rx), std::move(*writer), peak, [&](const std::string& e) { told.push_back(e); });
  }
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("File too large"), std::string::npos) << told[0];
  const std::string bytes = testing::read_file(path);
  auto wav = testing::parse_wav(bytes);
  ASSERT_TRUE(wav);
  // Nothing after the failure: what is in the file is whole and without holes.
  EXPECT_EQ(wav->samples.size(), 32000u);
  // parse_wav accepts extra bytes after the data, so only the file size shows that the 20000 bytes
  // of the broken block were cut off again.
  EXPECT_EQ(bytes.size(), 44u + 64000u);
}

TEST(MicChunkQueue, FullQueueDropsUntilThereIsRoomAgain) {
  auto [tx, rx] = open_chunk_queue();
  for (size_t i = 0; i < CHUNK_QUEUE_ROOM; ++i) ASSERT_TRUE(tx.try_send({static_cast<int16_t>(i)}));
  EXPECT_FALSE(tx.try_send({99}));
  // The oldest chunk comes out first, and taking it frees exactly one place: 100 fits and 101 is
  // refused.
  EXPECT_EQ(rx.recv(), Chunk{0});
  EXPECT_TRUE(tx.try_send({100}));
  EXPECT_FALSE(tx.try_send({101}));
}

TEST(MicDataCallback, DropsChunksWhenTheSlotIsEmptyOrBroken) {
  auto [tx, rx] = open_chunk_queue();
  auto slot = std::make_shared<SenderSlot>(std::move(tx));
  auto callback = mic_data_callback(slot, 2);
  std::vector<int16_t> stereo = {32767, 32767, 0};
  callback(std::span<const int16_t>(stereo));
  // Three samples on two channels make two frames: the full-scale pair gives 32417, and the lone 0
  // stays 0.
  EXPECT_EQ(rx.try_recv(), (Chunk{32417, 0}));

  slot->lock_even_if_poisoned().poison();
  callback(std::span<const int16_t>(stereo));
  // The queue is still open here and merely empty, because the broken slot made the callback drop
  // its chunk.
  EXPECT_EQ(rx.try_recv(), std::nullopt);

  // The stop takes the sender out even from a broken slot: the queue closes.
  slot->lock_even_if_poisoned()->reset();
  EXPECT_EQ(rx.recv(), std::nullopt);
}

class MicChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_->devices = {device_};
    host_->default_device = device_;
  }
  // The running capture is shared by the whole process, so one left behind by a test that ended
  // early must not reach the next. The result is ignored because a test may have stopped it
  // already.
  void TearDown() override { (void)stop_capture(); }

  // Asks for the microphone alone, with the system channel off. The id "m" makes the recording
  // m_voce.wav in dir_.
  Result<CaptureStartReport> start() {
    return start_capture({host_, std::make_shared<FakeLoopbackSource>(), &capture_clock()}, "m",
                         dir_.path(), std::nullopt, std::nullopt, true, false);
  }

  testing::TempDir dir_;
  LogCapture log_;
  std::shared_ptr<FakeAudioHost> host_ = std::make_shared<FakeAudioHost>();
  std::shared_ptr<FakeInputDevice> device_ =
      std::make_shared<FakeInputDevice>(std::string("Mic"), InputConfig{16000, 2, SampleFormat::U16, 0, 0});
};

TEST_F(MicChannelTest, StreamIsBuiltForTheDeviceFormatAndMixedToMono) {
  ASSERT_TRUE(start().ok());
  auto stream = device_->stream();
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->format, SampleFormat::U16);
  EXPECT_EQ(stream->config.channels, 2);
  EXPECT_EQ(stream->config.sample_rate, 16000u);
  // As pairs these are full positive scale, silence and a lone 0 at full negative scale, hence
  // 32417, 0 and -32417 in the file.
  std::vector<uint16_t> frames = {65535, 65535, 32768, 32768, 0};
  device_->deliver(std::span<const uint16_t>(frames));
  // A stream error is only logged: the stop below still succeeds and the frames already delivered
  // are kept.
  device_->deliver_error(Error("buffer overrun"));

  auto channels = stop_capture();
  ASSERT_TRUE(channels.ok());
  EXPECT_EQ(*channels, std::vector<std::string>{"voce"});
  auto wav = testing::parse_wav(testing::read_file(dir_.path() / "m_voce.wav"));
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->sample_rate, 16000u);
  EXPECT_EQ(wav->channels, 1);
  EXPECT_EQ(wav->samples, (std::vector<int16_t>{32417, 0, -32417}));
  EXPECT_TRUE(log_.contains("[mic] stream err: buffer overrun"));
  // The flag goes out before the stream is paused and released.
  auto lines = log_.lines();
  // Finds the first line that starts with the needle. It holds lines by reference, so it searches
  // the fresh copy taken below.
  auto at = [&](const std::string& needle) {
    return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) == 0; });
  };
  // The stream is released after stop_capture may have returned, so wait for this line before
  // looking at the stream's state and the order of the log.
  EXPECT_TRUE(eventually([&] { return log_.contains("[mic] stream dropado limpo — run_mic encerrando"); }));
  lines = log_.lines();
  EXPECT_LT(at("[mic] writer ok (peak_ok=true); reportando resultado"), at("[mic] pausando stream"));
  EXPECT_TRUE(stream->released);
  EXPECT_EQ(stream->pauses, 1);
}

TEST_F(MicChannelTest, ProgressLineEveryTwoSecondsOfTheClock) {
  auto& clock = capture_clock();
  ASSERT_TRUE(start().ok());
  // Moving the clock before anything sleeps on it could let the two seconds pass unnoticed, and
  // the line would not come.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(2s);
  EXPECT_TRUE(eventually([&] { return log_.contains("[mic] t=2.0s peak=0 (0..32767)"); }));

  std::vector<uint16_t> loud = {65535, 65535};
  device_->deliver(std::span<const uint16_t>(loud));
  // The writer takes the chunk in its own time; the line shows it at one of the next periods.
  EXPECT_TRUE(eventually([&] {
    // Advance only while the sleeper is waiting again, so that each step of two seconds ends one
    // period. The condition is polled, so the clock may move several times.
    if (clock.sleepers() == 1) clock.advance(2s);
    return log_.contains("peak=32417 (0..32767)");
  }));
}

TEST_F(MicChannelTest, PlayFailureRemovesTheFileAndReleasesTheStream) {
  device_->fail_play("device busy");
  auto report = start();
  ASSERT_FALSE(report.ok());
  EXPECT_TRUE(log_.contains("[audio] falha ao iniciar mic: play: device busy"));
  EXPECT_TRUE(log_.contains("[mic] play: device busy"));
  // Cleaning up may go on after start has returned its error, so both the release and the removal
  // of the file are polled.
  EXPECT_TRUE(eventually([&] { return device_->stream()->released.load(); }));
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(dir_.path() / "m_voce.wav"); }));
}

TEST_F(MicChannelTest, WavThatCantBeCreatedNamesThePath) {
  // A directory with the recording's name makes opening the file for writing fail, whatever rights
  // the test runs with.
  std::filesystem::create_directories(dir_.path() / "m_voce.wav");
  auto report = start();
  ASSERT_FALSE(report.ok());
  const std::string text = "criar WAV (" + (dir_.path() / "m_voce.wav").string() + "): Is a directory (os error 21)";
  EXPECT_TRUE(log_.contains("[audio] falha ao iniciar mic: " + text));
  EXPECT_TRUE(log_.contains("[mic] " + text));
  EXPECT_FALSE(log_.contains("órfão"));
}

}  // namespace
}  // namespace orlavine::audio
