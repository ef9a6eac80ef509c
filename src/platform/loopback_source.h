// What is played to the speakers, captured as 48 kHz mono 16-bit packets.
//
// A packet carries flags and the time of its first frame in 100-ns units on a
// clock of the backend's own (only differences between packets matter). The
// capture is read from one thread: ask the size of the next packet, get it,
// release it, and wait for the next one with a bounded wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"

namespace orlavine::platform {

inline constexpr uint32_t LOOPBACK_SAMPLE_RATE = 48000;
// The packet holds silence; its bytes are not meaningful.
inline constexpr uint32_t LOOPBACK_FLAG_SILENT = 0x2;
// The packet's time stamp can't be trusted.
inline constexpr uint32_t LOOPBACK_FLAG_TIMESTAMP_ERROR = 0x4;

struct LoopbackPacket {
  std::span<const uint8_t> data;  // frames * 2 bytes, little-endian signed 16-bit
  uint32_t frames = 0;
  uint32_t flags = 0;
  uint64_t position_100ns = 0;
};

class LoopbackCapture {
 public:
  virtual ~LoopbackCapture() = default;
  virtual Status start() = 0;
  virtual Status stop() = 0;
  // Frames in the next ready packet; 0 when none is ready.
  virtual Result<uint32_t> next_packet_size() = 0;
  // The next ready packet; its data stays valid until `release_buffer`.
  virtual Result<LoopbackPacket> get_buffer() = 0;
  virtual Status release_buffer(uint32_t frames) = 0;
  // Waits until a packet may be ready, at most `max`.
  virtual void wait_event(std::chrono::milliseconds max) = 0;
};

class RenderDevice {
 public:
  virtual ~RenderDevice() = default;
  virtual Result<std::string> name() const = 0;
  // Opens a loopback capture of this device at 48 kHz mono 16-bit (not started).
  virtual Result<std::unique_ptr<LoopbackCapture>> open_loopback() = 0;
};

class LoopbackSource {
 public:
  virtual ~LoopbackSource() = default;
  // Active render devices in a stable order; an entry is null when it can't be fetched.
  virtual Result<std::vector<std::shared_ptr<RenderDevice>>> render_devices() = 0;
  virtual Result<std::shared_ptr<RenderDevice>> default_render_device() = 0;
};

}  // namespace orlavine::platform
