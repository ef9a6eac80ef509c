/*
 * Checks how a recording starts and stops with fake devices. start_capture gives the microphone
 * and the system audio a thread and a WAV file each and waits for both to report; stop_capture
 * takes the session out of the global STATE and asks which channels heard a signal. As STATE holds
 * one session, a test that starts twice has to stop in between. Time-outs run on a shared manual
 * clock moved by the tests, and log lines serve as evidence of what the threads did, with
 * `eventually` where a thread acts after its reply.
 */
#include "audio/capture.h"

#include <gtest/gtest.h>

#include <future>

#include "audio/capture_support.h"
#include "audio/wav_file.h"
#include "core/i18n.h"
#include "core/log.h"
#include "platform/fake/fake_audio.h"
#include "support/temp_home.h"

namespace orlavine::audio {
namespace {

using platform::InputConfig;
using platform::SampleFormat;
using platform::fake::FakeAudioHost;
using platform::fake::FakeInputDevice;
using platform::fake::FakeLoopbackSource;
using platform::fake::FakeRenderDevice;
using testing::capture_clock;
using testing::eventually;
using testing::Gate;
using namespace std::chrono_literals;

constexpr const char* ID = "20250101-090000-123";

// Starts each test with one internal microphone and one speaker device, both also set as defaults,
// so that a test replaces only what it is about.
class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The language flag is global and several tests switch it, so it is reset both before and
    // after each test.
    UI_ENGLISH = false;
    mic_ = std::make_shared<FakeInputDevice>(std::string("Microphone Array (Internal)"));
    host_->devices = {mic_};
    host_->default_device = mic_;
    speakers_ = std::make_shared<FakeRenderDevice>(std::string("Speakers"));
    loopback_->devices = {speakers_};
    loopback_->default_device = speakers_;
  }
  // STATE outlives the fixture: a session left running would make the next test's start fail as
  // already in progress. With nothing running, the stop's error is ignored.
  void TearDown() override {
    UI_ENGLISH = false;
    (void)stop_capture();
  }

  // Hands over the clock that is never destroyed; one owned by the fixture could vanish under a
  // detached channel thread.
  CaptureDevices devices() { return {host_, loopback_, &capture_clock()}; }
  // `input` and `output` are the configured device names; left empty, they ask for the automatic
  // choice.
  Result<CaptureStartReport> start(bool mic, bool system, std::optional<std::string> input = std::nullopt,
                                   std::optional<std::string> output = std::nullopt) {
    return start_capture(devices(), ID, dir_.path() / "recordings", input, output, mic, system);
  }
  std::filesystem::path wav(const char* channel) {
    return dir_.path() / "recordings" / (std::string(ID) + "_" + channel + ".wav");
  }
  // Wants a whole line equal to the text, so a prefix such as [audio:mic] alone does not match.
  bool logged(const std::string& line) {
    for (const auto& l : log_.lines())
      if (l == line) return true;
    return false;
  }

  testing::TempDir dir_;
  LogCapture log_;
  std::shared_ptr<FakeAudioHost> host_ = std::make_shared<FakeAudioHost>();
  std::shared_ptr<FakeLoopbackSource> loopback_ = std::make_shared<FakeLoopbackSource>();
  std::shared_ptr<FakeInputDevice> mic_;
  std::shared_ptr<FakeRenderDevice> speakers_;
};

TEST_F(CaptureTest, RecordsBothChannelsAndReportsThemAtStop) {
  auto report = start(true, true);
  ASSERT_TRUE(report.ok()) << report.error().full_text();
  EXPECT_TRUE(report->mic_started);
  EXPECT_TRUE(report->system_started);
  EXPECT_FALSE(report->mic_error);
  EXPECT_FALSE(report->system_error);

  // 480 samples are 10 ms at the fake device's 48000 Hz, and any value other than zero is enough
  // to count as signal.
  mic_->deliver(std::vector<float>(480, 0.25f));
  speakers_->capture->push({std::vector<int16_t>(480, 1200), 0, 5'000'000});

  auto channels = stop_capture();
  ASSERT_TRUE(channels.ok());
  // The list has a fixed order, microphone first.
  EXPECT_EQ(*channels, (std::vector<std::string>{"voce", "outros"}));
  EXPECT_TRUE(logged("[audio] stop() invocado"));
  EXPECT_TRUE(logged(std::string("[audio] sessão ") + ID + " tirada do STATE (mic=true, sck=true)"));
  EXPECT_TRUE(logged("[audio:mic] capturou sinal"));
  EXPECT_TRUE(logged("[audio:sck] capturou sinal"));
  EXPECT_TRUE(logged("[audio] stop() retornando channels=[\"voce\", \"outros\"]"));
  EXPECT_TRUE(logged("[mic] dispositivos disponíveis: [\"Microphone Array (Internal)\"]"));
  EXPECT_TRUE(logged("[mic] device=Microphone Array (Internal) sr=48000Hz ch=1 fmt=F32"));
  EXPECT_TRUE(logged("[loopback] device=Speakers"));

  auto voce = testing::parse_wav(testing::read_file(wav("voce")));
  ASSERT_TRUE(voce);
  // The microphone is made louder before writing: a plain conversion of 0.25 to 16 bits would give
  // about 8191, not 24705. The loopback's 1200 below reaches its file unchanged.
  EXPECT_EQ(voce->samples, std::vector<int16_t>(480, 24705));
  auto outros = testing::parse_wav(testing::read_file(wav("outros")));
  ASSERT_TRUE(outros);
  EXPECT_EQ(outros->samples, std::vector<int16_t>(480, 1200));
  // The channel threads end on their own once they reported.
  EXPECT_TRUE(eventually([&] { return log_.contains("run_mic encerrando"); }));
  // Checked after the wait above, as the stream has to be released by the time the thread logs its
  // end.
  EXPECT_TRUE(mic_->stream()->released);
}

// Two kinds of silence are covered: the microphone delivers samples that are all zero, the
// loopback delivers none at all. Both end with a peak of 0, and the stop still succeeds with an
// empty list.
TEST_F(CaptureTest, SilentChannelsAreLeftOutOfTheStopList) {
  ASSERT_TRUE(start(true, true).ok());
  mic_->deliver(std::vector<float>(480, 0.0f));
  auto channels = stop_capture();
  ASSERT_TRUE(channels.ok());
  EXPECT_TRUE(channels->empty());
  EXPECT_TRUE(logged("[audio:mic] sem sinal (peak=0)"));
  EXPECT_TRUE(logged("[audio:sck] sem sinal (peak=0)"));
  EXPECT_TRUE(logged("[audio] stop() retornando channels=[]"));
}

TEST_F(CaptureTest, MicrophoneThatFailsAtOnceLeavesTheLoopbackRunning) {
  for (bool english : {false, true}) {
    SCOPED_TRACE(english);
    UI_ENGLISH = english;
    // A fresh capture for each language, so lines from the first round can't satisfy the checks of
    // the second.
    LogCapture log;
    // I32 is a format the microphone channel refuses, which makes it fail during its set-up while
    // the device itself exists.
    mic_->set_config(InputConfig{48000, 1, SampleFormat::I32, 0, 0});
    auto report = start(true, true);
    ASSERT_TRUE(report.ok());
    EXPECT_FALSE(report->mic_started);
    EXPECT_EQ(report->mic_error,
              english ? "sample format I32 not supported" : "sample format I32 não suportado");
    EXPECT_TRUE(report->system_started);
    // The reply goes out before the file is removed.
    EXPECT_TRUE(eventually([&] { return log.contains("[mic] WAV órfão removido: \"" + wav("voce").string() + "\""); }));
    EXPECT_FALSE(std::filesystem::exists(wav("voce")));
    EXPECT_TRUE(log.contains("[audio] falha ao iniciar mic: " + *report->mic_error));

    // One sample of value 1 is already a signal; there is no threshold above zero that would drop
    // this channel from the list.
    speakers_->capture->push({{1}, 0, 1000});
    auto channels = stop_capture();
    ASSERT_TRUE(channels.ok());
    EXPECT_EQ(*channels, std::vector<std::string>{"outros"});
    EXPECT_TRUE(log.contains(std::string("[audio] sessão ") + ID + " tirada do STATE (mic=false, sck=true)"));
    // A microphone that never started must not be asked for its result at stop, or the stop would
    // have logged a verdict on it.
    EXPECT_FALSE(log.contains("[audio:mic]"));
  }
}

// With both channels down the start as a whole fails with one general text. The separate causes
// survive in the log, each led by the step that failed: build_input_stream or open_loopback.
TEST_F(CaptureTest, ChannelErrorsCarryTheThreadsOwnText) {
  mic_->fail_build("device unplugged");
  speakers_->fail_open("no loopback");
  auto report = start(true, true);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().short_text(), "Nenhum canal foi iniciado (microfone e áudio do sistema falharam).");
  EXPECT_TRUE(logged("[audio] falha ao iniciar mic: build_input_stream: device unplugged"));
  EXPECT_TRUE(logged("[audio] falha ao iniciar SCK: open_loopback: no loopback"));
  // The reply goes out before the file is removed.
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(wav("voce")); }));
  EXPECT_FALSE(std::filesystem::exists(wav("outros")));
  // Nothing was stored.
  EXPECT_EQ(stop_capture().error().short_text(), "Nenhuma captura em andamento.");
}

// Here the device opens and fails only at its start, when the WAV file already exists, so the
// channel has to remove it. The microphone runs on, which is why the start succeeds and carries
// the error in its report.
TEST_F(CaptureTest, LoopbackStartFailureRemovesItsFile) {
  speakers_->capture->fail_start("device busy");
  auto report = start(true, true);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->system_error, "start: device busy");
  EXPECT_TRUE(
      eventually([&] { return logged("[loopback] WAV órfão removido: \"" + wav("outros").string() + "\""); }));
  EXPECT_FALSE(std::filesystem::exists(wav("outros")));
}

// Asking for no channel ends in the same text as when both fail: what counts is that none started.
TEST_F(CaptureTest, NoChannelAskedForFailsInTheInterfaceLanguage) {
  UI_ENGLISH = true;
  auto report = start(false, false);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().short_text(), "No channel started (microphone and system audio both failed).");
  // The stop text exists in Portuguese only.
  EXPECT_EQ(stop_capture().error().short_text(), "Nenhuma captura em andamento.");
}

// The refusal has to come before the recordings folder is created, so `other` must not exist
// afterwards. The first session keeps running through both rounds.
TEST_F(CaptureTest, StartWhileRecordingIsRefusedWithoutTouchingTheFolder) {
  ASSERT_TRUE(start(false, true).ok());
  for (bool english : {false, true}) {
    UI_ENGLISH = english;
    auto other = dir_.path() / "other";
    auto again = start_capture(devices(), "x", other, std::nullopt, std::nullopt, true, true);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().short_text(),
              english ? "A capture session is already in progress." : "Já existe uma captura em andamento.");
    EXPECT_FALSE(std::filesystem::exists(other));
  }
}

// A regular file stands where a parent folder is needed, so creating "file/rec" fails with
// ENOTDIR, and that system text is passed on unchanged.
TEST_F(CaptureTest, RecordingsFolderThatCantBeMadeFailsWithTheSystemText) {
  testing::write_file(dir_.path() / "file", "x");
  auto report = start_capture(devices(), ID, dir_.path() / "file" / "rec", std::nullopt, std::nullopt, true, true);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().short_text(), "Not a directory (os error 20)");
}

// Both channels hang in their device set-up: each init wait gives up after
// 60 s of the clock, the late threads are told to stop, and nothing is stored.
TEST_F(CaptureTest, InitTimeOutsUseTheirOwnTexts) {
  for (bool english : {false, true}) {
    SCOPED_TRACE(english);
    UI_ENGLISH = english;
    LogCapture log;
    // The gates hold each thread inside its device call, so neither can report before the clock is
    // moved.
    Gate mic_gate, loopback_gate;
    mic_->on_build = mic_gate.hook();
    speakers_->on_open = loopback_gate.hook();
    auto& clock = capture_clock();
    // The start blocks until both waits are over, so it runs on another thread while this one
    // moves the clock.
    auto pending = std::async(std::launch::async, [&] { return start(true, true); });

    ASSERT_TRUE(mic_gate.wait_arrived());
    // The wait must be registered before the clock moves. An advance made too early would not
    // count towards it, and the start would hang.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    // Ends the microphone's wait. The loopback's wait begins only afterwards, with a full 60 s of
    // its own, so the start takes 120 s of the clock in all.
    clock.advance(60s);
    ASSERT_TRUE(loopback_gate.wait_arrived());
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    // Stopping one second short shows that the limit is really 60 s and that the time spent on the
    // microphone is not taken off it.
    clock.advance(59s);
    // The loopback's wait still waits for its 60th second.
    EXPECT_TRUE(clock.sleeps_until(clock.now() + 1s));
    // A zero wait just asks whether the start has returned; it must not have yet.
    EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
    clock.advance(1s);
    auto report = pending.get();
    ASSERT_FALSE(report.ok());

    const std::string mic_text = english ? "Timeout waiting for microphone initialization."
                                         : "Timeout aguardando inicialização do microfone.";
    const std::string sck_text = english ? "Timeout waiting for WASAPI loopback initialization."
                                         : "Timeout aguardando inicialização do loopback WASAPI.";
    EXPECT_TRUE(log.contains("[audio] falha ao iniciar mic: " + mic_text));
    EXPECT_TRUE(log.contains("[audio] falha ao iniciar SCK: " + sck_text));

    // Released late, both threads find the stop message and end by themselves.
    mic_gate.open();
    loopback_gate.open();
    // Waiting for both threads also keeps this round's late log lines and device calls out of the
    // next one.
    EXPECT_TRUE(eventually([&] { return log.contains("run_mic encerrando"); }));
    EXPECT_TRUE(eventually([&] { return log.contains("[loopback] reportando resultado (peak_ok=false)"); }));
    EXPECT_EQ(stop_capture().error().short_text(), "Nenhuma captura em andamento.");
  }
}

// A channel that never sends its flag costs the stop 5 s of the clock and is
// counted as silent; the stop still succeeds.
TEST_F(CaptureTest, ChannelWithoutAFlagTimesOutAtStop) {
  Gate stuck;
  // Holds the loopback thread while it stops its device, before it has sent its flag.
  speakers_->capture->on_stop = stuck.hook();
  ASSERT_TRUE(start(false, true).ok());
  // This sample would count as signal, so the empty list below comes from the missing flag and not
  // from silence.
  speakers_->capture->push({{500}, 0, 1000});
  auto& clock = capture_clock();
  // Runs apart from the test thread, which has to move the clock while the stop waits.
  auto pending = std::async(std::launch::async, [] { return stop_capture(); });
  ASSERT_TRUE(stuck.wait_arrived());
  // As with the start, the clock may move only once the stop is really waiting on it.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(5s);
  auto channels = pending.get();
  ASSERT_TRUE(channels.ok());
  EXPECT_TRUE(channels->empty());
  EXPECT_TRUE(logged(
      "[audio:sck] TIMEOUT após 5s aguardando resultado — thread possivelmente morta antes de reportar"));
  // The session is gone at once: a new start is not refused while the old thread hangs.
  EXPECT_TRUE(start(true, false).ok());
  // Lets the old loopback thread leave the hook and end. The microphone session started above is
  // stopped by TearDown.
  stuck.open();
}

TEST_F(CaptureTest, MicrophoneChoice) {
  // Makes a mono F32 device. The rate can differ so that two devices of one name can be told apart
  // in the log.
  auto dev = [](const char* name, uint32_t rate = 48000) {
    return std::make_shared<FakeInputDevice>(std::string(name), InputConfig{rate, 1, SampleFormat::F32, 0, 0});
  };
  // Its name can't be read: the list of devices shows it as "?", while the line on the chosen
  // device says (desconhecido).
  auto unreadable = std::make_shared<FakeInputDevice>(Err("no name"));
  auto headset = dev("Headset");
  // The order of choice: a configured name that matches exactly, then a device whose name marks it
  // as built in, then the host's default. A configured name that isn't found falls back to the
  // automatic choice with a log line. Of two equal names the first wins, which the 44100 Hz
  // against 16000 Hz shows, and an unreadable name does not keep the default from being used.
  struct Case {
    const char* label;
    std::vector<std::shared_ptr<FakeInputDevice>> devices;
    std::shared_ptr<FakeInputDevice> default_device;
    std::optional<std::string> configured;
    std::string chosen_line;  // "[mic] device=..." or the mic error
    std::vector<std::string> more_lines;
  } cases[] = {
      {"first of two equal names", {dev("USB Mic", 44100), dev("USB Mic", 16000)}, nullptr, "USB Mic",
       "[mic] device=USB Mic sr=44100Hz ch=1 fmt=F32", {}},
      {"case differs: automatic choice", {dev("USB Mic"), dev("Built-in Microphone")}, nullptr, "usb mic",
       "[mic] device=Built-in Microphone sr=48000Hz ch=1 fmt=F32",
       {"[mic] \"usb mic\" não encontrado; usando a escolha automática"}},
      {"internal over the default", {headset, dev("Microphone Array (Internal)")}, headset, std::nullopt,
       "[mic] device=Microphone Array (Internal) sr=48000Hz ch=1 fmt=F32", {}},
      {"macbook", {headset, dev("MacBook Pro Microphone")}, headset, std::nullopt,
       "[mic] device=MacBook Pro Microphone sr=48000Hz ch=1 fmt=F32", {}},
      {"no fragment: the default", {dev("USB Mic"), headset}, headset, std::nullopt,
       "[mic] device=Headset sr=48000Hz ch=1 fmt=F32", {}},
      {"unreadable name", {unreadable, headset}, unreadable, std::nullopt,
       "[mic] device=(desconhecido) sr=48000Hz ch=1 fmt=F32",
       {"[mic] dispositivos disponíveis: [\"?\", \"Headset\"]"}},
      {"nothing at all", {}, nullptr, std::nullopt, "Nenhum dispositivo de entrada (microfone) encontrado.", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    LogCapture log;
    host_->devices = c.devices;
    host_->default_device = c.default_device;
    // The loopback is asked for too, so the start succeeds even in the case with no microphone,
    // and the error can be read from the report.
    auto report = start(true, true, c.configured);
    ASSERT_TRUE(report.ok());
    if (report->mic_started) {
      EXPECT_TRUE(log.contains(c.chosen_line)) << c.chosen_line;
    } else {
      EXPECT_EQ(report->mic_error, c.chosen_line);
    }
    for (const auto& line : c.more_lines) EXPECT_TRUE(log.contains(line)) << line;
    // Needed before the next case, whose start would be refused while this session is stored.
    ASSERT_TRUE(stop_capture().ok());
  }
}

// The prefix names the step that failed, followed by the device's own text. The loopback still
// starts, so the whole start succeeds.
TEST_F(CaptureTest, DeviceWithoutConfigurationFails) {
  mic_->set_config(Err("unsupported"));
  auto report = start(true, true);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->mic_error, "default_input_config: unsupported");
}

TEST_F(CaptureTest, ConfiguredOutputIsMatchedExactly) {
  auto headphones = std::make_shared<FakeRenderDevice>(std::string("Headphones"));
  // The search has to step over a missing device and one without a readable name before it reaches
  // the two real ones.
  loopback_->devices = {nullptr, std::make_shared<FakeRenderDevice>(Err("gone")), speakers_, headphones};
  struct Case {
    std::string configured;
    std::string device_line;
    bool not_found;
  } cases[] = {{"Headphones", "[loopback] device=Headphones", false},
               {"headphones", "[loopback] device=Speakers", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    LogCapture log;
    ASSERT_TRUE(start(false, true, std::nullopt, c.configured).ok());
    EXPECT_TRUE(log.contains(c.device_line));
    // Checked in both directions: the line must appear for the lower-case name and must be absent
    // when the name matched.
    EXPECT_EQ(log.contains("[loopback] saída \"headphones\" não encontrada; usando a padrão"), c.not_found);
    ASSERT_TRUE(stop_capture().ok());
  }
}

TEST_F(CaptureTest, LoopbackReadFailureEndsThatChannelOnly) {
  ASSERT_TRUE(start(true, true).ok());
  // Read before the failure below, these samples are what makes the channel report peak_ok=true.
  speakers_->capture->push({{800, -800}, 0, 1000});
  speakers_->capture->fail_next_read("device lost");
  EXPECT_TRUE(eventually([&] { return log_.contains("[loopback] reportando resultado (peak_ok=true)"); }));
  EXPECT_TRUE(logged("[loopback] read: device lost"));
  // The microphone's loop must still be running after the loopback has ended.
  EXPECT_FALSE(log_.contains("[mic] loop saiu"));

  // Delivered after the loopback is gone, so "voce" in the list shows that the microphone went on
  // recording.
  mic_->deliver(std::vector<float>(10, 1.0f));
  auto channels = stop_capture();
  ASSERT_TRUE(channels.ok());
  // The loopback reported long before the stop; its flag has to be kept until the stop reads it,
  // or "outros" would be missing.
  EXPECT_EQ(*channels, (std::vector<std::string>{"voce", "outros"}));
}

// A session dropped without a stop message (its stop sender released) must
// not leave a channel thread recording forever.
TEST_F(CaptureTest, ReleasedStopSenderEndsBothChannels) {
  ASSERT_TRUE(start(true, true).ok());
  {
    // The inner block gives the lock back before the waits below and before TearDown, where
    // stop_capture needs STATE again.
    auto guard = STATE.lock();
    ASSERT_TRUE(guard.ok());
    // Destroys the stored session, and its stop senders with it, without sending a stop message.
    guard.value()->reset();
  }
  EXPECT_TRUE(eventually([&] { return log_.contains("run_mic encerrando"); }));
  EXPECT_TRUE(eventually([&] { return log_.contains("[loopback] reportando resultado"); }));
}

// Once poisoned, STATE would spoil every later test in the process, so this runs in a child that
// exits with 0 when both calls refuse. The threadsafe style runs the test binary anew for that
// child instead of carrying on from a bare fork, which matters in a program with threads.
TEST(CaptureStatePoisoned, StartAndStopRefuseABrokenSlot) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        STATE.lock_even_if_poisoned().poison();
        auto host = std::make_shared<FakeAudioHost>();
        auto loop = std::make_shared<FakeLoopbackSource>();
        auto started = start_capture({host, loop, &capture_clock()}, ID, "/nonexistent", std::nullopt,
                                     std::nullopt, true, true);
        auto stopped = stop_capture();
        bool ok = !started.ok() && started.error().short_text() == "poisoned lock: another task failed inside" &&
                  !stopped.ok() && stopped.error().short_text() == "poisoned lock: another task failed inside";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Removing a file that isn't there is not an error and leaves no trace in the log; a line is
// written only for a file that was removed.
TEST(RemoveOrphanWav, LogsOnlyWhatHappened) {
  testing::TempDir dir;
  LogCapture log;
  remove_orphan_wav(dir.path() / "missing.wav", "mic");
  EXPECT_TRUE(log.lines().empty());
  // The path is logged quoted and escaped, so the one backslash in this name shows up as two.
  auto path = dir.path() / "a\\b.wav";
  testing::write_file(path, "x");
  remove_orphan_wav(path, "loopback");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[loopback] WAV órfão removido: \"" +
                                                  dir.path().string() + "/a\\\\b.wav\""});
}

}  // namespace
}  // namespace orlavine::audio
