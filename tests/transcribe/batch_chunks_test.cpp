#include "transcribe/batch_chunks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "support/temp_home.h"
#include "transcribe/mp3.h"
#include "transcribe/wav_decoder.h"
#include "transcribe/wav_reader.h"
#include "transcribe/wav_fixtures.h"

namespace orlavine::transcribe {
namespace {

using orlavine::testing::put32;
using orlavine::testing::read_file;
using orlavine::testing::TempDir;
using orlavine::testing::wav16;
using orlavine::testing::wav_bytes;
using orlavine::testing::write_file;

std::vector<int16_t> noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<int16_t> out(n);
  for (auto& s : out) s = static_cast<int16_t>(rng() % 65536 - 32768);
  return out;
}

std::string floats(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    const float v = static_cast<float>(rng() % 3000) / 1000.0f - 1.5f;  // past full scale too
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    put32(out, bits);
  }
  return out;
}

std::string int24(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out;
  for (size_t i = 0; i < n * 3; ++i) out.push_back(static_cast<char>(rng() & 0xFF));
  return out;
}

// Audio at `rate` of loud tone bursts between stretches of silence, so the
// segmenter cuts the silences out and a chunk is made of several runs.
std::vector<int16_t> bursts(uint32_t rate, std::initializer_list<double> seconds) {
  std::vector<int16_t> out;
  bool loud = true;
  for (double s : seconds) {
    const size_t n = static_cast<size_t>(s * rate);
    for (size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(out.size()) / rate;
      out.push_back(loud ? static_cast<int16_t>(9000 * std::sin(2 * M_PI * 300.0 * t)) : 0);
    }
    loud = !loud;
  }
  return out;
}

class BatchChunksTest : public ::testing::Test {
 protected:
  std::filesystem::path file(const std::string& bytes, const std::string& name = "in.wav") {
    const auto p = dir_.path() / name;
    write_file(p, bytes);
    return p;
  }
  TempDir dir_;
};

// Reading a stretch from anywhere, in blocks of any size, gives the samples a
// whole decode gives there: the resampler's neighbours are found across block
// edges and the last input sample stands in for its own neighbour.
TEST_F(BatchChunksTest, ReadingFromAnyPlaceGivesTheWholeDecodesSamples) {
  struct Case {
    const char* name;
    std::string wav;
  };
  const std::vector<Case> cases = {
      {"16 kHz mono", wav16(1, 16000, noise(5000, 1))},
      {"48 kHz mono", wav16(1, 48000, noise(15001, 2))},
      {"44.1 kHz mono", wav16(1, 44100, noise(14002, 3))},
      {"8 kHz mono", wav16(1, 8000, noise(2501, 4))},
      {"48 kHz stereo 24-bit", wav_bytes(1, 2, 48000, 24, int24(2 * 9000, 5))},
      {"22.05 kHz stereo float", wav_bytes(3, 2, 22050, 32, floats(2 * 7001, 6))},
  };
  for (const auto& c : cases) {
    const auto path = file(c.wav);
    auto whole = decode_wav(path);
    ASSERT_TRUE(whole.ok()) << c.name << ": " << whole.error().full_text();
    auto reader = WavReader::open(path);
    ASSERT_TRUE(reader.ok()) << c.name;
    ASSERT_EQ(reader->size(), whole->size()) << c.name;
    std::mt19937 rng(9);
    for (int round = 0; round < 40; ++round) {
      const uint64_t first = rng() % (whole->size() + 10);
      const size_t max = 1 + rng() % 3000;
      auto got = reader->read(first, max);
      ASSERT_TRUE(got.ok()) << c.name;
      const size_t expected = first >= whole->size() ? 0 : std::min<size_t>(max, whole->size() - first);
      ASSERT_EQ(got->size(), expected) << c.name << " at " << first;
      for (size_t k = 0; k < got->size(); ++k) ASSERT_EQ((*got)[k], (*whole)[first + k]) << c.name << " at " << first + k;
    }
  }
}

// The chunks planned while streaming, encoded from the recording read again,
// are byte for byte those of the whole recording decoded, segmented and
// encoded in one go.
TEST_F(BatchChunksTest, PlannedChunksEncodeToTheSameBytesAsTheWholeRecordingSegmented) {
  struct Case {
    const char* name;
    std::string wav;
  };
  const auto audio48 = bursts(48000, {2.0, 3.0, 1.5, 0.4, 2.2, 5.0, 3.1});
  std::vector<int16_t> stereo44;
  for (int16_t s : bursts(44100, {0.5, 2.0, 1.0, 4.0, 2.5})) {
    stereo44.push_back(s);
    stereo44.push_back(static_cast<int16_t>(s / 2));
  }
  const std::vector<Case> cases = {
      {"48 kHz mono", wav16(1, 48000, audio48)},
      {"44.1 kHz stereo", wav16(2, 44100, stereo44)},
  };
  for (const auto& c : cases) {
    const auto path = file(c.wav);
    std::vector<ChunkPlan> plans;
    ASSERT_TRUE(plan_channel_chunks(path, [&](ChunkPlan p) {
                  plans.push_back(std::move(p));
                  return true;
                }).ok());

    auto samples = decode_wav(path);
    ASSERT_TRUE(samples.ok());
    Segmenter seg = segmenter_new(BATCH_TARGET_SAMPLES);
    std::vector<SpeechChunk> chunks = segmenter_push(seg, *samples);
    if (auto last = segmenter_finish(std::move(seg))) chunks.push_back(std::move(*last));

    ASSERT_EQ(plans.size(), chunks.size()) << c.name;
    ASSERT_FALSE(chunks.empty()) << c.name;
    for (size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_GT(chunks[i].index_map.size(), 1u) << c.name << ": the silences are cut out";
      EXPECT_EQ(plans[i].index_map, chunks[i].index_map) << c.name;
      EXPECT_EQ(plans[i].length, chunks[i].samples.size()) << c.name;
      EXPECT_EQ(chunks[i].length, chunks[i].samples.size()) << c.name;
      auto planned = encode_planned_chunk(path, plans[i]);
      auto whole = encode_mp3_bytes(chunks[i].samples, CHUNK_BITRATE);
      ASSERT_TRUE(planned.ok() && whole.ok()) << c.name;
      EXPECT_TRUE(*planned == *whole) << c.name << ": chunk " << i;
      // Written to its file as it is encoded, a block at a time.
      TranscriberSettings settings;
      const auto mp3 = dir_.path() / "parts" / c.name / "part.mp3";
      ASSERT_TRUE(write_planned_chunk(*settings.encoders.try_acquire(), path, plans[i], mp3).ok()) << c.name;
      EXPECT_TRUE(read_file(mp3) == *whole) << c.name << ": chunk " << i << " as written";
    }
  }
}

// A chunk that cannot be encoded to its end leaves no file behind, so no
// half-written piece can be sent as a whole one.
TEST_F(BatchChunksTest, AChunkNotEncodedToItsEndLeavesNoFile) {
  const auto path = file(wav16(1, 48000, bursts(48000, {2.0, 1.0, 2.0})));
  const uint64_t recorded = WavReader::open(path)->size();
  // Its first run encodes and is written; the second runs past the end.
  const ChunkPlan plan{{{0, 0}, {1000, recorded - 500}}, 1000 + WavReader::BLOCK + 10};
  TranscriberSettings settings;
  const auto mp3 = dir_.path() / "parts" / "part.mp3";
  write_file(mp3, "an older piece");
  auto written = write_planned_chunk(*settings.encoders.try_acquire(), path, plan, mp3);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().full_text(), "encodar pedaço: gravação mais curta que o pedaço");
  EXPECT_FALSE(std::filesystem::exists(mp3));
  EXPECT_EQ(settings.encoders.available(), REQUESTS_IN_FLIGHT) << "the permit is given back";
}

TEST_F(BatchChunksTest, PlanningReportsDecodingErrors) {
  const auto missing = dir_.path() / "missing.wav";
  auto gone = plan_channel_chunks(missing, [](ChunkPlan) { return true; });
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().short_text(), "decodificar WAV");
  EXPECT_EQ(gone.error().inner()->short_text(), "abrir " + missing.string());

  auto eight = plan_channel_chunks(file(wav_bytes(1, 1, 16000, 8, "\x01\x02"), "eight.wav"),
                                   [](ChunkPlan) { return true; });
  ASSERT_FALSE(eight.ok());
  EXPECT_EQ(eight.error().full_text(), "decodificar WAV: WAV PCM com 8 bits/sample não suportado");
}

}  // namespace
}  // namespace orlavine::transcribe
