// The silence watcher: the speech scanner, the stop time, and the task on a
// manual clock.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "config/config.h"
#include "commands/recording.h"
#include "core/log.h"
#include "detect/silence.h"
#include "detect/live_manager.h"
#include "detect/step_clock.h"

namespace orlavine::detect {
namespace {

using namespace std::chrono_literals;

// `frames` frames of a square wave whose RMS is `level`.
std::vector<int16_t> steady(std::size_t frames, int16_t level) {
  std::vector<int16_t> s(frames * SPEECH_FRAME_SAMPLES);
  // Every sample has the same magnitude, so each frame's RMS is exactly `level`, wherever the
  // frame starts.
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = (i % 2 == 0) ? level : static_cast<int16_t>(-level);
  return s;
}

// The frames of `a` are scanned first, which lets a case pull the noise floor down before the
// frames that matter.
std::vector<int16_t> join(std::vector<int16_t> a, const std::vector<int16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(CountSpeechFrames, TheAdaptiveNoiseFloor) {
  struct Case {
    const char* what;
    std::vector<int16_t> samples;
    std::size_t speech;
  };
  // A frame counts when it exceeds both 250 and 3 × the floor, which starts at 250 and grows by
  // 0.1% with each louder frame. At 1500 the floor must double, and 1.001^k stays under 2 up to k
  // = 693, hence 694 frames. At 751 the limits are 750, 750.75 and then 751.5, so two frames
  // count.
  const Case cases[] = {
      {"a steady 1500 counts until 3 × the floor reaches it", steady(2000, 1500), 694},
      {"at the start a frame must exceed 750", steady(10, 750), 0},
      {"above 750 counts", steady(10, 800), 10},
      {"the floor climbs under a steady sound", steady(10, 751), 2},
      {"under 250 never counts, even on a low floor", join(steady(200, 0), steady(50, 249)), 0},
      {"a low floor lets 251 count", join(steady(200, 10), steady(5, 251)), 5},
      {"a partial last frame is dropped", std::vector<int16_t>(SPEECH_FRAME_SAMPLES - 1, 8000), 0},
      {"nothing new", {}, 0},
  };
  for (const Case& c : cases) {
    // The count changes the floor in place, so each case starts from a fresh one.
    float floor = NOISE_FLOOR_START;
    EXPECT_EQ(count_speech_frames(floor, c.samples), c.speech) << c.what;
  }
}

TEST(CountSpeechFrames, TheFloorCarriesOverAndFollowsQuietFrames) {
  float floor = NOISE_FLOOR_START;
  (void)count_speech_frames(floor, steady(1, 0));
  EXPECT_FLOAT_EQ(floor, 225.0f);  // 0.1 × 0 + 0.9 × 250
  (void)count_speech_frames(floor, steady(1, 1000));
  // A frame louder than the floor does not enter the average; it only raises the floor by a
  // thousandth.
  EXPECT_FLOAT_EQ(floor, 225.0f * 1.001f);
}

TEST(ScanForSpeech, SixteenFramesOnAnyChannelAndEveryChannelRead) {
  // The samples are captured by value and returned anew at each read, so a channel delivers the
  // same sound on every scan.
  auto reader = [](std::vector<int16_t> samples) {
    return TailReader([samples]() -> Result<std::vector<int16_t>> { return samples; });
  };
  int failing_reads = 0;
  TailReader failing = [&failing_reads]() -> Result<std::vector<int16_t>> {
    ++failing_reads;
    return Err(Error("arquivo WAV inválido").context("ler voce.wav"));
  };
  struct Case {
    const char* what;
    std::vector<std::vector<int16_t>> channels;
    bool speech;
  };
  // The 16 frames must come from a single channel: 8 on each of two add up to 16 but do not count
  // as speech.
  const Case cases[] = {
      {"15 speech frames", {steady(15, 3000)}, false},
      {"16 speech frames", {steady(16, 3000)}, true},
      {"speech on one channel only", {steady(0, 0), steady(20, 3000)}, true},
      {"16 frames split over two channels", {steady(8, 3000), steady(8, 3000)}, false},
  };
  for (const Case& c : cases) {
    std::vector<SilenceChannel> channels;
    for (const auto& s : c.channels) channels.push_back({reader(s)});
    EXPECT_EQ(scan_for_speech(channels), c.speech) << c.what;
  }

  LogCapture log;
  // The failing channel comes first, so the loud one is heard only if a failed read does not end
  // the scan.
  std::vector<SilenceChannel> channels{{failing}, {reader(steady(16, 3000))}};
  EXPECT_TRUE(scan_for_speech(channels));
  EXPECT_TRUE(scan_for_speech(channels));
  // Two scans give two reads: a channel that failed is tried again, and its error logged again, at
  // the next scan.
  EXPECT_EQ(failing_reads, 2);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[silence] ler voce.wav: arquivo WAV inválido",
                                                   "[silence] ler voce.wav: arquivo WAV inválido"}));
  // Each channel keeps its own floor.
  EXPECT_FLOAT_EQ(channels[0].noise_floor, NOISE_FLOOR_START);
  // Sixteen frames at 3000 are all above the floor, so each scan has raised this channel's floor
  // while the failed one kept its start value.
  EXPECT_NE(channels[1].noise_floor, NOISE_FLOOR_START);
}

TEST(SilenceLimit, TheConfiguredMinutesAndWhenTheStopComes) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    Json config;
    std::optional<Clock::duration> stop_after;  // none: no watcher
  };
  // The stop comes at the limit plus 120 s: 0.5 minutes give 30 + 120 = 150 s, and the default of
  // 5 gives 420 s. A signed 64-bit count of nanoseconds ends near 9223372036.85 s. The last case
  // is 9223371976.8 s, which fits with about 60 s to spare, too little for the grace, so the sum
  // becomes the maximum instead of overflowing.
  const Case cases[] = {
      {"missing", Json::object(), 420s},
      {"a text", Json{{"recording", {{"silence_prompt_minutes", "dez"}}}}, 420s},
      {"a boolean", Json{{"recording", {{"silence_prompt_minutes", true}}}}, 420s},
      {"0 is off", Json{{"recording", {{"silence_prompt_minutes", 0}}}}, std::nullopt},
      {"negative is off", Json{{"recording", {{"silence_prompt_minutes", -1}}}}, std::nullopt},
      {"fractions kept", Json{{"recording", {{"silence_prompt_minutes", 0.5}}}}, 150s},
      {"2.5 minutes", Json{{"recording", {{"silence_prompt_minutes", 2.5}}}}, 270s},
      {"huge: never", Json{{"recording", {{"silence_prompt_minutes", 1e300}}}}, Clock::duration::max()},
      {"infinite: never", Json{{"recording", {{"silence_prompt_minutes", inf}}}}, Clock::duration::max()},
      {"too many minutes for a span", Json{{"recording", {{"silence_prompt_minutes", 1.6e8}}}},
       Clock::duration::max()},
      {"a limit that fits, plus a grace that would not",
       Json{{"recording", {{"silence_prompt_minutes", 153722866.28}}}}, Clock::duration::max()},
  };
  for (const Case& c : cases) {
    const config::Config config(c.config);
    const double minutes = config::silence_prompt_minutes(config);
    std::optional<Clock::duration> got;
    // Only positive minutes are turned into a limit; zero and negative values leave `got` empty,
    // which stands for no watcher.
    if (minutes > 0) got = silence_stop_after(commands::silence_limit(minutes));
    EXPECT_EQ(got, c.stop_after) << c.what;
  }
}

TEST(FormatElapsed, WholeSecondsAndTheFractionWithoutTrailingZeros) {
  EXPECT_EQ(format_elapsed(420s), "420s");
  EXPECT_EQ(format_elapsed(150500ms), "150.5s");
  // Twenty nanoseconds are 000000020 as nine digits; the leading zeros hold the place value and
  // only the last zero goes.
  EXPECT_EQ(format_elapsed(1s + 20ns), "1.00000002s");
  EXPECT_EQ(format_elapsed(Clock::duration::zero()), "0s");
}

TEST(ElapsedSinceSpeech, ZeroForAnInstantAhead) {
  auto cell = std::make_shared<PoisonableMutex<Clock::time_point>>(Clock::time_point(10s));
  EXPECT_EQ(elapsed_since_speech(cell, Clock::time_point(15s)), 5s);
  // Speech at 10 s seen from 5 s would be -5 s; it is held at zero, so a time read just before the
  // cell was updated gives no negative silence.
  EXPECT_EQ(elapsed_since_speech(cell, Clock::time_point(5s)), Clock::duration::zero());
}

class SilenceWatcherTest : public ::testing::Test {
 protected:
  SilenceWatch watch(std::vector<SilenceChannel> channels, Clock::duration after) {
    SilenceWatch w;
    w.id = testing::LIVE_ID;
    w.channels = std::move(channels);
    // The cell is shared with the fixture, so a test can read when speech was last heard after the
    // watcher has ended.
    w.last_speech = last_speech_;
    w.silence_after = after;
    w.sessions = sessions_;
    // The callback only notes the manual time, so an empty `stopped_at_` means that the watcher
    // did not ask for a stop.
    w.stop_recording = [this]() -> Status {
      stopped_at_ = clock_.now();
      return Ok();
    };
    w.clock = &clock_;
    return w;
  }

  // Runs the watcher until it ends, moving time 2 s whenever it sleeps;
  // `before_tick(t)` runs before each move, `t` the time of the next scan.
  void run(SilenceWatch w, const std::function<void(Clock::duration)>& before_tick, Clock::duration limit) {
    const Clock::time_point t0 = clock_.now();
    // Written on the watcher's thread and read by `settle` on the test's thread, hence atomic.
    std::atomic<bool> done{false};
    Task task("silence", [&](std::stop_token stop) {
      silence_watcher(std::move(w), stop);
      done = true;
    });
    while (clock_.now() - t0 < limit) {
      ASSERT_TRUE(clock_.settle(1, [&] { return done.load(); }));
      if (done) break;
      // The callback gets the time after the move, so what it changes is in place when the scan at
      // `t` runs. The first call gets 2 s.
      before_tick(clock_.now() + 2s - t0);
      clock_.manual.advance(2s);
    }
    // When the limit ends the loop the watcher is still asleep, and the join would not return
    // without this request.
    task.request_stop();
    task.join();
  }

  testing::StepClock clock_;
  std::shared_ptr<session::SharedSessionManager> sessions_ = testing::manager_recording();
  // Speech counts as heard at time zero, where the manual clock starts, so a recording without a
  // sound is timed from its beginning.
  session::SharedInstant last_speech_ = std::make_shared<PoisonableMutex<Clock::time_point>>(Clock::time_point{});
  std::optional<Clock::time_point> stopped_at_;
};

TEST_F(SilenceWatcherTest, SpeechPostponesTheStopUntilTheLimitPlusTwoMinutes) {
  LogCapture log;
  std::atomic<bool> talk{false};
  // A read of 66 frames is well over the 16 needed. `talk` is set anew before each move and is
  // true only for the scan at 10 s.
  TailReader mic = [&talk]() -> Result<std::vector<int16_t>> {
    return talk.load() ? steady(66, 3000) : steady(66, 0);
  };
  run(watch({{mic}}, 30s), [&](Clock::duration t) { talk = t == 10s; }, 600s);
  ASSERT_TRUE(stopped_at_);
  // Speech heard at 10 s; the 150 s of silence end at 160 s.
  EXPECT_EQ(*stopped_at_ - Clock::time_point{}, 160s);
  EXPECT_EQ(*last_speech_->lock_even_if_poisoned() - Clock::time_point{}, 10s);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[silence] sem fala há 150s; parando 20250101-090000-000"});
}

TEST_F(SilenceWatcherTest, EndsQuietlyOnceTheRecordingIsNoLongerLive) {
  TailReader mic = []() -> Result<std::vector<int16_t>> { return std::vector<int16_t>{}; };
  run(watch({{mic}}, 30s), [&](Clock::duration t) {
    // The 30 s limit would stop the recording at 150 s, well inside the 600 s of the run, so the
    // missing stop is due to this reset at 20 s.
    if (t == 20s) session::lock_session_manager(*sessions_)->current.reset();
  }, 600s);
  EXPECT_FALSE(stopped_at_);
}

TEST_F(SilenceWatcherTest, AScanThatDeliversNothingEndsTheWatchAndItsCountdown) {
  LogCapture log;
  // The countdown is put in by hand because the watcher is started without the command; the
  // watcher has to clear it when it fails.
  session::lock_session_manager(*sessions_)->silence_watch = session::SilenceWatch{last_speech_, 30s};
  // An exception, unlike a returned error, is not passed over as one unreadable channel: it ends
  // the whole watch.
  TailReader broken = []() -> Result<std::vector<int16_t>> { throw std::runtime_error("leitor quebrado"); };
  run(watch({{broken}}, 30s), [](Clock::duration) {}, 600s);
  EXPECT_FALSE(stopped_at_);
  EXPECT_FALSE(session::lock_session_manager(*sessions_)->silence_watch);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.contains("[silence] task failed: leitor quebrado")) << log.lines()[0];
}

TEST_F(SilenceWatcherTest, AnInfiniteLimitNeverStops) {
  TailReader mic = []() -> Result<std::vector<int16_t>> { return std::vector<int16_t>{}; };
  // The longest duration must survive without wrapping round to a time already past, which would
  // stop the recording at once. The run ends by its own limit of 400 s.
  run(watch({{mic}}, Clock::duration::max()), [](Clock::duration) {}, 400s);
  EXPECT_FALSE(stopped_at_);
}

}  // namespace
}  // namespace orlavine::detect
