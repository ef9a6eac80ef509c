// Input devices and their capture streams, as the microphone channel uses them.
//
// A device gives its name and its default input configuration, and builds a
// stream that calls back with interleaved samples of one sample format on the
// layer's own capture thread. Releasing a stream stops and waits for that
// thread, so it may block.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace orlavine::platform {

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I16", "F32", ...: the short name the logs and error texts show.
constexpr std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
  }
  return "?";
}

struct InputConfig {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  SampleFormat sample_format = SampleFormat::F32;
  // The buffer sizes the device accepts, in frames (0 when unknown).
  uint32_t buffer_size_min = 0;
  uint32_t buffer_size_max = 0;
};

// What a stream is built with; the buffer size is always the layer's default.
struct StreamConfig {
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
};

// One buffer of interleaved samples, in the format the stream was built for.
using InputSamples =
    std::variant<std::span<const float>, std::span<const int16_t>, std::span<const uint16_t>>;
using InputDataCallback = std::function<void(InputSamples)>;
using StreamErrorCallback = std::function<void(const Error&)>;

class InputStream {
 public:
  // Stops the stream and waits for the capture thread; may block.
  virtual ~InputStream() = default;
  virtual Status play() = 0;
  virtual Status pause() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual Result<std::string> name() const = 0;
  virtual Result<InputConfig> default_input_config() const = 0;
  // Only I16, U16 and F32 streams can be built; the callback receives that format.
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config,
                                                                  SampleFormat format,
                                                                  InputDataCallback on_data,
                                                                  StreamErrorCallback on_error) = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // Input devices in a stable order.
  virtual Result<std::vector<std::shared_ptr<InputDevice>>> input_devices() = 0;
  // The system's default input device, or null when there is none.
  virtual std::shared_ptr<InputDevice> default_input_device() = 0;
};

}  // namespace orlavine::platform
