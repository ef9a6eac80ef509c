/*
 * Records a system audio loopback stream into a mono 16-bit WAV file and keeps the file's length
 * in step with elapsed time. run_loopback opens device, stream and file, sends the init reply,
 * then alternates between looking for a stop and draining packets until a stop, a read error or a
 * write error. Draining compares packet positions with the samples written so far and fills gaps
 * with zeros; the tail fill does the same against the clock at the end. The timeline carries the
 * writer, the counters and the first write error through these steps.
 */
#include "audio/loopback.h"

#include <fmt/core.h>

#include <chrono>

#include "core/log.h"

namespace orlavine::audio {
namespace {

constexpr auto EVENT_WAIT = std::chrono::milliseconds(100);

// Whole 100-ns units from `from` to `to`; 0 when the clock reads earlier.
uint64_t units_between(Clock::time_point from, Clock::time_point to) {
  if (to <= from) return 0;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
  return static_cast<uint64_t>(ns) / 100;
}

void write_one(LoopbackTimeline& t, int16_t s) {
  // After the first failure nothing more is written, and that first error is the one kept.
  if (t.write_error) return;
  if (auto st = t.writer.write_sample(s); !st) t.write_error = st.error().full_text();
}

void write_zeros(LoopbackTimeline& t, uint64_t n) {
  for (uint64_t i = 0; i < n && !t.write_error; ++i) write_one(t, 0);
  // Counts places on the timeline, so it moves by the full `n` even if a write failed midway.
  t.written += n;
}

// A wanted device that isn't listed falls back to the default, but a failed listing is an error.
Result<std::shared_ptr<platform::RenderDevice>> choose_render_device(platform::LoopbackSource& source,
                                                                     const std::optional<std::string>& wanted) {
  if (wanted) {
    auto devices = source.render_devices();
    if (!devices) return Err(std::move(devices).error().context("render_devices"));
    for (auto& d : *devices) {
      if (!d) continue;
      auto name = d->name();
      if (name && *name == *wanted) return d;
    }
    logf("loopback", "saída {} não encontrada; usando a padrão", debug_quoted(*wanted));
  }
  auto d = source.default_render_device();
  if (!d) return Err(std::move(d).error().context("default_render_device"));
  return d;
}

}  // namespace

Status drain_loopback_packets(platform::LoopbackCapture& capture, std::deque<uint8_t>& pending,
                              LoopbackTimeline& t, const Clock& clock) {
  for (;;) {
    uint32_t size = TRY(capture.next_packet_size());
    if (size == 0) return Ok();
    platform::LoopbackPacket packet = TRY(capture.get_buffer());
    if (packet.frames > 0) {
      // Two bytes per frame, capped at the data the packet really holds.
      const size_t bytes = std::min<size_t>(size_t{packet.frames} * 2, packet.data.size());
      pending.insert(pending.end(), packet.data.begin(), packet.data.begin() + static_cast<ptrdiff_t>(bytes));
      (void)capture.release_buffer(packet.frames);
    }
    if (!t.origin_known) {
      const uint64_t since = units_between(t.start, clock.now());
      // Ties device positions to the recording's start. A first packet at position 5000000, seen
      // 200000 units (20 ms) after the start, gives origin 4800000 and so lands 20 ms in.
      t.origin = packet.position_100ns > since ? packet.position_100ns - since : 0;
      t.origin_known = true;
    }
    // A packet with an unreliable timestamp skips the gap check and simply follows the samples
    // before it.
    if ((packet.flags & platform::LOOPBACK_FLAG_TIMESTAMP_ERROR) == 0) {
      const uint64_t rel = packet.position_100ns > t.origin ? packet.position_100ns - t.origin : 0;
      const uint64_t expected = samples_in_100ns(rel);
      const uint64_t gap = expected > t.written ? expected - t.written : 0;
      // Smaller gaps are left alone as jitter. The zeros must go in before this packet's own
      // samples.
      if (gap >= LOOPBACK_FILL_THRESHOLD) write_zeros(t, gap);
    }
    const bool silent = (packet.flags & platform::LOOPBACK_FLAG_SILENT) != 0;
    // An odd last byte stays in `pending` and is joined with the first byte of the next packet.
    while (pending.size() >= 2) {
      // Low byte first: 0x34, 0x12 gives 0x1234.
      int16_t s = static_cast<int16_t>(static_cast<uint16_t>(pending[0] | (pending[1] << 8)));
      pending.pop_front();
      pending.pop_front();
      if (silent) s = 0;
      // Widened before negating, because 32768 does not fit in 16 bits.
      const int32_t magnitude = s < 0 ? -int32_t{s} : int32_t{s};
      if (magnitude > t.peak) t.peak = magnitude;
      write_one(t, s);
      ++t.written;
    }
  }
}

void loopback_tail_fill(LoopbackTimeline& t, const Clock& clock) {
  const uint64_t target = samples_in_100ns(units_between(t.start, clock.now()));
  const uint64_t n = target > t.written ? target - t.written : 0;
  if (n >= LOOPBACK_FILL_THRESHOLD) write_zeros(t, n);
}

void run_loopback(LoopbackStartKit kit) {
  ChannelEnds ends = std::move(kit.ends);
  const Clock& clock = *kit.clock;
  auto fail = [&](const std::string& text) {
    log_line("loopback", text);
    ends.init.send(InitReply{text});
  };

  auto device = choose_render_device(*kit.source, kit.output_device);
  if (!device) return fail(device.error().full_text());
  auto name = (*device)->name();
  logf("loopback", "device={}", name ? *name : std::string("?"));

  auto opened = (*device)->open_loopback();
  if (!opened) return fail("open_loopback: " + opened.error().full_text());
  std::unique_ptr<platform::LoopbackCapture> capture = std::move(*opened);
  device->reset();

  auto created = WavWriter::create(kit.wav_path, {1, platform::LOOPBACK_SAMPLE_RATE});
  if (!created) {
    return fail(fmt::format("criar WAV ({}): {}", kit.wav_path.string(), created.error().full_text()));
  }
  // The file already exists at this point, so it is closed and then deleted.
  if (auto started = capture->start(); !started) {
    fail("start: " + started.error().full_text());
    (void)created->finalize();
    remove_orphan_wav(kit.wav_path, "loopback");
    return;
  }

  ends.init.send(InitReply{});
  std::deque<uint8_t> pending;
  // Time zero for both the gap filling and the tail fill.
  LoopbackTimeline timeline{std::move(*created), clock.now(), false, 0, 0, 0, std::nullopt};

  for (;;) {
    // A closed stop channel counts as a stop: the session is gone, and the
    // thread must not outlive it.
    if (ends.stop.try_recv().status != WaitStatus::TimedOut) break;
    // A read error ends the loop only; the file is still finalized and the flag still sent.
    if (auto st = drain_loopback_packets(*capture, pending, timeline, clock); !st) {
      logf("loopback", "read: {}", st.error().full_text());
      break;
    }
    if (timeline.write_error) {
      logf("loopback", "write: {}", *timeline.write_error);
      if (kit.on_write_failure) kit.on_write_failure(*timeline.write_error);
      break;
    }
    // The time limit bounds how long a stop can go unnoticed when no packets arrive.
    capture->wait_event(EVENT_WAIT);
  }

  log_line("loopback", "loop saiu — parando stream");
  (void)capture->stop();
  // Picks up packets still queued when the stream stopped.
  if (auto st = drain_loopback_packets(*capture, pending, timeline, clock); !st) {
    logf("loopback", "read: {}", st.error().full_text());
  }
  if (!timeline.write_error) loopback_tail_fill(timeline, clock);
  if (auto st = timeline.writer.finalize(); !st) logf("loopback", "finalize: {}", st.error().full_text());

  const bool peak_ok = timeline.peak > 0;
  logf("loopback", "reportando resultado (peak_ok={})", peak_ok);
  // Sent after the file is finalized, so it is complete by the time the session sees the flag.
  ends.result.send(peak_ok);
}

}  // namespace orlavine::audio
