/*
 * Pins down the exact 16-bit samples that mixing to mono and soft limiting give for float, signed
 * and unsigned input.
 */
#include "audio/mic_mix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orlavine::audio {
namespace {

// Apart from NaN, which gives 0, the expected values match 32767 * 0.99 * tanh(4 * mean) with the
// fraction cut off: {1.0, 0.0} averages 0.5 and gives 31272. A last frame cut short is averaged
// over the samples it has, so 0.25 alone still gives 24705.
TEST(MicMix, LimitsFloatFramesToExactSamples) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> in;
    uint16_t channels;
    std::vector<int16_t> out;
  } cases[] = {
      {{1.0f, 1.0f}, 1, {32417, 32417}},
      {{-1.0f}, 1, {-32417}},
      {{0.25f}, 1, {24705}},
      {{0.0f}, 1, {0}},
      {{0.5f, -0.5f}, 2, {0}},
      {{1.0f, 0.0f}, 2, {31272}},
      {{100.0f}, 1, {32439}},
      {{-100.0f}, 1, {-32439}},
      {{nan}, 1, {0}},
      {{nan, 1.0f}, 2, {0}},
      // Five samples of two channels: the last frame is the fifth sample alone.
      {{0.0f, 0.0f, 0.5f, -0.5f, 0.25f}, 2, {0, 0, 24705}},
      // A device that reports no channels is taken as mono.
      {{0.25f, 1.0f}, 0, {24705, 32417}},
      {{}, 2, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(downmix_limit(std::span<const float>(c.in), c.channels), c.out)
        << "first input " << (c.in.empty() ? 0.0f : c.in[0]) << ", channels " << c.channels;
  }
}

TEST(MicMix, IntegerFormatsUse32767AsFullScale) {
  std::vector<int16_t> s16 = {32767, -32768, 0};
  EXPECT_EQ(downmix_limit(std::span<const int16_t>(s16), 1), (std::vector<int16_t>{32417, -32417, 0}));
  // Unsigned samples are centred on 32768, so 0 lies as far below silence as -32768 does in the
  // signed format.
  std::vector<uint16_t> u16 = {32768, 0, 65535};
  EXPECT_EQ(downmix_limit(std::span<const uint16_t>(u16), 1), (std::vector<int16_t>{0, -32417, 32417}));
}

TEST(MicMix, NoInputExceeds32439) {
  for (float x = -50.0f; x <= 50.0f; x += 0.01f) {
    int16_t v = soft_limit(x);
    ASSERT_LE(std::abs(int{v}), 32439) << x;
  }
  // The loop stops near 50, so infinity is checked apart.
  EXPECT_EQ(soft_limit(std::numeric_limits<float>::infinity()), 32439);
}

}  // namespace
}  // namespace orlavine::audio
