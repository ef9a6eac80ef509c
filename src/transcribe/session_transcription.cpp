#include "transcribe/session_transcription.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

#include "core/blocking_pool.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/queue.h"
#include "transcribe/assembly.h"
#include "transcribe/batch_chunks.h"
#include "transcribe/scratch_dir.h"
#include "transcribe/whisper.h"

namespace orlavine::transcribe {

using session::ChannelResult;
using session::Segment;

namespace {

Error cancelled() { return Error("transcrição cancelada", ErrorKind::Cancelled); }

// Whether the recording is worth transcribing; a file that can't be examined
// counts as missing.
bool has_audio(const std::filesystem::path& wav) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(wav, ec);
  return !ec && size >= MIN_CHANNEL_BYTES;
}

}  // namespace

std::string speaker_label(std::string_view channel) { return channel == "voce" ? "Você" : "Outros"; }

namespace {

std::filesystem::path next_chunk_file(ChannelChunks& chunks) {
  const std::string name = fmt::format("part_{:04}.mp3", chunks.next_part);
  ++chunks.next_part;
  chunks.settings->ledger.add_request();
  return chunks.chunk_dir / name;
}

// A failed request's piece goes to the ledger, to be asked again; a stopped
// one does not.
void note_failure(TranscriberSettings& settings, const ChannelResult& result, FailedChunk where,
                  const std::stop_token& stop) {
  if (result.ok() || stop.stop_requested()) return;
  where.error = result.error();
  settings.ledger.add_failure(std::move(where));
}

}  // namespace

void spawn_chunk_transcription(ChannelChunks& chunks, SpeechChunk chunk) {
  chunks.tasks.spawn("stt-" + chunks.channel,
                     [chunk = std::move(chunk), file = next_chunk_file(chunks), channel = chunks.channel,
                      settings = chunks.settings, clock = chunks.clock](std::stop_token stop) mutable {
                       // Where the audio lies, to ask it again should this fail.
                       FailedChunk where{channel, chunk.index_map, chunk.samples.size(), Error()};
                       auto result = transcribe_chunk(std::move(chunk), file, channel, settings,
                                                      speaker_label(channel), *clock, stop);
                       note_failure(*settings, result, std::move(where), stop);
                       return result;
                     });
}

void spawn_planned_chunk_transcription(ChannelChunks& chunks, std::filesystem::path wav, ChunkPlan plan,
                                       Semaphore::Permit encoder) {
  chunks.tasks.spawn("stt-" + chunks.channel,
                     [plan = std::move(plan), wav = std::move(wav), encoder = std::move(encoder),
                      file = next_chunk_file(chunks), channel = chunks.channel, settings = chunks.settings,
                      clock = chunks.clock](std::stop_token stop) mutable -> ChannelResult {
                       ChannelResult result = [&]() -> ChannelResult {
                         TRY(write_planned_chunk(std::move(encoder), wav, plan, file, stop));
                         return transcribe_encoded_chunk(file, plan.index_map, settings, speaker_label(channel),
                                                         channel, *clock, stop);
                       }();
                       note_failure(*settings, result, FailedChunk{channel, plan.index_map, plan.length, Error()},
                                    stop);
                       return result;
                     });
}

namespace {

// A piece the service may take on a second try: it could not be reached or
// answered 5xx. A refusal of the request itself (400, 401, ...) or a local
// failure would only repeat. Nor is a piece refused for rate reasons asked
// again: it has already waited out the service's limit at each of its tries,
// or was told to wait longer than a transcription waits, and asking again now
// would only cost the same once more. It stays missing, for a later
// re-transcription.
bool worth_retrying(const Error& error) {
  if (error.has(ErrorKind::RateLimited)) return false;
  return error.has(ErrorKind::Unreachable) || error.has(ErrorKind::ServerError);
}

}  // namespace

std::vector<ChannelResult> retry_failed_chunks(const std::shared_ptr<TranscriberSettings>& settings,
                                               const std::filesystem::path& scratch,
                                               const std::vector<session::ChannelWav>& channels, Clock& clock,
                                               std::stop_token stop) {
  if (stop.stop_requested()) return {};
  std::vector<FailedChunk> pieces = settings->ledger.take_failures();
  std::map<std::string, std::size_t> asked;
  for (const FailedChunk& failed : pieces) {
    if (worth_retrying(failed.error)) ++asked[failed.channel];
  }
  for (const auto& entry : asked) {
    logf("transcribe", "canal '{}': pedindo de novo {} trecho(s) que falharam", entry.first, entry.second);
  }
  // One piece at a time: a service that can't be reached fails every piece
  // the same way, so the first such failure ends the round and the rest stay
  // missing, told in the meeting.
  std::vector<ChannelResult> results;
  bool unreachable = false;
  for (FailedChunk& failed : pieces) {
    auto wav = std::find_if(channels.begin(), channels.end(), [&](const auto& c) { return c.first == failed.channel; });
    std::optional<Semaphore::Permit> encoder;
    if (!unreachable && worth_retrying(failed.error) && wav != channels.end()) encoder = settings->encoders.acquire(stop);
    if (!encoder) {
      settings->ledger.add_failure(std::move(failed));
      continue;
    }
    // Only the piece's own stretch of the recording is read again.
    ChannelChunks chunks(failed.channel, scratch / failed.channel, settings, clock);
    spawn_planned_chunk_transcription(chunks, wav->second, ChunkPlan{failed.index_map, failed.samples},
                                      std::move(*encoder));
    ChannelResult result = collect_chunk_results(std::move(chunks), stop);
    if (!result.ok() && result.error().has(ErrorKind::Unreachable)) {
      unreachable = true;
      logf("transcribe", "serviço inalcançável: os trechos restantes não são pedidos de novo");
    }
    results.push_back(std::move(result));
  }
  return results;
}

std::optional<Error> incomplete_transcript_error(const session::MissingChunks& missing) {
  if (missing.failed == 0) return std::nullopt;
  const std::string text = UI_ENGLISH.load()
                               ? fmt::format("Incomplete transcript: {} of {} pieces failed", missing.failed,
                                             missing.total)
                               : fmt::format("Transcrição incompleta: {} de {} trechos falharam", missing.failed,
                                             missing.total);
  if (!missing.last_error) return Error(text);
  return missing.last_error->context(text);
}

ChannelResult collect_chunk_results(ChannelChunks chunks, std::stop_token stop) {
  std::vector<Segment> segments;
  std::optional<Error> last_error;
  while (!chunks.tasks.empty()) {
    std::optional<ChannelResult> result = chunks.tasks.join_next(stop);
    if (!result) return Err(cancelled());
    if (result->ok()) {
      auto& got = result->value();
      std::move(got.begin(), got.end(), std::back_inserter(segments));
    } else {
      logf("transcribe", "canal '{}': {}", chunks.channel, result->error().full_text());
      last_error = std::move(*result).error();
    }
  }
  if (segments.empty() && last_error) {
    return Err(std::move(*last_error).context(fmt::format("canal '{}'", chunks.channel)));
  }
  return segments;
}

ChannelResult transcribe_channel(std::shared_ptr<TranscriberSettings> settings, std::filesystem::path chunk_dir,
                                 std::string channel, std::filesystem::path wav, Clock& clock, std::stop_token stop) {
  const std::string context = fmt::format("preparar áudio do canal '{}'", channel);
  ChannelChunks chunks(std::move(channel), std::move(chunk_dir), std::move(settings), clock);
  // Chunks are requested as the recording is read, while the rest of it is
  // still being segmented on the blocking pool.
  auto [tx, rx] = Queue<ChunkPlan>::open();
  auto prepared = spawn_blocking([wav, tx = std::move(tx)]() mutable {
    Sender<ChunkPlan> plans = std::move(tx);  // dropped on return, which ends the receiving loop
    return plan_channel_chunks(wav, [&](ChunkPlan plan) { return plans.send(std::move(plan)); });
  });
  while (std::optional<ChunkPlan> plan = rx.recv(stop)) {
    // A chunk's task starts when an encoder is free for it: its request
    // follows its encoding, and the chunks not yet encoded wait here as plans
    // rather than as tasks.
    std::optional<Semaphore::Permit> encoder = chunks.settings->encoders.acquire(stop);
    if (!encoder) break;
    spawn_planned_chunk_transcription(chunks, wav, std::move(*plan), std::move(*encoder));
  }
  auto done = prepared.join(stop);
  if (!done.ok()) return Err(std::move(done).error().context(context));
  if (!done->ok()) return Err(std::move(*done).error().context(context));
  return collect_chunk_results(std::move(chunks), std::move(stop));
}

Result<Transcription> transcribe_session(const config::Config& config, const AccountToken& account_token,
                                         const std::vector<session::ChannelWav>& channels, Clock& clock,
                                         std::stop_token stop, AllRefused all_refused) {
  std::shared_ptr<TranscriberSettings> settings = TRY(transcriber_settings(config, account_token));
  // Declared before the tasks, so it is removed only after every task has
  // ended, on every way out.
  ScratchDir scratch = TRY_CTX(create_stt_temp_dir(), "criar dir temp");

  TaskSet<ChannelResult> tasks;
  for (const auto& [channel, wav] : channels) {
    if (!has_audio(wav)) {
      logf("transcribe", "canal '{}' vazio, ignorado", channel);
      continue;
    }
    tasks.spawn("transcribe-" + channel, [settings, dir = scratch.path() / channel, channel = channel, wav = wav,
                                          &clock](std::stop_token task_stop) mutable {
      return transcribe_channel(settings, std::move(dir), std::move(channel), std::move(wav), clock,
                                std::move(task_stop));
    });
  }

  std::vector<ChannelResult> results;
  while (!tasks.empty()) {
    std::optional<ChannelResult> result = tasks.join_next(stop);
    if (!result) return Err(cancelled());
    results.push_back(std::move(*result));
  }
  const std::size_t total = settings->ledger.requested();
  for (ChannelResult& retried : retry_failed_chunks(settings, scratch.path(), channels, clock, stop)) {
    results.push_back(std::move(retried));
  }
  if (stop.stop_requested()) return Err(cancelled());
  scratch.remove();
  // Every channel that failed did so for pieces the service refused for now,
  // not for its audio or anything else that asking again would not mend.
  const bool refused_only =
      settings->ledger.refused_only() && std::all_of(results.begin(), results.end(), [](const ChannelResult& r) {
        return r.ok() || r.error().has(ErrorKind::RateLimited);
      });
  auto merged = merge_channel_results(std::move(results));
  if (!merged && !(all_refused == AllRefused::EndMissing && refused_only)) return Err(std::move(merged).error());
  std::vector<Segment> segments = merged ? std::move(*merged) : std::vector<Segment>{};
  return Transcription{std::move(segments), settings->ledger.missing(total)};
}

}  // namespace orlavine::transcribe
