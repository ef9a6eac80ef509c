// The microphone's down-mix to mono and its soft limiter.
//
// The arithmetic is fixed to the bit: 32-bit floats, the steps in this order,
// tanhf, no fused multiply-add (the build passes -ffp-contract=off).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orlavine::audio {

// One mono mean in, one 16-bit sample out: tanh(4x) * 0.99 * 32767, truncated;
// NaN gives 0.
int16_t soft_limit(float mean);

// Interleaved buffers of `channels` channels (0 counts as 1) to limited mono
// samples, one per frame; a short last frame is averaged over its own samples.
std::vector<int16_t> downmix_limit(std::span<const float> samples, uint16_t channels);
std::vector<int16_t> downmix_limit(std::span<const int16_t> samples, uint16_t channels);
std::vector<int16_t> downmix_limit(std::span<const uint16_t> samples, uint16_t channels);

}  // namespace orlavine::audio
