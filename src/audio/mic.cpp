/*
 * Captures the microphone to a mono WAV through two threads and a bounded queue between them. The
 * device's callback mixes a buffer down and offers it to the queue through a shared slot; the
 * writer thread takes chunks out, tracks the peak and writes samples. run_mic ties these together:
 * it creates the file, then the writer, then the stream, and on stop empties the slot first,
 * because that closes the queue and lets the writer finish before it is joined. The peak is an
 * atomic shared by the writer and the progress log.
 */
#include "audio/mic.h"

#include <fmt/core.h>

#include <chrono>
#include <system_error>
#include <variant>

#include "audio/mic_mix.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/task.h"

namespace orlavine::audio {
namespace {

constexpr auto PROGRESS_PERIOD = std::chrono::seconds(2);

// Closes the queue so the writer finishes; done even when the slot's lock is broken.
void drop_sender(SenderSlot& slot) {
  auto guard = slot.lock_even_if_poisoned();
  guard->reset();
}

std::string spawn_error(const char* what, const std::system_error& e) {
  return fmt::format("thread spawn {}: {}", what, Error::os(e.code().value()).short_text());
}

}  // namespace

// A moved-from sender holds no channel and must not close the queue. The flag is set under the
// mutex so a receiver between its check and its sleep can't miss the wake-up.
ChunkSender::~ChunkSender() {
  if (!ch_) return;
  {
    std::lock_guard lock(ch_->mutex);
    ch_->sender_gone = true;
  }
  ch_->cv.notify_all();
}

// The room check and the push share one lock, so the queue never grows past its room. With room
// 64, a chunk offered while 64 wait is refused.
bool ChunkSender::try_send(Chunk chunk) {
  {
    std::lock_guard lock(ch_->mutex);
    if (ch_->receiver_gone || ch_->chunks.size() >= ch_->room) return false;
    ch_->chunks.push_back(std::move(chunk));
  }
  ch_->cv.notify_one();
  return true;
}

// Frees what is still queued; from here on try_send returns false, so nothing piles up without a
// reader.
ChunkReceiver::~ChunkReceiver() {
  if (!ch_) return;
  std::lock_guard lock(ch_->mutex);
  ch_->receiver_gone = true;
  ch_->chunks.clear();
}

std::optional<Chunk> ChunkReceiver::recv() {
  std::unique_lock lock(ch_->mutex);
  // Closing wakes the wait too, but the queue is looked at first, so chunks queued before the
  // close are still handed out one by one before nothing is returned.
  ch_->cv.wait(lock, [&] { return !ch_->chunks.empty() || ch_->sender_gone; });
  if (ch_->chunks.empty()) return std::nullopt;
  Chunk c = std::move(ch_->chunks.front());
  ch_->chunks.pop_front();
  return c;
}

std::optional<Chunk> ChunkReceiver::try_recv() {
  std::lock_guard lock(ch_->mutex);
  if (ch_->chunks.empty()) return std::nullopt;
  Chunk c = std::move(ch_->chunks.front());
  ch_->chunks.pop_front();
  return c;
}

std::pair<ChunkSender, ChunkReceiver> open_chunk_queue(size_t room) {
  // Both ends share ownership of the channel, so either may go first and the other can still lock
  // it and read the flags.
  auto ch = std::make_shared<detail::ChunkChannel>();
  ch->room = room;
  return {ChunkSender(ch), ChunkReceiver(ch)};
}

platform::InputDataCallback mic_data_callback(std::shared_ptr<SenderSlot> slot, uint16_t channels) {
  if (channels == 0) channels = 1;
  return [slot = std::move(slot), channels](platform::InputSamples samples) {
    // Mixing happens before the slot is locked, which keeps the lock short for drop_sender on the
    // control thread.
    Chunk chunk = std::visit([&](auto span) { return downmix_limit(span, channels); }, samples);
    auto guard = slot->lock();
    // A poisoned lock or an emptied slot means the recording is ending or broken: the buffer is
    // dropped quietly, as the device thread has nobody to report to.
    if (!guard.ok() || !guard.value()->has_value()) return;
    (void)(*guard.value())->try_send(std::move(chunk));
  };
}

bool mic_writer_loop(ChunkReceiver chunks, WavWriter writer, std::atomic<int32_t>& peak,
                     const WriteFailure& failed) {
  uint32_t m = 0;
  bool broken = false;
  while (auto chunk = chunks.recv()) {
    // Chunks are still taken after a failure, so the callback never finds the queue full.
    if (broken) continue;
    for (int16_t s : *chunk) {
      // Widened before negating, since 16 bits can't hold the result: -32768 gives 32768.
      uint32_t magnitude = s < 0 ? static_cast<uint32_t>(-int32_t{s}) : static_cast<uint32_t>(s);
      if (magnitude > m) {
        m = magnitude;
        // Relaxed is enough: one thread stores the number and the progress log reads it without
        // relying on other data.
        peak.store(static_cast<int32_t>(m), std::memory_order_relaxed);
      }
      if (auto st = writer.write_sample(s); !st) {
        // Writing on after a failure would leave a hole in the file's timeline.
        broken = true;
        logf("mic", "write: {}", st.error().full_text());
        if (failed) failed(st.error().full_text());
        break;
      }
    }
  }
  // Reached after a failed write as well, so the file is closed with a header for what it kept.
  if (auto st = writer.finalize(); !st) logf("mic", "finalize: {}", st.error().full_text());
  return m > 0;
}

void run_mic(MicStartKit kit) {
  ChannelEnds ends = std::move(kit.ends);
  Clock& clock = *kit.clock;
  const uint16_t channels = kit.config.channels == 0 ? 1 : kit.config.channels;

  // Made before the writer and the stream, so a failure here has nothing to undo.
  auto created = WavWriter::create(kit.wav_path, {1, kit.config.sample_rate});
  if (!created) {
    std::string text =
        fmt::format("criar WAV ({}): {}", kit.wav_path.string(), created.error().full_text());
    log_line("mic", text);
    ends.init.send(InitReply{text});
    return;
  }

  auto [chunk_tx, chunk_rx] = open_chunk_queue();
  auto slot = std::make_shared<SenderSlot>(std::move(chunk_tx));
  auto peak = std::make_shared<std::atomic<int32_t>>(0);

  auto [writer_tx, writer_rx] = Oneshot<bool>::open();
  Task writer_task;
  try {
    // The writer thread owns the queue's receiving end and the file. The lambda is mutable because
    // it moves these out when it runs.
    writer_task = Task("orlavine-mic-writer", [rx = std::move(chunk_rx), writer = std::move(*created), peak,
                                               tx = std::move(writer_tx), failed = kit.on_write_failure]() mutable {
      tx.send(mic_writer_loop(std::move(rx), std::move(writer), *peak, failed));
    });
  } catch (const std::system_error& e) {
    // The writer (and its file) went down with the lambda that never ran.
    std::string text = spawn_error("mic-writer", e);
    log_line("mic", text);
    ends.init.send(InitReply{text});
    remove_orphan_wav(kit.wav_path, "mic");
    return;
  }

  std::unique_ptr<platform::InputStream> stream;
  std::optional<std::string> failure;
  bool play_failed = false;
  const auto format = kit.config.sample_format;
  if (format != platform::SampleFormat::F32 && format != platform::SampleFormat::I16 &&
      format != platform::SampleFormat::U16) {
    failure = trf("sample format {} não suportado", "sample format {} not supported",
                  platform::sample_format_name(format));
  } else {
    auto built = kit.device->build_input_stream(
        {channels, kit.config.sample_rate}, format, mic_data_callback(slot, channels),
        [](const Error& e) { logf("mic", "stream err: {}", e.full_text()); });
    if (!built) {
      failure = "build_input_stream: " + built.error().full_text();
    } else {
      stream = std::move(*built);
      if (auto played = stream->play(); !played) {
        failure = "play: " + played.error().full_text();
        play_failed = true;
      }
    }
  }

  if (failure) {
    log_line("mic", *failure);
    // Must come before the join: the writer sleeps in recv until the sender is gone, and the slot
    // still holds it.
    drop_sender(*slot);
    ends.init.send(InitReply{*failure});
    writer_task.join();
    remove_orphan_wav(kit.wav_path, "mic");
    // Released after the reply and the file's removal, so a slow teardown holds up neither.
    if (play_failed) stream.reset();
    return;
  }

  ends.init.send(InitReply{});
  const auto start = clock.now();

  for (;;) {
    auto got = ends.stop.recv_until(clock, {}, clock.now() + PROGRESS_PERIOD);
    if (got.status != WaitStatus::TimedOut) break;  // a message, or the session let go
    const float t = std::chrono::duration<float>(clock.now() - start).count();
    logf("mic", "t={:.1f}s peak={} (0..32767)", t, peak->load(std::memory_order_relaxed));
  }

  log_line("mic", "loop saiu — soltando Sender");
  // From here a callback finds the slot empty. Chunks already queued are still written before the
  // writer ends.
  drop_sender(*slot);

  log_line("mic", "esperando writer thread finalizar WAV");
  writer_task.join();
  // The join above means the writer has already sent its answer, so no waiting is needed; a
  // missing answer counts as no sound.
  const bool peak_ok = writer_rx.try_recv().value.value_or(false);

  logf("mic", "writer ok (peak_ok={}); reportando resultado", peak_ok);
  // Sent before the stream is touched, because dropping it may block and the session would
  // otherwise wait for a recording that is already complete.
  ends.result.send(peak_ok);

  log_line("mic", "pausando stream");
  (void)stream->pause();
  log_line("mic", "soltando stream (pode bloquear; se travar, esta thread fica para trás)");
  stream.reset();
  log_line("mic", "stream dropado limpo — run_mic encerrando");
}

}  // namespace orlavine::audio
