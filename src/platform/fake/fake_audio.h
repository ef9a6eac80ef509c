// Scripted audio devices for tests: input devices whose streams deliver the
// buffers a test pushes, and a loopback whose packets a test queues.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_host.h"
#include "platform/loopback_source.h"

namespace orlavine::platform::fake {

// What the test sees of a stream the device built.
struct FakeStreamState {
  std::mutex mu;
  InputDataCallback on_data;
  StreamErrorCallback on_error;
  SampleFormat format = SampleFormat::F32;
  StreamConfig config;
  bool playing = false;
  std::atomic<bool> released{false};  // read by tests while the channel thread lets go
  int plays = 0;
  int pauses = 0;
};

class FakeInputDevice final : public InputDevice {
 public:
  explicit FakeInputDevice(Result<std::string> name, InputConfig config = {48000, 1, SampleFormat::F32, 0, 0})
      : name_(std::move(name)), config_(std::move(config)) {}

  Result<std::string> name() const override { return name_; }
  Result<InputConfig> default_input_config() const override { return config_; }
  Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config, SampleFormat format,
                                                          InputDataCallback on_data,
                                                          StreamErrorCallback on_error) override;

  void set_config(Result<InputConfig> config) { config_ = std::move(config); }
  void fail_build(std::string text) { build_error_ = std::move(text); }
  void fail_play(std::string text) { play_error_ = std::move(text); }
  // Runs at the start of every build, on the building thread (a test can block there).
  std::function<void()> on_build;

  // The last stream built, or null.
  std::shared_ptr<FakeStreamState> stream() const;
  // Calls the data callback of the last stream as the capture thread would.
  void deliver(InputSamples samples);
  void deliver(const std::vector<float>& samples) { deliver(std::span<const float>(samples)); }
  void deliver_error(const Error& e);

 private:
  Result<std::string> name_;
  Result<InputConfig> config_;
  std::optional<std::string> build_error_;
  std::optional<std::string> play_error_;
  mutable std::mutex mu_;
  std::shared_ptr<FakeStreamState> stream_;
};

class FakeAudioHost final : public AudioHost {
 public:
  Result<std::vector<std::shared_ptr<InputDevice>>> input_devices() override;
  std::shared_ptr<InputDevice> default_input_device() override { return default_device; }

  std::vector<std::shared_ptr<FakeInputDevice>> devices;
  std::shared_ptr<FakeInputDevice> default_device;
  std::optional<std::string> list_error;
};

// Packets and failures a test queues for the loopback to drain.
class FakeLoopbackCapture final : public LoopbackCapture {
 public:
  struct Packet {
    std::vector<int16_t> samples;
    uint32_t flags = 0;
    uint64_t position_100ns = 0;
  };

  Status start() override;
  Status stop() override;
  Result<uint32_t> next_packet_size() override;
  Result<LoopbackPacket> get_buffer() override;
  Status release_buffer(uint32_t frames) override;
  void wait_event(std::chrono::milliseconds max) override;

  void push(Packet packet);
  // The next drain fails with this text.
  void fail_next_read(std::string text);
  void fail_start(std::string text) { start_error_ = std::move(text); }
  // Runs inside `stop`, on the channel's thread (a test can block there).
  std::function<void()> on_stop;
  bool started() const;
  bool stopped() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Packet> packets_;
  std::vector<uint8_t> current_;
  std::optional<std::string> read_error_;
  std::optional<std::string> start_error_;
  bool started_ = false;
  bool stopped_ = false;
};

class FakeRenderDevice final : public RenderDevice {
 public:
  explicit FakeRenderDevice(Result<std::string> name) : name_(std::move(name)) {}
  Result<std::string> name() const override { return name_; }
  Result<std::unique_ptr<LoopbackCapture>> open_loopback() override;

  void fail_open(std::string text) { open_error_ = std::move(text); }
  // Runs at the start of every `open_loopback`, on the channel's thread.
  std::function<void()> on_open;
  // The capture handed out by the last `open_loopback`; it stays shared with the channel.
  std::shared_ptr<FakeLoopbackCapture> capture = std::make_shared<FakeLoopbackCapture>();
  int opens = 0;

 private:
  Result<std::string> name_;
  std::optional<std::string> open_error_;
};

class FakeLoopbackSource final : public LoopbackSource {
 public:
  Result<std::vector<std::shared_ptr<RenderDevice>>> render_devices() override;
  Result<std::shared_ptr<RenderDevice>> default_render_device() override;

  std::vector<std::shared_ptr<FakeRenderDevice>> devices;  // null entries can't be fetched
  std::shared_ptr<FakeRenderDevice> default_device;
  std::optional<std::string> list_error;
};

}  // namespace orlavine::platform::fake
