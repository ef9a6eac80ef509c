// The audio probe against a private PulseAudio daemon that this test starts
// (and stops by its process id): a recording stream whose declared binary is
// the call app's turns the flag on while it runs; another binary does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/log.h"
#include "detect/detector.h"
#include "detect/step_clock.h"
#include "platform/linux/pulse_loop.h"
#include "platform/linux/pulse_sessions.h"
#include "support/child_process.h"
#include "support/private_pulse.h"
#include "support/temp_home.h"

namespace orlavine::detect {
namespace {

using namespace std::chrono_literals;
using orlavine::testing::Child;

// Runs the capture probe and the detector against a real daemon. Two kinds of time meet here: the
// daemon and its clients live in real time, so waits on them poll with a limit of a minute, while
// the detector's cycles follow the manual clock. The streams come from a parecord child or from
// this process, and each declares a binary name as a property, which the detector goes by. The
// detectors get an empty window backend, so the expected log holds microphone lines alone.
class PulseSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pulse_ = std::make_unique<orlavine::testing::PrivatePulse>(dir_.path());
    probe_ = platform::make_pulse_capture_probe();
    // A loaded machine may take a while to bring the daemon up.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
      // A query that succeeds shows that the daemon takes clients. If the minute runs out, the
      // FAIL after the loop makes googletest skip the test body.
      if (probe_.sessions->active_capture_pids().ok()) return;
      std::this_thread::sleep_for(100ms);
    }
    FAIL() << "pulseaudio did not come up";
  }

  void TearDown() override {
    // The detector's probes need the daemon, so the detector goes first. Streams and children are
    // locals of the tests and are already gone by now.
    detector_.reset();
    pulse_.reset();
  }

  // A recording stream from the microphone whose process declares `binary`.
  std::unique_ptr<Child> record_as(const std::string& binary) {
    // The process is really parecord; PULSE_PROP replaces the binary it reports. PULSE_SERVER ties
    // it to the private daemon, and HOME points its per-user files at the temporary directory.
    return std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/parecord", "-d", "mic", "/dev/null"},
        std::vector<std::string>{"PULSE_SERVER=" + pulse_->server(), "HOME=" + dir_.path().string(),
                                 "PULSE_PROP=application.process.binary=" + binary},
        dir_.path() / "parecord.log");
  }

  // Runs detector cycles until `flag` reads `want` (real time, a minute at most).
  bool cycles_until(bool want) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
      // Read before the clock moves, so a flag that is already right costs no cycle. The sleep
      // further down gives the daemon and the child real time to act, which advancing the manual
      // clock does not.
      if (detector_->mic_active() == want) return true;
      clock_.manual.advance(DETECT_PERIOD);
      if (!clock_.settle(1, [] { return false; })) return false;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  bool listed(pid_t pid) {
    auto pids = probe_.sessions->active_capture_pids();
    // A failed query counts as not listed, so a loop that waits for a stream just asks again.
    return pids && std::find(pids->begin(), pids->end(), static_cast<platform::ProcessId>(pid)) != pids->end();
  }

  orlavine::testing::TempDir dir_;
  std::unique_ptr<orlavine::testing::PrivatePulse> pulse_;
  platform::CaptureStreamProbe probe_;
  testing::StepClock clock_;
  std::unique_ptr<CallDetector> detector_;
};

TEST_F(PulseSessionsTest, ACallAppRecordingStreamTurnsTheMicrophoneFlagOnWhileItRuns) {
  LogCapture log;
  detector_ = std::make_unique<CallDetector>(DetectorBackends{{}, probe_.sessions, probe_.processes}, clock_);
  detector_->ensure_started();
  ASSERT_TRUE(clock_.settle(1, [] { return false; }));
  EXPECT_FALSE(detector_->mic_active());

  auto other = record_as("obs");
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!listed(other->pid()) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  // The stream has to be seen running first; otherwise a flag that stays off could just mean that
  // parecord had not started recording yet.
  ASSERT_TRUE(listed(other->pid()));
  for (int i = 0; i < 3; ++i) {
    clock_.manual.advance(DETECT_PERIOD);
    ASSERT_TRUE(clock_.settle(1, [] { return false; }));
  }
  EXPECT_FALSE(detector_->mic_active());
  other.reset();

  auto teams = record_as("teams-for-linux");
  EXPECT_TRUE(cycles_until(true));
  teams.reset();
  EXPECT_TRUE(cycles_until(false));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[detect] microfone do Teams: ativo",
                                                   "[detect] microfone do Teams: inativo"}));
}

// A recording stream of this process that declares the call app's binary,
// made paused; resumed on demand.
class PausedStream {
 public:
  PausedStream() {
    auto loop = platform::PulseLoop::connect();
    EXPECT_TRUE(loop) << loop.error().full_text();
    // The object then stays empty, and the destructor tells this from loop_.
    if (!loop) return;
    loop_ = std::move(*loop);
    // The loop runs callbacks on its own thread, so calls on the context and the stream need this
    // lock; wait() gives it up until a callback signals.
    platform::PulseLoop::Lock lock(*loop_);
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_PROCESS_BINARY, "teams");
    const pa_sample_spec format{PA_SAMPLE_S16LE, 48000, 1};
    stream_ = pa_stream_new_with_proplist(loop_->ctx(), "call", &format, nullptr, props);
    // The new stream has its own copy of the properties, so the list can go at once.
    pa_proplist_free(props);
    // Set before connecting, so that no change of state is missed. The wait ends on a failure as
    // well as on READY, and the check after it tells the two apart.
    pa_stream_set_state_callback(stream_, [](pa_stream*, void* ml) { platform::signal_loop(ml); }, loop_->ml());
    pa_stream_connect_record(stream_, "mic", nullptr, PA_STREAM_START_CORKED);
    while (pa_stream_get_state(stream_) == PA_STREAM_CREATING) lock.wait();
    EXPECT_EQ(pa_stream_get_state(stream_), PA_STREAM_READY);
  }
  ~PausedStream() {
    if (!loop_) return;
    platform::PulseLoop::Lock lock(*loop_);
    // Removed first, so that disconnecting does not call back into the loop. The lock ends with
    // this body, before loop_ is destroyed as a member.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }
  void resume() {
    platform::PulseLoop::Lock lock(*loop_);
    // A cork value of 0 lifts the pause. The callback signals the loop when the server has
    // answered, so the request has been handled by the time this returns.
    loop_->wait_for(lock, pa_stream_cork(stream_, 0, [](pa_stream*, int, void* ml) { platform::signal_loop(ml); },
                                         loop_->ml()));
  }

 private:
  std::unique_ptr<platform::PulseLoop> loop_;
  pa_stream* stream_ = nullptr;
};

TEST_F(PulseSessionsTest, APausedStreamIsNotActive) {
  detector_ = std::make_unique<CallDetector>(DetectorBackends{{}, probe_.sessions, probe_.processes}, clock_);
  detector_->ensure_started();
  ASSERT_TRUE(clock_.settle(1, [] { return false; }));
  PausedStream stream;
  for (int i = 0; i < 3; ++i) {
    clock_.manual.advance(DETECT_PERIOD);
    ASSERT_TRUE(clock_.settle(1, [] { return false; }));
  }
  // The stream exists and declares the call app's binary, so the pause is what keeps it off the
  // list. Resuming the same stream then turns the flag on.
  EXPECT_FALSE(listed(::getpid()));
  EXPECT_FALSE(detector_->mic_active());
  stream.resume();
  EXPECT_TRUE(cycles_until(true));
  EXPECT_TRUE(listed(::getpid()));
}

}  // namespace
}  // namespace orlavine::detect
