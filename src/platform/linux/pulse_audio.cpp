/*
 * Records microphones and the sound that outputs play, through a PulseAudio server. Listing
 * devices uses a short-lived connection whose asynchronous answers are gathered into a local state
 * while the caller waits. Each recording has a connection of its own and starts corked, so audio
 * flows only after play or start. Fragments arrive on that connection's loop thread: microphone
 * data goes straight to the caller's callback there, while loopback data is queued under a mutex
 * for a consumer that waits, looks at the front packet and releases it.
 */
#include "platform/linux/pulse_audio.h"

#include "platform/linux/pulse_loop.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orlavine::platform {
namespace {

// How much audio the server gathers before it hands a fragment over.
constexpr uint32_t INPUT_FRAGMENT_MS = 20;
constexpr uint32_t LOOPBACK_FRAGMENT_MS = 10;

struct SourceInfo {
  std::string name;         // the server's id
  std::string description;  // what the user sees
  // True when the source carries what a sink plays rather than a real input; the input device
  // lists leave these out.
  bool monitor = false;
  pa_sample_spec stream_format{};
};

struct SinkInfo {
  std::string name;
  std::string description;
  // The source to record from to hear this sink; empty when the server names none, and then
  // open_loopback refuses.
  std::string monitor_source;
};

// What the query callbacks fill, reached through their user pointer. Each query fills only its own
// part and leaves the rest empty; `ml` is there so that the callback can wake the waiting caller.
struct ListState {
  pa_threaded_mainloop* ml;
  std::vector<SourceInfo> sources;
  std::vector<SinkInfo> sinks;
  std::string default_source;
  std::string default_sink;
};

Result<std::vector<SourceInfo>> list_sources(PulseLoop& loop) {
  PulseLoop::Lock lock(loop);
  // Lives on this stack while the callback writes to it from the loop's thread, so the function
  // must not return before the operation has ended.
  ListState state{loop.ml(), {}, {}, {}, {}};
  pa_operation* op = pa_context_get_source_info_list(
      loop.ctx(),
      [](pa_context*, const pa_source_info* info, int eol, void* p) {
        auto* s = static_cast<ListState*>(p);
        // The callback runs once per source and a last time with eol set and no info. Only that
        // last call wakes the caller. A negative eol, an error, ends the list in the same way,
        // with what was gathered so far.
        if (eol != 0 || info == nullptr) {
          signal_loop(s->ml);
          return;
        }
        // The strings belong to the server's answer and last only for this call, so they are
        // copied.
        s->sources.push_back({info->name ? info->name : "", info->description ? info->description : "",
                              info->monitor_of_sink != PA_INVALID_INDEX, info->sample_spec});
      },
      &state);
  if (op == nullptr) return Err(loop.last_error("pa_context_get_source_info_list"));
  loop.wait_for(lock, op);
  return std::move(state.sources);
}

Result<std::vector<SinkInfo>> list_sinks(PulseLoop& loop) {
  PulseLoop::Lock lock(loop);
  ListState state{loop.ml(), {}, {}, {}, {}};
  pa_operation* op = pa_context_get_sink_info_list(
      loop.ctx(),
      [](pa_context*, const pa_sink_info* info, int eol, void* p) {
        auto* s = static_cast<ListState*>(p);
        if (eol != 0 || info == nullptr) {
          signal_loop(s->ml);
          return;
        }
        s->sinks.push_back({info->name ? info->name : "", info->description ? info->description : "",
                            info->monitor_source_name ? info->monitor_source_name : ""});
      },
      &state);
  if (op == nullptr) return Err(loop.last_error("pa_context_get_sink_info_list"));
  loop.wait_for(lock, op);
  return std::move(state.sinks);
}

Result<ListState> server_defaults(PulseLoop& loop) {
  PulseLoop::Lock lock(loop);
  ListState state{loop.ml(), {}, {}, {}, {}};
  pa_operation* op = pa_context_get_server_info(
      loop.ctx(),
      [](pa_context*, const pa_server_info* info, void* p) {
        auto* s = static_cast<ListState*>(p);
        // Without an answer both names stay empty, and the searches by name then find no device of
        // that name.
        if (info != nullptr) {
          s->default_source = info->default_source_name ? info->default_source_name : "";
          s->default_sink = info->default_sink_name ? info->default_sink_name : "";
        }
        signal_loop(s->ml);
      },
      &state);
  if (op == nullptr) return Err(loop.last_error("pa_context_get_server_info"));
  loop.wait_for(lock, op);
  return state;
}

// A record stream on its own connection; `on_fragment` runs on the loop's
// thread for every fragment (data null for a hole of `bytes` bytes).
class RecordStream {
 public:
  using Fragment = std::function<void(const void* data, size_t bytes)>;
  using Failure = std::function<void(const Error&)>;

  static Result<std::unique_ptr<RecordStream>> open(const std::string& source, const pa_sample_spec& stream_format,
                                                    uint32_t fragment_ms, Fragment on_fragment, Failure on_failure) {
    std::unique_ptr<RecordStream> rs(new RecordStream());
    rs->on_fragment_ = std::move(on_fragment);
    rs->on_failure_ = std::move(on_failure);
    rs->loop_ = TRY(PulseLoop::connect());
    // Declared after `rs`, so on an early return the lock is released before the stream's
    // destructor runs; that one takes the lock itself and then joins the loop's thread, which
    // could not finish while the lock was held here.
    PulseLoop::Lock lock(*rs->loop_);
    pa_channel_map map;
    // The extending form accepts channel counts that have no standard layout, giving the extra
    // channels auxiliary positions.
    pa_channel_map_init_extend(&map, stream_format.channels, PA_CHANNEL_MAP_DEFAULT);
    rs->stream_ = pa_stream_new(rs->loop_->ctx(), "capture", &stream_format, &map);
    if (rs->stream_ == nullptr) return Err(rs->loop_->last_error("pa_stream_new"));
    pa_stream_set_state_callback(rs->stream_, &RecordStream::on_state, rs.get());
    pa_stream_set_read_callback(rs->stream_, &RecordStream::on_read, rs.get());
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // (uint32_t)-1: the server's default
    // The length is turned into bytes of this format: 20 ms of 48000 Hz mono 16-bit audio is 960
    // frames, or 1920 bytes.
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(uint64_t{fragment_ms} * 1000, &stream_format));
    // ADJUST_LATENCY lets the server tune the source's own latency to fragsize. START_CORKED holds
    // the audio back until cork(false).
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    if (pa_stream_connect_record(rs->stream_, source.c_str(), &attr, flags) < 0) {
      return Err(rs->loop_->last_error("pa_stream_connect_record"));
    }
    // on_state signals at every state change. The state is read again after each wake-up, as a
    // signal alone does not say that the stream is ready.
    for (;;) {
      pa_stream_state_t st = pa_stream_get_state(rs->stream_);
      if (st == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(st)) return Err(rs->loop_->last_error("pa_stream_connect_record"));
      lock.wait();
    }
    // From here on a failure goes to on_failure_; before it, the loop above returned it to the
    // caller. Set under the lock, which the callbacks also run under.
    rs->ready_ = true;
    return rs;
  }

  ~RecordStream() {
    if (loop_ && stream_ != nullptr) {
      {
        PulseLoop::Lock lock(*loop_);
        // The callbacks are removed before disconnecting, so the state change that disconnecting
        // causes no longer reaches this object. The inner block ends the lock before the loop is
        // stopped, since joining its thread with the lock held would deadlock.
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
      }
      stream_ = nullptr;
    }
    loop_.reset();  // stops and joins the loop's thread
  }

  // Waits for the server's answer, which the loop's thread delivers. It must therefore not be
  // called from a fragment or failure callback: those run on that very thread.
  Status cork(bool corked) {
    PulseLoop::Lock lock(*loop_);
    pa_operation* op = pa_stream_cork(
        stream_, corked ? 1 : 0, [](pa_stream*, int, void* ml) { signal_loop(ml); }, loop_->ml());
    if (op == nullptr) return Err(loop_->last_error("pa_stream_cork"));
    loop_->wait_for(lock, op);
    return Ok();
  }

 private:
  RecordStream() = default;

  static void on_state(pa_stream* s, void* p) {
    auto* self = static_cast<RecordStream*>(p);
    // Wakes the wait in open(), whatever the new state is.
    pa_threaded_mainloop_signal(self->loop_->ml(), 0);
    if (self->ready_ && pa_stream_get_state(s) == PA_STREAM_FAILED && self->on_failure_) {
      self->on_failure_(self->loop_->last_error("stream"));
    }
  }

  static void on_read(pa_stream* s, size_t, void* p) {
    auto* self = static_cast<RecordStream*>(p);
    const void* data = nullptr;
    size_t bytes = 0;
    // One call may stand for several fragments, so the buffer is emptied. The data pointer is
    // valid only until pa_stream_drop, hence on_fragment_ must copy what it keeps. A hole has null
    // data but a size, and must be dropped like any fragment.
    while (pa_stream_readable_size(s) > 0) {
      if (pa_stream_peek(s, &data, &bytes) < 0) {
        if (self->on_failure_) self->on_failure_(self->loop_->last_error("pa_stream_peek"));
        return;
      }
      // With nothing peeked there is nothing to drop, and PulseAudio does not allow a drop then.
      if (bytes == 0) return;  // nothing buffered after all
      self->on_fragment_(data, bytes);
      pa_stream_drop(s);
    }
  }

  std::unique_ptr<PulseLoop> loop_;
  pa_stream* stream_ = nullptr;
  bool ready_ = false;
  Fragment on_fragment_;
  Failure on_failure_;
};

// ---- input devices ----

class PulseInputStream final : public InputStream {
 public:
  explicit PulseInputStream(std::unique_ptr<RecordStream> rs) : rs_(std::move(rs)) {}
  Status play() override { return rs_->cork(false); }
  Status pause() override { return rs_->cork(true); }

 private:
  std::unique_ptr<RecordStream> rs_;
};

class PulseInputDevice final : public InputDevice {
 public:
  explicit PulseInputDevice(SourceInfo info) : info_(std::move(info)) {}

  Result<std::string> name() const override { return info_.description; }

  // The server converts from any format, so a source whose own format is not
  // 16-bit is offered as float.
  Result<InputConfig> default_input_config() const override {
    InputConfig c;
    c.sample_rate = info_.stream_format.rate;
    c.channels = info_.stream_format.channels;
    // For example, a 24-bit stereo source at 44100 Hz is offered as F32 with the same rate and two
    // channels.
    c.sample_format = info_.stream_format.format == PA_SAMPLE_S16NE ? SampleFormat::I16 : SampleFormat::F32;
    return c;
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config, SampleFormat format,
                                                          InputDataCallback on_data,
                                                          StreamErrorCallback on_error) override {
    pa_sample_spec stream_format{};
    stream_format.rate = config.sample_rate;
    stream_format.channels = static_cast<uint8_t>(config.channels == 0 ? 1 : config.channels);
    if (format == SampleFormat::I16) {
      stream_format.format = PA_SAMPLE_S16NE;
    } else if (format == SampleFormat::F32) {
      stream_format.format = PA_SAMPLE_FLOAT32NE;
    } else {
      return Err(std::string("formato ") + std::string(sample_format_name(format)) + " sem suporte no PulseAudio");
    }
    // Catches values the server would refuse, such as a rate of 0, before a connection is made.
    if (!pa_sample_spec_valid(&stream_format)) return Err("configuração de stream inválida");
    // The server's memory blocks carry no alignment promise: copy into typed buffers.
    auto fragment = [format, on_data = std::move(on_data), f32 = std::vector<float>(), i16 = std::vector<int16_t>()](
                        const void* data, size_t bytes) mutable {
      // Holes are skipped here, so the callback gets no silence in their place; the loopback
      // capture does keep them, as silent packets.
      if (data == nullptr) return;  // a hole: nothing was captured
      if (format == SampleFormat::F32) {
        // Whole samples only: 1922 bytes give 480 floats. The buffer lives in the lambda and is
        // reused by the next fragment, so the span given to on_data is good only during that call.
        f32.resize(bytes / sizeof(float));
        std::memcpy(f32.data(), data, f32.size() * sizeof(float));
        on_data(std::span<const float>(f32));
      } else {
        i16.resize(bytes / sizeof(int16_t));
        std::memcpy(i16.data(), data, i16.size() * sizeof(int16_t));
        on_data(std::span<const int16_t>(i16));
      }
    };
    auto rs =
        TRY(RecordStream::open(info_.name, stream_format, INPUT_FRAGMENT_MS, std::move(fragment), std::move(on_error)));
    return std::unique_ptr<InputStream>(new PulseInputStream(std::move(rs)));
  }

 private:
  SourceInfo info_;
};

class PulseAudioHost final : public AudioHost {
 public:
  Result<std::vector<std::shared_ptr<InputDevice>>> input_devices() override {
    auto loop = TRY(PulseLoop::connect());
    auto sources = TRY(list_sources(*loop));
    std::vector<std::shared_ptr<InputDevice>> out;
    for (auto& s : sources) {
      // The device takes just the description of its source. This connection ends with the
      // function, and build_input_stream opens another.
      if (!s.monitor) out.push_back(std::make_shared<PulseInputDevice>(std::move(s)));
    }
    return out;
  }

  std::shared_ptr<InputDevice> default_input_device() override {
    auto loop = PulseLoop::connect();
    if (!loop) return nullptr;
    auto defaults = server_defaults(**loop);
    auto sources = list_sources(**loop);
    // Null stands for every failure here: no connection, a failed query, or, below, a default
    // source that is a monitor or is not in the list.
    if (!defaults || !sources) return nullptr;
    for (auto& s : *sources) {
      if (!s.monitor && s.name == defaults->default_source) return std::make_shared<PulseInputDevice>(std::move(s));
    }
    return nullptr;
  }
};

// ---- loopback ----

uint64_t monotonic_100ns() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<uint64_t>(ns.count()) / 100;
}

// A queue between the loop's thread, which calls push and fail, and the consumer. `mu_` guards the
// packets and the failure. The consumer's round is wait_event, next_packet_size, get_buffer,
// release_buffer.
class PulseLoopbackCapture final : public LoopbackCapture {
 public:
  static Result<std::unique_ptr<LoopbackCapture>> open(const std::string& monitor_source) {
    std::unique_ptr<PulseLoopbackCapture> cap(new PulseLoopbackCapture());
    // One channel of 16 bits makes a frame two bytes, which push counts on.
    pa_sample_spec stream_format{PA_SAMPLE_S16LE, LOOPBACK_SAMPLE_RATE, 1};
    auto* self = cap.get();
    cap->rs_ = TRY(RecordStream::open(
        monitor_source, stream_format, LOOPBACK_FRAGMENT_MS,
        [self](const void* data, size_t bytes) { self->push(data, bytes); },
        [self](const Error& e) { self->fail(e); }));
    return std::unique_ptr<LoopbackCapture>(std::move(cap));
  }

  Status start() override { return rs_->cork(false).context("start"); }
  Status stop() override { return rs_->cork(true).context("stop"); }

  Result<uint32_t> next_packet_size() override {
    std::lock_guard lock(mu_);
    // A failure comes before packets still queued, and it stays: every later call returns it too.
    if (failure_) return Err(*failure_);
    if (packets_.empty()) return uint32_t{0};
    return packets_.front().frames;
  }

  Result<LoopbackPacket> get_buffer() override {
    std::lock_guard lock(mu_);
    if (failure_) return Err(*failure_);
    if (packets_.empty()) return Err("nenhum pacote pronto");
    const Packet& p = packets_.front();
    // The span points into the front packet, without a copy. It holds after the lock is gone
    // because only release_buffer removes packets, so the consumer must be done with it before
    // releasing.
    return LoopbackPacket{std::span<const uint8_t>(p.bytes), p.frames, p.flags, p.position};
  }

  // The frame count is ignored: the whole front packet goes, and an empty queue is left as it is.
  Status release_buffer(uint32_t) override {
    std::lock_guard lock(mu_);
    if (!packets_.empty()) packets_.pop_front();
    return Ok();
  }

  void wait_event(std::chrono::milliseconds max) override {
    std::unique_lock lock(mu_);
    // The condition is tested under the lock, so a packet pushed just before the wait is not
    // missed. A timeout looks the same to the caller, who learns from next_packet_size whether
    // anything came.
    ready_.wait_for(lock, max, [&] { return !packets_.empty() || failure_; });
  }

 private:
  struct Packet {
    std::vector<uint8_t> bytes;
    uint32_t frames;
    uint32_t flags;
    // When the first frame was captured, on monotonic_100ns's scale.
    uint64_t position;
  };

  PulseLoopbackCapture() = default;

  void push(const void* data, size_t bytes) {
    Packet p;
    p.frames = static_cast<uint32_t>(bytes / 2);
    p.flags = data == nullptr ? LOOPBACK_FLAG_SILENT : 0;
    // resize fills with zeros, so a hole becomes real silence of its own length and the frame
    // count keeps in step with time.
    p.bytes.resize(size_t{p.frames} * 2);
    if (data != nullptr) std::memcpy(p.bytes.data(), data, p.bytes.size());
    // The fragment was complete when it arrived: its first frame is that long ago.
    uint64_t span = uint64_t{p.frames} * 10'000'000 / LOOPBACK_SAMPLE_RATE;
    uint64_t now = monotonic_100ns();
    // With a rate of 16000, 160 frames span 160 * 10,000,000 / 16000 = 100,000 units, or 10 ms.
    // The comparison keeps the unsigned subtraction from wrapping just after the clock's zero.
    p.position = now > span ? now - span : 0;
    {
      std::lock_guard lock(mu_);
      packets_.push_back(std::move(p));
    }
    ready_.notify_one();
  }

  void fail(const Error& e) {
    {
      std::lock_guard lock(mu_);
      // The first failure is kept, as later ones tend to be its consequences. The notify below
      // ends a wait that no packet would end.
      if (!failure_) failure_ = e;
    }
    ready_.notify_one();
  }

  std::unique_ptr<RecordStream> rs_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Packet> packets_;  // references stay valid while others are pushed
  std::optional<Error> failure_;
};

class PulseRenderDevice final : public RenderDevice {
 public:
  explicit PulseRenderDevice(SinkInfo info) : info_(std::move(info)) {}
  Result<std::string> name() const override { return info_.description; }
  Result<std::unique_ptr<LoopbackCapture>> open_loopback() override {
    if (info_.monitor_source.empty()) return Err("saída sem monitor");
    return PulseLoopbackCapture::open(info_.monitor_source);
  }

 private:
  SinkInfo info_;
};

class PulseLoopbackSource final : public LoopbackSource {
 public:
  Result<std::vector<std::shared_ptr<RenderDevice>>> render_devices() override {
    auto loop = TRY(PulseLoop::connect());
    auto sinks = TRY(list_sinks(*loop));
    std::vector<std::shared_ptr<RenderDevice>> out;
    for (auto& s : sinks) out.push_back(std::make_shared<PulseRenderDevice>(std::move(s)));
    return out;
  }

  Result<std::shared_ptr<RenderDevice>> default_render_device() override {
    auto loop = TRY(PulseLoop::connect());
    auto defaults = TRY(server_defaults(*loop));
    auto sinks = TRY(list_sinks(*loop));
    for (auto& s : sinks) {
      // The server gives the default only as a name, so its monitor has to be found in the sink
      // list. A sink gone between the two queries ends in the error below.
      if (s.name == defaults.default_sink) return std::shared_ptr<RenderDevice>(new PulseRenderDevice(std::move(s)));
    }
    return Err("nenhuma saída padrão");
  }
};

}  // namespace

std::unique_ptr<AudioHost> make_pulse_audio_host() { return std::make_unique<PulseAudioHost>(); }
std::unique_ptr<LoopbackSource> make_pulse_loopback_source() { return std::make_unique<PulseLoopbackSource>(); }

}  // namespace orlavine::platform
