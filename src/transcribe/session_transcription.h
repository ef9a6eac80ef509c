// Batch transcription of a meeting: every channel recording is decoded, cut
// into speech chunks of up to about ten minutes and sent chunk by chunk to the
// speech-to-text service, at most four requests at a time for the whole
// meeting. The chunk requests of one channel (`ChannelChunks`) also serve the
// live transcription.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/clock.h"
#include "core/semaphore.h"
#include "core/task_set.h"
#include "session/session_manager.h"
#include "transcribe/batch_chunks.h"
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
// Its file is "part_{:04}.mp3" in the channel's folder. The request, and its
// failure unless the task was told to stop, go into the settings' ledger.
void spawn_chunk_transcription(ChannelChunks& chunks, SpeechChunk chunk);

// Waits for every chunk request. Failed requests are printed
// ("[transcribe] canal '{}': {:#}"); the channel fails, with the context
// "canal '{}'" around the last error, only when no request gave a segment.
// A stop ends it with a cancellation and cancels the rest.
session::ChannelResult collect_chunk_results(ChannelChunks chunks, std::stop_token stop = {});

// Asks once more, one at a time, the pieces whose requests failed for a
// reason a second try may mend (the service unreachable, a 5xx reply; not a
// rate limit), each read again from its stretch of its channel's WAV file (its
// scratch files under `scratch`/channel): one result per piece asked. The
// first piece that finds the service unreachable ends the round. What is not
// asked, or fails again, stays in the ledger.
std::vector<session::ChannelResult> retry_failed_chunks(const std::shared_ptr<TranscriberSettings>& settings,
                                                        const std::filesystem::path& scratch,
                                                        const std::vector<session::ChannelWav>& channels,
                                                        Clock& clock, std::stop_token stop = {});

// A meeting's transcript as its requests made it, and what they left out.
struct Transcription {
  std::vector<session::Segment> segments;
  session::MissingChunks missing;
};

// None when nothing is missing; otherwise "Transcrição incompleta: {} de {}
// trechos falharam" / "Incomplete transcript: {} of {} pieces failed" (by
// UI_ENGLISH) around the last failure.
std::optional<Error> incomplete_transcript_error(const session::MissingChunks& missing);

// Starts the request of one batch chunk, encoded from `wav` first while it
// holds `encoder`, one of the settings' encoder permits.
void spawn_planned_chunk_transcription(ChannelChunks& chunks, std::filesystem::path wav, ChunkPlan plan,
                                       Semaphore::Permit encoder);

// One channel of a batch transcription: its audio segmented on the blocking
// pool, every chunk requested as soon as it is cut. The segments are not
// sorted.
session::ChannelResult transcribe_channel(std::shared_ptr<TranscriberSettings> settings,
                                          std::filesystem::path chunk_dir, std::string channel,
                                          std::filesystem::path wav, Clock& clock, std::stop_token stop = {});

// What a transcription that made nothing does when each of its failures was
// the service refusing pieces for rate reasons.
enum class AllRefused {
  Fail,        // fails with the last channel's error
  EndMissing,  // ends with no segment and every piece missing
};

// The meeting's channels transcribed together: channels whose file is missing
// or under 1024 bytes are skipped, the pieces that failed are asked once more,
// the scratch folder is always removed, and the results are merged, sorted and
// corrected. No channel to transcribe gives an empty list. Fails only when
// nothing was transcribed and something failed (unless `all_refused` says
// otherwise); pieces still missing are told in the outcome.
Result<Transcription> transcribe_session(const config::Config& config, const AccountToken& account_token,
                                         const std::vector<session::ChannelWav>& channels, Clock& clock,
                                         std::stop_token stop = {}, AllRefused all_refused = AllRefused::Fail);

}  // namespace orlavine::transcribe
