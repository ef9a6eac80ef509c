// The microphone channel: the control thread "orlavine-mic", its writer
// "orlavine-mic-writer", and the data callback the device's capture thread calls.
//
// The callback mixes each buffer to mono, limits it and offers the chunk to a
// queue of 64 chunks without waiting (a full queue drops the chunk), so the
// device thread never waits for the disk.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/channel.h"
#include "audio/wav_writer.h"
#include "core/clock.h"
#include "core/poisonable_mutex.h"
#include "platform/audio_host.h"

namespace orlavine::audio {

using Chunk = std::vector<int16_t>;

inline constexpr size_t CHUNK_QUEUE_ROOM = 64;

namespace detail {
struct ChunkChannel {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Chunk> chunks;
  size_t room = 0;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

// The one sending end of the chunk queue; the queue closes when it goes.
class ChunkSender {
 public:
  explicit ChunkSender(std::shared_ptr<detail::ChunkChannel> ch) : ch_(std::move(ch)) {}
  ChunkSender(ChunkSender&& other) noexcept = default;
  ChunkSender& operator=(ChunkSender&&) = delete;
  ~ChunkSender();
  // Queues without waiting; false (the chunk dropped) when full or nobody receives.
  bool try_send(Chunk chunk);

 private:
  std::shared_ptr<detail::ChunkChannel> ch_;
};

class ChunkReceiver {
 public:
  explicit ChunkReceiver(std::shared_ptr<detail::ChunkChannel> ch) : ch_(std::move(ch)) {}
  ChunkReceiver(ChunkReceiver&& other) noexcept = default;
  ChunkReceiver& operator=(ChunkReceiver&&) = delete;
  ~ChunkReceiver();
  // The next chunk, waiting as long as needed; nothing once closed and empty.
  std::optional<Chunk> recv();
  // The next chunk if one is queued now.
  std::optional<Chunk> try_recv();

 private:
  std::shared_ptr<detail::ChunkChannel> ch_;
};

std::pair<ChunkSender, ChunkReceiver> open_chunk_queue(size_t room = CHUNK_QUEUE_ROOM);

// Shared by the control thread and the data callback; the control thread
// empties it at the stop.
using SenderSlot = PoisonableMutex<std::optional<ChunkSender>>;

// The data callback for a stream of `channels` channels (0 counts as 1).
platform::InputDataCallback mic_data_callback(std::shared_ptr<SenderSlot> slot, uint16_t channels);

// Writes every chunk until the queue is closed and empty, then finalizes.
// True when a nonzero sample was written; `peak` follows the largest magnitude.
// After a failed write nothing more is written (the file keeps what it holds,
// with a header that covers it) and `failed` is told once.
bool mic_writer_loop(ChunkReceiver chunks, WavWriter writer, std::atomic<int32_t>& peak,
                     const WriteFailure& failed = {});

struct MicStartKit {
  ChannelEnds ends;
  std::filesystem::path wav_path;
  std::shared_ptr<platform::InputDevice> device;
  platform::InputConfig config;
  Clock* clock = nullptr;
  WriteFailure on_write_failure;
};

// Body of "orlavine-mic".
void run_mic(MicStartKit kit);

}  // namespace orlavine::audio
