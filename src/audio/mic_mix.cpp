/*
 * Turns interleaved device buffers of three sample formats into limited 16-bit mono. Each overload
 * of downmix_limit goes to one template, which scales samples to floats around zero, averages a
 * frame and passes the mean to soft_limit. No state is kept between calls, so a frame split over
 * two buffers is not joined.
 */
#include "audio/mic_mix.h"

#include <cmath>

namespace orlavine::audio {
namespace {

inline float to_float(float s) { return s; }
inline float to_float(int16_t s) { return static_cast<float>(s) / 32767.0f; }
// Unsigned samples are centred on 32768: that value gives 0, 65535 gives 1, and 0 gives slightly
// less than -1.
inline float to_float(uint16_t u) {
  return static_cast<float>(static_cast<int32_t>(u) - 32768) / 32767.0f;
}

template <typename T>
std::vector<int16_t> mix(std::span<const T> samples, uint16_t channels) {
  const size_t c = channels == 0 ? 1 : channels;
  std::vector<int16_t> out;
  // Rounded up to count a short last frame: 5 samples of 2 channels give (5 + 1) / 2 = 3 frames,
  // the last averaged over one sample.
  out.reserve((samples.size() + c - 1) / c);
  for (size_t at = 0; at < samples.size(); at += c) {
    const size_t n = std::min(c, samples.size() - at);
    float sum = 0.0f;
    for (size_t i = 0; i < n; ++i) sum += to_float(samples[at + i]);
    out.push_back(soft_limit(sum / static_cast<float>(n)));
  }
  return out;
}

}  // namespace

// A mean of 0.25 becomes tanh(1) = 0.7616, then 0.7540, then 24705.6, stored as 24705.
int16_t soft_limit(float mean) {
  float v = mean * 4.0f;
  v = tanhf(v);
  v = v * 0.99f;
  v = v * 32767.0f;
  // Tested before the cast, since converting NaN to an integer is undefined; the comparisons below
  // would let it through.
  if (std::isnan(v)) return 0;
  if (v < -32768.0f) v = -32768.0f;
  if (v > 32767.0f) v = 32767.0f;
  return static_cast<int16_t>(v);
}

std::vector<int16_t> downmix_limit(std::span<const float> samples, uint16_t channels) {
  return mix(samples, channels);
}
std::vector<int16_t> downmix_limit(std::span<const int16_t> samples, uint16_t channels) {
  return mix(samples, channels);
}
std::vector<int16_t> downmix_limit(std::span<const uint16_t> samples, uint16_t channels) {
  return mix(samples, channels);
}

}  // namespace orlavine::audio
