// Records both channels from a private PulseAudio daemon that this test starts
// (and stops by its process id): a sine source is the microphone, a null sink
// the speakers, and a tone played into the sink is what the loopback hears.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "audio/capture.h"
#include "audio/wav_file.h"
#include "audio/wav_writer.h"
#include "core/clock.h"
#include "core/log.h"
#include "platform/linux/pulse_audio.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/private_pulse.h"
#include "support/temp_home.h"

namespace orlavine::audio {
namespace {

using orlavine::testing::Child;
using orlavine::testing::eventually;

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

std::string text_of(const std::filesystem::path& p) {
  return std::filesystem::exists(p) ? testing::read_file(p) : std::string("(none)");
}

// The data size a WAV file's header gives: what its writer's last flush put on disk.
uint32_t header_data_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  unsigned char h[44] = {};
  if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return 0;
  return uint32_t{h[40]} | uint32_t{h[41]} << 8 | uint32_t{h[42]} << 16 | uint32_t{h[43]} << 24;
}

double rms(const std::vector<int16_t>& s) {
  double sum = 0;
  for (int16_t v : s) sum += double(v) * v;
  return s.empty() ? 0 : std::sqrt(sum / double(s.size()));
}

class PulseCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pulse_ = std::make_unique<testing::PrivatePulse>(dir_.path());
    host_ = platform::make_pulse_audio_host();
    loopback_ = platform::make_pulse_loopback_source();
    // A loaded machine may take a while to bring the daemon up.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
      if (auto devices = host_->input_devices(); devices.ok() && !devices->empty()) return;
      std::this_thread::sleep_for(100ms);
    }
    FAIL() << "pulseaudio did not come up:\n" << text_of(dir_.path() / "pulseaudio.log");
  }

  void TearDown() override {
    (void)stop_capture();
    pulse_.reset();
  }

  // Four seconds of a 1 kHz tone, enough to outlast the recording.
  std::filesystem::path tone() {
    auto path = dir_.path() / "tone.wav";
    auto w = WavWriter::create(path, {1, 48000});
    for (int i = 0; i < 4 * 48000; ++i) {
      (void)w->write_sample(static_cast<int16_t>(12000 * std::sin(2 * M_PI * 1000 * i / 48000.0)));
    }
    EXPECT_TRUE(w->finalize().ok());
    return path;
  }

  testing::TempDir dir_;
  std::unique_ptr<testing::PrivatePulse> pulse_;
  std::shared_ptr<platform::AudioHost> host_;
  std::shared_ptr<platform::LoopbackSource> loopback_;
};

TEST_F(PulseCaptureTest, RecordsMicrophoneAndSpeakersOnTheWallClock) {
  LogCapture log(LogCapture::Echo::On);
  const auto rec = dir_.path() / "recordings";
  const auto tone_path = tone();
  const std::string id = "20250101-090000-000";
  auto& clock = SystemClock::instance();

  const auto before_start = std::chrono::steady_clock::now();
  auto report = start_capture({host_, loopback_, &clock}, id, rec, std::nullopt, std::string("Speakers"), true, true);
  const auto after_start = std::chrono::steady_clock::now();
  ASSERT_TRUE(report.ok()) << report.error().full_text();
  ASSERT_TRUE(report->mic_started) << report->mic_error.value_or("");
  ASSERT_TRUE(report->system_started) << report->system_error.value_or("");
  EXPECT_TRUE(log.contains("[loopback] device=Speakers"));
  EXPECT_FALSE(log.contains("não encontrada"));

  Child player({"/usr/bin/paplay", "-d", "spk", tone_path.string()},
               {"PULSE_SERVER=" + pulse_->server(), "HOME=" + dir_.path().string()},
               dir_.path() / "paplay.log");

  // A copy taken mid-recording, as a crash would leave the file, is already a
  // valid WAV holding the first flushed seconds: taken once the header counts
  // two seconds on disk.
  ASSERT_TRUE(eventually([&] { return header_data_bytes(rec / (id + "_voce.wav")) >= 2u * 48000 * 2; }))
      << "no two seconds of the microphone reached the file";
  std::filesystem::copy_file(rec / (id + "_voce.wav"), dir_.path() / "cut.wav");
  // The player starts in its own time: the recording goes on until the
  // loopback's file holds the tone.
  ASSERT_TRUE(eventually([&] {
    auto flushed = testing::parse_wav(testing::read_file(rec / (id + "_outros.wav")));
    return flushed && rms(flushed->samples) > 1000;
  })) << "the loopback never heard the tone; paplay: " << text_of(dir_.path() / "paplay.log");

  const auto before_stop = std::chrono::steady_clock::now();
  auto channels = stop_capture();
  const auto after_stop = std::chrono::steady_clock::now();
  ASSERT_TRUE(channels.ok()) << channels.error().full_text();
  EXPECT_EQ(*channels, (std::vector<std::string>{"voce", "outros"}))
      << "paplay: " << text_of(dir_.path() / "paplay.log");

  auto cut = testing::parse_wav(testing::read_file(dir_.path() / "cut.wav"));
  ASSERT_TRUE(cut) << "the mid-recording copy is not a valid WAV";
  EXPECT_GE(cut->samples.size(), 2u * 48000);
  EXPECT_GT(rms(cut->samples), 1000);

  auto voce = testing::parse_wav(testing::read_file(rec / (id + "_voce.wav")));
  ASSERT_TRUE(voce);
  EXPECT_EQ(voce->sample_rate, 48000u);
  EXPECT_EQ(voce->channels, 1);
  EXPECT_GT(rms(voce->samples), 1000);
  EXPECT_GE(voce->samples.size(), cut->samples.size());

  auto outros = testing::parse_wav(testing::read_file(rec / (id + "_outros.wav")));
  ASSERT_TRUE(outros);
  EXPECT_EQ(outros->sample_rate, 48000u);
  EXPECT_GT(rms(outros->samples), 1000);
  // The loopback's clock starts inside start_capture and stops inside
  // stop_capture, so its length lies between these two spans (give or take 0.2 s).
  const double length = double(outros->samples.size()) / 48000.0;
  const double shortest = Seconds(before_stop - after_start).count();
  const double longest = Seconds(after_stop - before_start).count();
  std::cerr << "outros " << length << " s; wall clock between " << shortest << " and " << longest << " s\n";
  EXPECT_GE(length, shortest - 0.2);
  EXPECT_LE(length, longest + 0.2);
}

}  // namespace
}  // namespace orlavine::audio
