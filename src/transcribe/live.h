// Live transcription: while a meeting is recorded, one task per channel reads
// what the capture appended to the channel's WAV every 2 s, cuts it into
// chunks of about 30 s of speech and requests each chunk as soon as it closes,
// so most of the transcript is ready when the recording stops.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/clock.h"
#include "core/task_set.h"
#include "core/watch.h"
#include "session/session_manager.h"
#include "transcribe/transcriber.h"

namespace orlavine::transcribe {

inline constexpr std::chrono::seconds LIVE_TICK{2};

// Made by the recording start, signalled by the recording stop, finished or
// discarded by the worker.
class LiveTranscription final : public session::LiveTranscriptionHandle {
 public:
  // One task per channel, in list order, sharing one set of settings (and so
  // one limit of four requests). Fails when the settings or the scratch
  // folder cannot be made; the recording then goes on without it.
  static Result<std::unique_ptr<LiveTranscription>> start(const config::Config& config,
                                                          const AccountToken& account_token,
                                                          const std::vector<session::ChannelWav>& channels,
                                                          Clock& clock);

  // Discarding: the tasks and their requests are stopped and joined first,
  // and only then is the scratch folder deleted, so no late chunk file can
  // re-create it.
  ~LiveTranscription() override;

  void signal_stop() override;
  session::LiveResults finish(std::stop_token stop = {}) override;

  const std::filesystem::path& temp_dir() const { return temp_dir_.path(); }

 private:
  LiveTranscription(ScratchDir temp_dir, WatchSender<bool> stop,
                    std::shared_ptr<TranscriberSettings> settings, std::vector<session::ChannelWav> channels,
                    Clock& clock)
      : temp_dir_(std::move(temp_dir)),
        stop_(std::move(stop)),
        settings_(std::move(settings)),
        channels_(std::move(channels)),
        clock_(&clock) {}
  ScratchDir temp_dir_;
  std::optional<WatchSender<bool>> stop_;
  std::shared_ptr<TranscriberSettings> settings_;
  std::vector<session::ChannelWav> channels_;  // where a failed piece is asked again from
  Clock* clock_;
  TaskSet<session::ChannelResult> tasks_;
};

// One channel's live task: reads the growing WAV at once and then 2 s after
// the end of each cycle (sooner when the stop signal changes), and after the
// stop signal reads it one last time, flushes and collects its requests.
session::ChannelResult live_channel_task(std::string channel, std::filesystem::path wav,
                                         std::filesystem::path chunk_dir,
                                         std::shared_ptr<TranscriberSettings> settings, WatchReceiver<bool> stop_rx,
                                         Clock& clock, std::stop_token stop);

}  // namespace orlavine::transcribe
