// Batch transcription of a meeting: every channel recording is decoded, cut
// into speech chunks of up to about ten minutes and sent chunk by chunk to the
// speech-to-text service, at most four requests at a time for the whole
// meeting. The chunk requests of one channel (`ChannelChunks`) also serve the
// live transcription.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/clock.h"
#include "core/task_set.h"
#include "session/session_manager.h"
#include "transcribe/segmenter.h"
#include "transcribe/transcriber.h"

namespace orlavine::transcribe {

// A recording smaller than this holds no audio worth a request.
inline constexpr std::uintmax_t MIN_CHANNEL_BYTES = 1024;

// The chunk requests of one channel; owned by the channel's task. Dropping it
// cancels the requests still running.
struct ChannelChunks {
  std::string channel;
  std::filesystem::path chunk_dir;  // created when its first chunk file is written
  std::shared_ptr<TranscriberSettings> settings;
  Clock* clock;
  TaskSet<session::ChannelResult> tasks;
  std::uint64_t next_part = 0;

  ChannelChunks(std::string channel_name, std::filesystem::path dir, std::shared_ptr<TranscriberSettings> shared,
                Clock& time)
      : channel(std::move(channel_name)), chunk_dir(std::move(dir)), settings(std::move(shared)), clock(&time) {}
};

// "Você" for the microphone channel, "Outros" for any other.
std::string speaker_label(std::string_view channel);

// Starts the request of one chunk as a task of `chunks` and returns at once.
// Its file is "part_{:04}.mp3" in the channel's folder.
void spawn_chunk_transcription(ChannelChunks& chunks, SpeechChunk chunk);

// Waits for every chunk request. Failed requests are printed
// ("[transcribe] canal '{}': {:#}"); the channel fails, with the context
// "canal '{}'" around the last error, only when no request gave a segment.
// A stop ends it with a cancellation and cancels the rest.
session::ChannelResult collect_chunk_results(ChannelChunks chunks, std::stop_token stop = {});

// Decodes a WAV and cuts it into chunks for the batch path (in recording order).
Result<std::vector<SpeechChunk>> prepare_channel_audio(const std::filesystem::path& wav);

// One channel of a batch transcription: its audio prepared on the blocking
// pool, then every chunk requested. The segments are not sorted.
session::ChannelResult transcribe_channel(std::shared_ptr<TranscriberSettings> settings,
                                          std::filesystem::path chunk_dir, std::string channel,
                                          std::filesystem::path wav, Clock& clock, std::stop_token stop = {});

// The meeting's channels transcribed together: channels whose file is missing
// or under 1024 bytes are skipped, the scratch folder is always removed, and
// the results are merged, sorted and corrected. No channel to transcribe gives
// an empty list.
Result<std::vector<session::Segment>> transcribe_session(const config::Config& config,
                                                         const AccountToken& account_token,
                                                         const std::vector<session::ChannelWav>& channels,
                                                         Clock& clock, std::stop_token stop = {});

}  // namespace orlavine::transcribe
