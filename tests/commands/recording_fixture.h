// A recording setup on the fake audio devices: the dispatcher with the
// recording commands, a manual clock, a temporary data folder and the worker
// queue's receiving end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "config/config.h"
#include "context/context.h"
#include "audio/capture.h"
#include "audio/capture_support.h"
#include "commands/recording.h"
#include "commands/recording_commands.h"
#include "core/i18n.h"
#include "core/json_read.h"
#include "platform/fake/fake_audio.h"
#include "platform/fake/fake_shell.h"
#include "session/session_manager.h"
#include "support/temp_home.h"

namespace orlavine::commands::testing {

using platform::FakeReply;
using platform::fake::FakeAudioHost;
using platform::fake::FakeInputDevice;
using platform::fake::FakeLoopbackSource;
using platform::fake::FakeRenderDevice;

// Builds, for each test, a recording application on fake devices, shell and clock, and runs
// commands on it as the interface would. A call goes through shell_ to dispatcher_, whose handlers
// share app_, config_ and sessions_ with the test; the reply comes back as a future that await()
// unwraps. What a command leaves behind is read from events_, worker_rx_ and the data folder. The
// destructor also ends the capture, which the fixture does not own.
inline FakeReply await(std::future<FakeReply> f) {
  EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  return f.get();
}

class RecordingFixture : public orlavine::testing::TempHomeTest {
 protected:
  // The handlers get app_ as a shared pointer, so a test can still change its hooks after this
  // constructor has registered the commands.
  explicit RecordingFixture(Json config = Json::object()) : shell_(context::app_context().shell_config()) {
    UI_ENGLISH = false;
    mic_ = std::make_shared<FakeInputDevice>(std::string("Microfone"));
    host_->devices = {mic_};
    host_->default_device = mic_;
    speakers_ = std::make_shared<FakeRenderDevice>(std::string("Alto-falantes"));
    loopback_->devices = {speakers_};
    loopback_->default_device = speakers_;
    app_->events = events_;
    app_->clock = &clock_;
    app_->devices = {host_, loopback_, &orlavine::testing::capture_clock()};
    config_ = std::make_shared<config::Config>(std::move(config));
    auto created = session::create_session_manager();
    sessions_ = created.manager;
    worker_rx_.emplace(std::move(created.worker_rx));
    dispatcher_ = std::make_shared<Dispatcher>();
    register_recording_commands(*dispatcher_, app_, config_, sessions_);
    install_dispatcher(shell_, dispatcher_);
  }
  ~RecordingFixture() override {
    // Running handlers are waited for first, so that none is still at work on the capture when it
    // is stopped. The result is dropped because a test that already stopped its recording has no
    // capture left, which stop_capture reports as an error.
    dispatcher_->wait_idle();
    (void)audio::stop_capture();
    UI_ENGLISH = false;
  }

  FakeReply call(const std::string& name) { return await(shell_.invoke(name)); }
  // Some signal on both channels, so both count as captured.
  void speak(std::size_t samples = 480) {
    mic_->deliver(std::vector<float>(samples, 0.25f));
    speakers_->capture->push({std::vector<int16_t>(samples, 1200), 0, 0});
  }
  Json status() {
    FakeReply r = call("status");
    EXPECT_TRUE(r.ok);
    return r.value;
  }

  std::shared_ptr<FakeAudioHost> host_ = std::make_shared<FakeAudioHost>();
  std::shared_ptr<FakeLoopbackSource> loopback_ = std::make_shared<FakeLoopbackSource>();
  std::shared_ptr<FakeInputDevice> mic_;
  std::shared_ptr<FakeRenderDevice> speakers_;
  std::shared_ptr<platform::RecordingEventSink> events_ = std::make_shared<platform::RecordingEventSink>();
  // app_ points to this clock without owning it. Being declared first, the clock is destroyed
  // after the fixture's own hold on app_.
  ManualClock clock_;
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
  std::shared_ptr<config::Config> config_;
  std::shared_ptr<session::SharedSessionManager> sessions_;
  std::optional<Receiver<session::WorkerJob>> worker_rx_;
  std::shared_ptr<Dispatcher> dispatcher_;
  platform::FakeShell shell_;
};

}  // namespace orlavine::commands::testing
