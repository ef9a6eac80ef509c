#include "transcribe/batch_chunks.h"

#include "core/blocking_pool.h"
#include "transcribe/mp3.h"
#include "transcribe/wav_reader.h"

namespace orlavine::transcribe {
namespace {

ChunkPlan plan_of(SpeechChunk&& chunk) {
  return ChunkPlan{std::move(chunk.index_map), chunk.length};
}

}  // namespace

Status plan_channel_chunks(const std::filesystem::path& wav, const std::function<bool(ChunkPlan)>& take) {
  WavReader reader = TRY_CTX(WavReader::open(wav), "decodificar WAV");
  Segmenter segmenter = segmenter_new(BATCH_TARGET_SAMPLES);
  segmenter.keep_samples = false;
  for (uint64_t at = 0; at < reader.size();) {
    std::span<const int16_t> block = TRY_CTX(reader.read(at), "decodificar WAV");
    at += block.size();
    for (SpeechChunk& chunk : segmenter_push(segmenter, block)) {
      if (!take(plan_of(std::move(chunk)))) return Ok();
    }
  }
  if (auto last = segmenter_finish(std::move(segmenter))) take(plan_of(std::move(*last)));
  return Ok();
}

Result<std::string> encode_planned_chunk(const std::filesystem::path& wav, const ChunkPlan& plan) {
  WavReader reader = TRY(WavReader::open(wav));
  Mp3Encoder encoder = TRY(Mp3Encoder::create(CHUNK_BITRATE, plan.length));
  for (size_t run = 0; run < plan.index_map.size(); ++run) {
    const uint64_t end = run + 1 < plan.index_map.size() ? plan.index_map[run + 1].offset : plan.length;
    uint64_t at = plan.index_map[run].index;
    for (uint64_t left = end - plan.index_map[run].offset; left > 0;) {
      std::span<const int16_t> block = TRY(reader.read(at, static_cast<size_t>(std::min<uint64_t>(left, WavReader::BLOCK))));
      if (block.empty()) return Err("gravação mais curta que o pedaço");
      TRY(encoder.add(block));
      at += block.size();
      left -= block.size();
    }
  }
  return encoder.finish();
}

Status write_planned_chunk(TranscriberSettings& settings, const std::filesystem::path& wav, const ChunkPlan& plan,
                           const std::filesystem::path& file, std::stop_token stop) {
  auto permit = settings.encoders.acquire(stop);
  if (!permit) return Err(Error("transcrição cancelada", ErrorKind::Cancelled));
  auto encoded = spawn_blocking([wav, plan] { return encode_planned_chunk(wav, plan); }).join(stop);
  if (!encoded.ok()) return Err(std::move(encoded).error());
  const std::string bytes = TRY_CTX(std::move(*encoded), "encodar pedaço");
  return write_chunk_mp3(bytes, file);
}

}  // namespace orlavine::transcribe
