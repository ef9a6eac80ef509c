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

namespace {

// The chunk's samples read again from `wav` into `encoder`; `after_block` runs
// after each block has gone in.
template <typename AfterBlock>
Status feed_planned_chunk(const std::filesystem::path& wav, const ChunkPlan& plan, Mp3Encoder& encoder,
                          AfterBlock&& after_block) {
  WavReader reader = TRY(WavReader::open(wav));
  for (size_t run = 0; run < plan.index_map.size(); ++run) {
    const uint64_t end = run + 1 < plan.index_map.size() ? plan.index_map[run + 1].offset : plan.length;
    uint64_t at = plan.index_map[run].index;
    for (uint64_t left = end - plan.index_map[run].offset; left > 0;) {
      std::span<const int16_t> block = TRY(reader.read(at, static_cast<size_t>(std::min<uint64_t>(left, WavReader::BLOCK))));
      if (block.empty()) return Err("gravação mais curta que o pedaço");
      TRY(encoder.add(block));
      TRY(after_block());
      at += block.size();
      left -= block.size();
    }
  }
  return Ok();
}

Error cancelled() { return Error("transcrição cancelada", ErrorKind::Cancelled); }

// Encodes the chunk straight into its file, which is left only when whole.
// A stop ends it between blocks: the job outlives a caller that stopped
// waiting for it.
Status stream_planned_chunk(const std::filesystem::path& wav, const ChunkPlan& plan, const std::filesystem::path& file,
                            const std::stop_token& stop) {
  if (stop.stop_requested()) return Err(cancelled());
  Mp3FileWriter out = TRY_CTX(Mp3FileWriter::create(file), "encodar pedaço");
  Mp3Encoder encoder = TRY_CTX(Mp3Encoder::create(CHUNK_BITRATE), "encodar pedaço");
  auto after_block = [&]() -> Status {
    if (stop.stop_requested()) return Err(cancelled());
    return out.write(encoder.take_bytes());
  };
  TRY_CTX(feed_planned_chunk(wav, plan, encoder, after_block), "encodar pedaço");
  const std::string last = TRY_CTX(encoder.finish(), "encodar pedaço");
  TRY_CTX(out.write(last), "encodar pedaço");
  TRY_CTX(out.commit(), "encodar pedaço");
  return Ok();
}

}  // namespace

Result<std::string> encode_planned_chunk(const std::filesystem::path& wav, const ChunkPlan& plan) {
  Mp3Encoder encoder = TRY(Mp3Encoder::create(CHUNK_BITRATE, plan.length));
  TRY(feed_planned_chunk(wav, plan, encoder, [] { return Status(Ok()); }));
  return encoder.finish();
}

Status write_planned_chunk([[maybe_unused]] Semaphore::Permit encoder, const std::filesystem::path& wav,
                           const ChunkPlan& plan, const std::filesystem::path& file, std::stop_token stop) {
  // The folder is made here rather than in the job, which may still start
  // after a stopped transcription has removed its scratch folder.
  TRY_CTX(create_chunk_folder(file), "encodar pedaço");
  auto written = spawn_blocking([wav, plan, file, stop] { return stream_planned_chunk(wav, plan, file, stop); })
                     .join(stop);
  if (!written.ok()) return Err(std::move(written).error());
  return std::move(*written);
}

}  // namespace orlavine::transcribe
