/*
 * Transcribes a recording while it is still being written. start() opens one stop signal and
 * spawns one task per channel; each task keeps reading what its WAV has gained, feeds it to a
 * segmenter and sends closed chunks for transcription. finish() raises the signal, joins the
 * tasks, retries failed chunks and reports what is still missing. The tasks share the settings,
 * whose ledger finish() consults, and one scratch folder with a subfolder per channel.
 */
#include "transcribe/live.h"

#include <system_error>
#include <utility>

#include "core/blocking_pool.h"
#include "core/log.h"
#include "transcribe/segmenter.h"
#include "transcribe/session_transcription.h"
#include "transcribe/wav_decoder.h"

namespace orlavine::transcribe {

using session::ChannelResult;

namespace {

Error discarded() { return Error("transcrição ao vivo descartada", ErrorKind::Cancelled); }

// Carries the tail back even when the read failed, so the next cycle can try again with it.
struct TailRead {
  WavTail tail;
  Result<std::vector<int16_t>> samples;
};

}  // namespace

ChannelResult live_channel_task(std::string channel, std::filesystem::path wav, std::filesystem::path chunk_dir,
                                std::shared_ptr<TranscriberSettings> settings, WatchReceiver<bool> stop_rx,
                                Clock& clock, std::stop_token stop) {
  WavTail tail(std::move(wav));
  ChannelChunks chunks(std::move(channel), std::move(chunk_dir), std::move(settings), clock);
  Segmenter segmenter = segmenter_new(LIVE_TARGET_SAMPLES);

  while (true) {
    // Read before the file, so the final cycle sees everything written before the stop.
    const bool final_cycle = stop_rx.borrow_and_update();

    // The reader moves into the blocking task and comes back with its result.
    auto read = spawn_blocking([t = std::move(tail)]() mutable {
                  auto samples = read_wav_tail(t);
                  return TailRead{std::move(t), std::move(samples)};
                }).join(stop);
    // The tail went into the job, so without the job's result there is nothing to go on reading
    // with.
    if (!read.ok()) return Err(std::move(read).error());
    tail = std::move(read->tail);

    if (!read->samples.ok()) {
      // Earlier cycles only log a read error because another tick follows; the last one has no
      // successor, so the error becomes the channel's result.
      if (final_cycle) return Err(std::move(read->samples).error());
      logf("live", "{}", read->samples.error().full_text());
    } else {
      for (SpeechChunk& chunk : segmenter_push(segmenter, read->samples.value())) {
        spawn_chunk_transcription(chunks, std::move(chunk));
      }
      if (final_cycle) {
        if (auto last = segmenter_finish(std::move(segmenter))) spawn_chunk_transcription(chunks, std::move(*last));
        return collect_chunk_results(std::move(chunks), std::move(stop));
      }
    }

    // The pause counts from the end of this cycle.
    switch (stop_rx.changed_until(clock, stop, clock.now() + LIVE_TICK)) {
      // Both lead to another read. A stop that was sent is seen at the top of the loop and makes
      // that cycle the final one.
      case WaitStatus::Ready:
      case WaitStatus::TimedOut:
        break;
      case WaitStatus::Stopped:
      case WaitStatus::Closed:
        return Err(discarded());
    }
  }
}

Result<std::unique_ptr<LiveTranscription>> LiveTranscription::start(const config::Config& config,
                                                                    const AccountToken& account_token,
                                                                    const std::vector<session::ChannelWav>& channels,
                                                                    Clock& clock) {
  std::shared_ptr<TranscriberSettings> settings = TRY(transcriber_settings(config, account_token));
  ScratchDir temp_dir = TRY_CTX(create_stt_temp_dir(), "criar dir temp");
  auto [stop_tx, stop_rx] = Watch<bool>::open(false);
  std::unique_ptr<LiveTranscription> live(
      new LiveTranscription(std::move(temp_dir), std::move(stop_tx), settings, channels, clock));
  for (const auto& [channel, wav] : channels) {
    // Each task owns copies of its name, path and receiver, but holds the clock by reference, so
    // the clock must outlive the tasks.
    live->tasks_.spawn("live-" + channel, [channel = channel, wav = wav, dir = live->temp_dir_.path() / channel, settings,
                                           rx = stop_rx, &clock](std::stop_token stop) mutable {
      return live_channel_task(std::move(channel), std::move(wav), std::move(dir), settings, std::move(rx), clock,
                               std::move(stop));
    });
  }
  return live;
}

LiveTranscription::~LiveTranscription() {
  // Stops and joins every live task, and with each its chunk requests.
  tasks_ = TaskSet<ChannelResult>();
  stop_.reset();
  // Comes after the tasks are gone, since their chunk folders lie inside this one.
  temp_dir_.remove();
}

void LiveTranscription::signal_stop() {
  if (stop_) stop_->send(true);
}

session::LiveResults LiveTranscription::finish(std::stop_token stop) {
  signal_stop();
  session::LiveResults out;
  while (auto result = tasks_.join_next(stop)) out.channels.push_back(std::move(*result));
  // Read before the retry, so the count given to missing() is the live pass's own.
  const std::size_t total = settings_->ledger.requested();
  for (ChannelResult& retried : retry_failed_chunks(settings_, temp_dir_.path(), channels_, *clock_, stop)) {
    // Retried results are appended, so a channel can appear more than once.
    out.channels.push_back(std::move(retried));
  }
  out.missing = settings_->ledger.missing(total);
  // The retry is given this folder, so it is removed only afterwards.
  temp_dir_.remove();
  return out;
}

}  // namespace orlavine::transcribe
