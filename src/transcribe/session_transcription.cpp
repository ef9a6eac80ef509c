#include "transcribe/session_transcription.h"

#include <fmt/format.h>

#include <optional>
#include <system_error>
#include <utility>

#include "core/blocking_pool.h"
#include "core/log.h"
#include "transcribe/assembly.h"
#include "transcribe/scratch_dir.h"
#include "transcribe/wav_decoder.h"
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

void spawn_chunk_transcription(ChannelChunks& chunks, SpeechChunk chunk) {
  const std::string name = fmt::format("part_{:04}.mp3", chunks.next_part);
  ++chunks.next_part;
  chunks.tasks.spawn("stt-" + chunks.channel,
                     [chunk = std::move(chunk), file = chunks.chunk_dir / name, channel = chunks.channel,
                      settings = chunks.settings, clock = chunks.clock](std::stop_token stop) mutable {
                       return transcribe_chunk(std::move(chunk), file, channel, settings, speaker_label(channel),
                                               *clock, std::move(stop));
                     });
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

Result<std::vector<SpeechChunk>> prepare_channel_audio(const std::filesystem::path& wav) {
  std::vector<int16_t> samples = TRY_CTX(decode_wav(wav), "decodificar WAV");
  Segmenter segmenter = segmenter_new(BATCH_TARGET_SAMPLES);
  std::vector<SpeechChunk> chunks = segmenter_push(segmenter, samples);
  if (auto last = segmenter_finish(std::move(segmenter))) chunks.push_back(std::move(*last));
  return chunks;
}

ChannelResult transcribe_channel(std::shared_ptr<TranscriberSettings> settings, std::filesystem::path chunk_dir,
                                 std::string channel, std::filesystem::path wav, Clock& clock, std::stop_token stop) {
  const std::string context = fmt::format("preparar áudio do canal '{}'", channel);
  auto prepared = spawn_blocking([wav] { return prepare_channel_audio(wav); }).join(stop);
  if (!prepared.ok()) return Err(std::move(prepared).error().context(context));
  if (!prepared->ok()) return Err(std::move(*prepared).error().context(context));

  ChannelChunks chunks(std::move(channel), std::move(chunk_dir), std::move(settings), clock);
  for (SpeechChunk& chunk : prepared->value()) spawn_chunk_transcription(chunks, std::move(chunk));
  return collect_chunk_results(std::move(chunks), std::move(stop));
}

Result<std::vector<Segment>> transcribe_session(const config::Config& config, const AccountToken& account_token,
                                                const std::vector<session::ChannelWav>& channels, Clock& clock,
                                                std::stop_token stop) {
  std::shared_ptr<TranscriberSettings> settings = TRY(transcriber_settings(config, account_token));
  // Declared before the tasks, so it is removed only after every task has
  // ended, on every way out.
  ScratchDir scratch(TRY_CTX(create_stt_temp_dir(), "criar dir temp"));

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
  scratch.remove();
  return merge_channel_results(std::move(results));
}

}  // namespace orlavine::transcribe
