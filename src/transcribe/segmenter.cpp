/*
 * Sorts a channel's samples into 30 ms frames, judges each against a noise floor that follows the
 * signal, and gathers the speech with a little silence around it into chunks. All state lives in
 * the Segmenter, so pushes must come in recording order, with finish last. Each chunk's index map
 * leads from its samples back to the recording.
 */
#include "transcribe/segmenter.h"

#include <cmath>

namespace orlavine::transcribe {
namespace {

// The most a chunk can hold: it is closed once it passes the overrun limit,
// which a speech frame with its whole lead-in can overshoot.
uint64_t chunk_capacity(const Segmenter& seg) {
  // For the live target: 480000 + 480000 + 11 * 480 = 965280 samples.
  return seg.target + OVERRUN_SAMPLES + (LEAD_IN_FRAMES + 1) * FRAME_LEN;
}

void append_run(Segmenter& seg, std::span<const int16_t> run, uint64_t index) {
  // A new entry is needed at a chunk's start, even when speech runs on from the last chunk, and
  // wherever silence was skipped.
  if (seg.chunk_length == 0 || index != seg.next_index) seg.chunk_map.push_back({seg.chunk_length, index});
  seg.chunk_length += run.size();
  if (seg.keep_samples) {
    // Reserved whole up front: growing by doubling would copy a ten-minute
    // chunk over and over and briefly hold it twice. Only the pages written
    // take memory.
    if (seg.chunk.capacity() == 0) seg.chunk.reserve(static_cast<size_t>(chunk_capacity(seg)));
    seg.chunk.insert(seg.chunk.end(), run.begin(), run.end());
  }
  seg.next_index = index + run.size();
}

std::optional<SpeechChunk> close_chunk(Segmenter& seg) {
  SpeechChunk taken{std::exchange(seg.chunk, {}), std::exchange(seg.chunk_map, {}), std::exchange(seg.chunk_length, 0)};
  double speech_seconds = static_cast<double>(seg.speech_frames) * static_cast<double>(FRAME_LEN) / 16000.0;
  seg.speech_frames = 0;
  // Only frames judged as speech count, not lead-in or hangover: 20 frames make 0.6 s and pass, 19
  // are dropped. The state is reset either way.
  if (speech_seconds >= MIN_SPEECH_SECONDS) return taken;
  return std::nullopt;
}

void close_into(Segmenter& seg, std::vector<SpeechChunk>& out) {
  if (auto chunk = close_chunk(seg)) out.push_back(std::move(*chunk));
}

float frame_level(std::span<const int16_t> frame) {
  double sum = 0.0;
  for (int16_t s : frame) sum += static_cast<double>(s) * static_cast<double>(s);
  return static_cast<float>(std::sqrt(sum / static_cast<double>(frame.size())));
}

void take_frame(Segmenter& seg, std::vector<SpeechChunk>& out) {
  std::vector<int16_t> frame = std::exchange(seg.frame, {});
  seg.frame.reserve(FRAME_LEN);
  const uint64_t r = seg.consumed;
  seg.consumed += FRAME_LEN;

  const float e = frame_level(frame);
  const float f = seg.noise_floor;
  // Falls quickly, rises slowly. From 250, a frame at level 100 gives 10 + 225 = 235, so the next
  // threshold is 705 instead of 750.
  seg.noise_floor = e < f ? e * 0.1f + f * 0.9f : f * 1.001f;
  const float t = std::max(SPEECH_FACTOR * f, MIN_THRESHOLD);
  const bool speech = e > t;  // false for NaN too
  const uint64_t overrun_limit = seg.target + OVERRUN_SAMPLES;

  if (speech) {
    if (!seg.in_speech) {
      seg.in_speech = true;
      // Up to 10 quiet frames (0.3 s) from before the speech go in first, so that a soft onset is
      // not cut off.
      while (!seg.lead_in.empty()) {
        auto [index, samples] = std::move(seg.lead_in.front());
        seg.lead_in.pop_front();
        append_run(seg, samples, index);
      }
    }
    append_run(seg, frame, r);
    seg.silent_frames = 0;
    seg.speech_frames += 1;
    // Speech without a pause is cut here, at 60 s for the live target.
    if (seg.chunk_length >= overrun_limit) close_into(seg, out);
    return;
  }
  if (!seg.in_speech) {
    seg.lead_in.emplace_back(r, std::move(frame));
    if (seg.lead_in.size() > LEAD_IN_FRAMES) seg.lead_in.pop_front();
    return;
  }
  append_run(seg, frame, r);
  seg.silent_frames += 1;
  if (seg.silent_frames <= HANGOVER_FRAMES) {
    if (seg.chunk_length >= overrun_limit) close_into(seg, out);
  } else {
    // The 17th silent frame in a row ends the speech, and a chunk that has reached its target
    // closes in this pause rather than inside a word.
    seg.in_speech = false;
    if (seg.chunk_length >= seg.target) close_into(seg, out);
  }
}

}  // namespace

Segmenter segmenter_new(uint64_t target) {
  Segmenter seg;
  seg.target = target;
  seg.frame.reserve(FRAME_LEN);
  return seg;
}

std::vector<SpeechChunk> segmenter_push(Segmenter& seg, std::span<const int16_t> samples) {
  std::vector<SpeechChunk> out;
  while (!samples.empty()) {
    size_t take = std::min(FRAME_LEN - seg.frame.size(), samples.size());
    seg.frame.insert(seg.frame.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
    samples = samples.subspan(take);
    if (seg.frame.size() == FRAME_LEN) take_frame(seg, out);
  }
  return out;
}

std::optional<SpeechChunk> segmenter_finish(Segmenter&& seg) {
  // The incomplete last frame is kept only within speech; its level is not measured and it adds
  // nothing to the speech count.
  if (!seg.frame.empty() && seg.in_speech) {
    std::vector<int16_t> partial = std::exchange(seg.frame, {});
    append_run(seg, partial, seg.consumed);
  }
  seg.lead_in.clear();
  return close_chunk(seg);
}

}  // namespace orlavine::transcribe
