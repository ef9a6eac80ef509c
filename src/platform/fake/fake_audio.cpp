/*
 * Plays microphones and loopback devices without hardware. Building an input stream creates a
 * state that the stream and its device share, so a test can push samples through the device and
 * still inspect the state after the stream is gone. On the loopback side a test queues packets,
 * and the reader drains them by asking for the size, fetching the front packet and releasing it.
 * Scripted errors take the place of results at the matching step.
 */
#include "platform/fake/fake_audio.h"

namespace orlavine::platform::fake {
namespace {

class FakeInputStream final : public InputStream {
 public:
  FakeInputStream(std::shared_ptr<FakeStreamState> state, std::optional<std::string> play_error)
      : state_(std::move(state)), play_error_(std::move(play_error)) {}
  // Clears the callbacks under the lock that delivery holds while calling them, so once this
  // returns no callback is running or can start.
  ~FakeInputStream() override {
    std::lock_guard lock(state_->mu);
    state_->playing = false;
    state_->released = true;
    state_->on_data = nullptr;
    state_->on_error = nullptr;
  }
  Status play() override {
    std::lock_guard lock(state_->mu);
    ++state_->plays;
    // A scripted failure has already been counted in plays, and leaves the playing flag as it was.
    if (play_error_) return Err(*play_error_);
    state_->playing = true;
    return Ok();
  }
  Status pause() override {
    std::lock_guard lock(state_->mu);
    ++state_->pauses;
    state_->playing = false;
    return Ok();
  }

 private:
  std::shared_ptr<FakeStreamState> state_;
  std::optional<std::string> play_error_;
};

// The channel owns its capture; the test keeps a share of the same one.
class SharedCapture final : public LoopbackCapture {
 public:
  explicit SharedCapture(std::shared_ptr<FakeLoopbackCapture> c) : c_(std::move(c)) {}
  Status start() override { return c_->start(); }
  Status stop() override { return c_->stop(); }
  Result<uint32_t> next_packet_size() override { return c_->next_packet_size(); }
  Result<LoopbackPacket> get_buffer() override { return c_->get_buffer(); }
  Status release_buffer(uint32_t frames) override { return c_->release_buffer(frames); }
  void wait_event(std::chrono::milliseconds max) override { c_->wait_event(max); }

 private:
  std::shared_ptr<FakeLoopbackCapture> c_;
};

}  // namespace

Result<std::unique_ptr<InputStream>> FakeInputDevice::build_input_stream(const StreamConfig& config,
                                                                         SampleFormat format,
                                                                         InputDataCallback on_data,
                                                                         StreamErrorCallback on_error) {
  // Runs before the lock is taken, so a test that blocks here can still call stream().
  if (on_build) on_build();
  if (build_error_) return Err(*build_error_);
  auto state = std::make_shared<FakeStreamState>();
  state->on_data = std::move(on_data);
  state->on_error = std::move(on_error);
  state->format = format;
  state->config = config;
  {
    std::lock_guard lock(mu_);
    stream_ = state;
  }
  // The play error is copied now: a later fail_play affects only streams built after it.
  return std::unique_ptr<InputStream>(new FakeInputStream(state, play_error_));
}

std::shared_ptr<FakeStreamState> FakeInputDevice::stream() const {
  std::lock_guard lock(mu_);
  return stream_;
}

void FakeInputDevice::deliver(InputSamples samples) {
  auto s = stream();
  if (!s) return;
  std::lock_guard lock(s->mu);
  // The callback runs with the stream's lock held, so it must not play, pause or destroy this
  // stream itself; the mutex is not recursive.
  if (s->playing && s->on_data) s->on_data(samples);
}

void FakeInputDevice::deliver_error(const Error& e) {
  auto s = stream();
  if (!s) return;
  std::lock_guard lock(s->mu);
  // Unlike samples, errors also reach a stream that is not playing.
  if (s->on_error) s->on_error(e);
}

Result<std::vector<std::shared_ptr<InputDevice>>> FakeAudioHost::input_devices() {
  if (list_error) return Err(*list_error);
  return std::vector<std::shared_ptr<InputDevice>>(devices.begin(), devices.end());
}

Status FakeLoopbackCapture::start() {
  std::lock_guard lock(mu_);
  if (start_error_) return Err(*start_error_);
  started_ = true;
  return Ok();
}

Status FakeLoopbackCapture::stop() {
  // Called without the lock, so the capture stays usable while a test blocks here.
  if (on_stop) on_stop();
  std::lock_guard lock(mu_);
  stopped_ = true;
  return Ok();
}

Result<uint32_t> FakeLoopbackCapture::next_packet_size() {
  std::lock_guard lock(mu_);
  // The exchange clears the error as it is reported, so it fails one call and the queued packets
  // survive.
  if (read_error_) return Err(*std::exchange(read_error_, std::nullopt));
  if (packets_.empty()) return uint32_t{0};
  return static_cast<uint32_t>(packets_.front().samples.size());
}

Result<LoopbackPacket> FakeLoopbackCapture::get_buffer() {
  std::lock_guard lock(mu_);
  if (packets_.empty()) return Err("no packet");
  const Packet& p = packets_.front();
  current_.clear();
  // Writes each sample low byte first: -2 is 0xFFFE and becomes FE, FF. The packet stays at the
  // front of the queue until it is released.
  for (int16_t s : p.samples) {
    auto u = static_cast<uint16_t>(s);
    current_.push_back(static_cast<uint8_t>(u));
    current_.push_back(static_cast<uint8_t>(u >> 8));
  }
  return LoopbackPacket{current_, static_cast<uint32_t>(p.samples.size()), p.flags, p.position_100ns};
}

// Drops the whole front packet whatever count is passed; an empty queue is no error.
Status FakeLoopbackCapture::release_buffer(uint32_t) {
  std::lock_guard lock(mu_);
  if (!packets_.empty()) packets_.pop_front();
  return Ok();
}

void FakeLoopbackCapture::wait_event(std::chrono::milliseconds max) {
  std::unique_lock lock(mu_);
  // The predicate also catches a packet or error that arrived before the wait began.
  ready_.wait_for(lock, max, [&] { return !packets_.empty() || read_error_.has_value(); });
}

void FakeLoopbackCapture::push(Packet packet) {
  {
    std::lock_guard lock(mu_);
    packets_.push_back(std::move(packet));
  }
  ready_.notify_all();
}

void FakeLoopbackCapture::fail_next_read(std::string text) {
  {
    std::lock_guard lock(mu_);
    read_error_ = std::move(text);
  }
  ready_.notify_all();
}

bool FakeLoopbackCapture::started() const {
  std::lock_guard lock(mu_);
  return started_;
}

bool FakeLoopbackCapture::stopped() const {
  std::lock_guard lock(mu_);
  return stopped_;
}

Result<std::unique_ptr<LoopbackCapture>> FakeRenderDevice::open_loopback() {
  if (on_open) on_open();
  ++opens;
  if (open_error_) return Err(*open_error_);
  // Each open wraps the same capture, so queued packets and the started and stopped flags carry
  // over to the next one.
  return std::unique_ptr<LoopbackCapture>(new SharedCapture(capture));
}

Result<std::vector<std::shared_ptr<RenderDevice>>> FakeLoopbackSource::render_devices() {
  if (list_error) return Err(*list_error);
  return std::vector<std::shared_ptr<RenderDevice>>(devices.begin(), devices.end());
}

Result<std::shared_ptr<RenderDevice>> FakeLoopbackSource::default_render_device() {
  if (!default_device) return Err("no default render device");
  return std::shared_ptr<RenderDevice>(default_device);
}

}  // namespace orlavine::platform::fake
