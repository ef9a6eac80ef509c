/*
 * Checks the WAV readers against files built byte by byte in memory, so the expected samples can
 * be worked out from the bytes that went in. The helpers pack samples little-endian, the fixture
 * writes them to a temporary folder, and a test gives the path to decode_wav, which returns the
 * whole file as mono at 16 kHz, or to a WavTail, through which read_wav_tail follows a file that
 * is still growing. A WavTail carries its position and header state from call to call, so the tail
 * tests depend on the order of their writes and reads.
 */
#include "transcribe/wav_decoder.h"

#include <gtest/gtest.h>
#include <fmt/core.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <random>

#include "core/fs.h"
#include "support/temp_home.h"
#include "transcribe/wav_fixtures.h"

namespace orlavine::transcribe {
namespace {

using orlavine::testing::pcm16;
using orlavine::testing::put16;
using orlavine::testing::put32;
using orlavine::testing::TempDir;
using orlavine::testing::wav16;
using orlavine::testing::wav_bytes;
using orlavine::testing::write_file;

// Packs the low three bytes of each sample, lowest first. Dropping the top byte loses nothing for
// values within 24 bits, since it only repeats the sign: -8388608 is 0xFF800000 and is written as
// 00 00 80.
std::string int24(const std::vector<int32_t>& samples) {
  std::string out;
  for (int32_t s : samples) {
    uint32_t u = static_cast<uint32_t>(s);
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>((u >> 8) & 0xFF));
    out.push_back(static_cast<char>((u >> 16) & 0xFF));
  }
  return out;
}

std::string int32s(const std::vector<int32_t>& samples) {
  std::string out;
  for (int32_t s : samples) put32(out, static_cast<uint32_t>(s));
  return out;
}

// Copies the bits of each float with memcpy, because a cast would convert the value: 0.5f must go
// out as 0x3F000000, not as 0.
std::string floats(const std::vector<float>& samples) {
  std::string out;
  for (float f : samples) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    put32(out, u);
  }
  return out;
}

class WavTest : public ::testing::Test {
 protected:
  // Calls without a name write to the same a.wav, so a test has to be done with one file before it
  // makes the next, or pass a name of its own.
  std::filesystem::path file(const std::string& bytes, const std::string& name = "a.wav") {
    auto p = dir_.path() / name;
    write_file(p, bytes);
    return p;
  }
  TempDir dir_;
};

TEST_F(WavTest, DecodesEveryFormatToMono16k) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::string wav;
    std::vector<int16_t> expected;
  };
  // The values tell rounding rules apart. In stereo, -3 and 0 average -1.5 and give -1, where
  // rounding down would give -2. In 24-bit, 255 shifted right by 8 gives 0 and -1 stays -1, where
  // a division would give 0. In float, 0.5 × 32767 is 16383.5 and is cut to 16383. At 8 kHz the
  // output positions are 0, 0.5, 1 and 1.5 input samples; the last has no successor to blend with,
  // so 100 is repeated.
  const std::vector<Case> cases = {
      {"16-bit mono at 16 kHz passes unchanged", wav16(1, 16000, {0, 1, -1, 32767, -32768, 1234}),
       {0, 1, -1, 32767, -32768, 1234}},
      {"stereo mixes with truncation toward zero", wav16(2, 16000, {-3, 0, 32767, 32767, -32768, -32768, 5, 2}),
       {-1, 32767, -32768, 3}},
      {"24-bit keeps its top 16 bits", wav_bytes(1, 1, 16000, 24, int24({-1, 8388607, -8388608, 256, 255})),
       {-1, 32767, -32768, 1, 0}},
      {"32-bit keeps its top 16 bits", wav_bytes(1, 1, 16000, 32, int32s({-1, 2147483647, -2147483647 - 1, 65536})),
       {-1, 32767, -32768, 1}},
      {"float clamps, scales by 32767 and maps NaN to 0",
       wav_bytes(3, 1, 16000, 32, floats({1.5f, -1.0f, nan, 0.5f, -0.25f, 1e-6f})), {32767, -32767, 0, 16383, -8191, 0}},
      {"float stereo averages and an infinite sum gives 0",
       wav_bytes(3, 2, 16000, 32, floats({0.5f, 0.25f, 3e38f, 3e38f})), {12287, 0}},
      {"float stereo with an infinite channel gives 0",
       wav_bytes(3, 2, 16000, 32, floats({std::numeric_limits<float>::infinity(), 0.0f})), {0}},
      {"an incomplete last frame is dropped", wav16(2, 16000, {10, 20, 30}), {15}},
      {"8 kHz interpolates and reuses the last sample", wav16(1, 8000, {0, 100}), {0, 50, 100, 100}},
  };
  for (const auto& c : cases) {
    auto got = decode_wav(file(c.wav));
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().full_text();
    EXPECT_EQ(*got, c.expected) << c.name;
  }
}

TEST_F(WavTest, Resamples48kAnd44kToTheSample) {
  std::vector<int16_t> in(4801);
  std::mt19937 rng(7);
  // The subtraction is unsigned and wraps below zero; the cast to int16_t brings it back, so
  // values span -32768 to 32767. The fixed seed gives the same input on each run.
  for (auto& s : in) s = static_cast<int16_t>(rng() % 65536 - 32768);

  auto got48 = decode_wav(file(wav16(1, 48000, in)));
  ASSERT_TRUE(got48.ok());
  ASSERT_EQ(got48->size(), 1600u);
  // At a ratio of 3 each position is a whole number, so the input sample must come through with no
  // blending or filtering. 4801 / 3 is cut to 1600 outputs.
  for (size_t i = 0; i < got48->size(); ++i) ASSERT_EQ((*got48)[i], in[3 * i]) << i;

  // 44.1 kHz: every output sample from its own position, no accumulated drift.
  auto got44 = decode_wav(file(wav16(1, 44100, in)));
  ASSERT_TRUE(got44.ok());
  const double ratio = 44100.0 / 16000.0;
  ASSERT_EQ(got44->size(), static_cast<size_t>(4801.0 / ratio));
  for (size_t i = 0; i < got44->size(); ++i) {
    double pos = static_cast<double>(i) * ratio;
    // For i = 1 the position is 2.75625, so the result is in[2] × 0.24375 + in[3] × 0.75625,
    // rounded to the nearest integer.
    size_t i0 = static_cast<size_t>(pos);
    size_t i1 = std::min(i0 + 1, in.size() - 1);
    double f = pos - static_cast<double>(i0);
    double v = std::round(in[i0] * (1.0 - f) + in[i1] * f);
    ASSERT_EQ((*got44)[i], static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0))) << i;
  }
}

TEST_F(WavTest, UnfinalisedSizesReadToTheEndOfTheFile) {
  const std::vector<int16_t> samples = {1, 2, 3, 4, 5};
  // The samples take 10 bytes, so 0 is below the real size and the other two are above it. Taken
  // literally, 0 would give an empty recording; all five samples must come back instead.
  for (uint32_t declared : {0u, 0xFFFFFFFFu, 1000u}) {
    auto got = decode_wav(file(wav_bytes(1, 1, 16000, 16, pcm16(samples), declared)));
    ASSERT_TRUE(got.ok()) << declared;
    EXPECT_EQ(*got, samples) << declared;
  }
  // An odd byte at the end of a cut-off file is half a sample: dropped.
  auto got = decode_wav(file(wav_bytes(1, 1, 16000, 16, pcm16(samples) + "x", 0)));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, samples);
  // A finalised size shorter than the file is respected (a trailing chunk follows).
  auto trailing = decode_wav(file(wav_bytes(1, 1, 16000, 16, pcm16(samples) + "LIST\4\0\0\0abcd", 10)));
  ASSERT_TRUE(trailing.ok());
  EXPECT_EQ(*trailing, samples);
}

TEST_F(WavTest, SkipsUnknownChunksWithPadding) {
  std::string bytes = "RIFF";
  // The RIFF size is left at 0, so this also shows that decoding doesn't depend on it.
  put32(bytes, 0);
  bytes += "WAVEJUNK";
  // The declared size counts the three bytes of content but not the pad byte. A reader that moved
  // on by 3 instead of 4 would look for the next chunk name one byte early and miss "fmt ".
  put32(bytes, 3);
  bytes += "abc";
  bytes += '\0';  // pad byte of an odd-sized chunk
  bytes += "fmt ";
  put32(bytes, 16);
  put16(bytes, 1);
  put16(bytes, 1);
  put32(bytes, 16000);
  put32(bytes, 32000);
  put16(bytes, 2);
  put16(bytes, 16);
  bytes += "data";
  put32(bytes, 4);
  bytes += pcm16({7, -7});
  auto got = decode_wav(file(bytes));
  ASSERT_TRUE(got.ok()) << got.error().full_text();
  EXPECT_EQ(*got, (std::vector<int16_t>{7, -7}));
}

// The header alone, for readers that walk the samples themselves: the format,
// where the data lies (cut to the file when the size was never written), and
// the file left at the first sample.
TEST_F(WavTest, HeaderTellsTheFormatAndLeavesTheFileAtTheFirstSample) {
  std::string bytes = "RIFF";
  put32(bytes, 0);
  bytes += "WAVELIST";
  put32(bytes, 1);
  bytes += "x";
  bytes += '\0';
  // The data size is declared as 0, so the reader has to work it out from the file length passed
  // to it.
  const std::string plain = wav_bytes(3, 2, 44100, 32, floats({0.5f, -0.5f, 0.25f}), 0);
  bytes += plain.substr(12);  // its fmt and data chunks
  auto p = file(bytes);
  Fd fd(::open(p.c_str(), O_RDONLY));
  ASSERT_GE(fd.get(), 0);
  auto header = read_wav_header(fd.get(), bytes.size());
  ASSERT_TRUE(header.ok()) << header.error().full_text();
  EXPECT_EQ(header->channels, 2);
  EXPECT_EQ(header->sample_rate, 44100u);
  EXPECT_EQ(header->bits, 32);
  EXPECT_EQ(header->container_bytes, 4);
  EXPECT_TRUE(header->is_float);
  // The LIST chunk takes 8 bytes of header, 1 of content and 1 of padding, which moves the data 10
  // bytes past its usual place at 44.
  EXPECT_EQ(header->data_offset, 10u + 44u);
  // Three floats are one and a half stereo frames: the size is the 12 bytes present, not the 8 of
  // a whole frame.
  EXPECT_EQ(header->data_size, 12u);
  char first[4];
  // There is no seek before this read, so it gets the first sample only if read_wav_header left
  // the file position there.
  ASSERT_EQ(::read(fd.get(), first, 4), 4);
  EXPECT_EQ(std::string(first, 4), floats({0.5f}));

  Fd zero_rate(::open(file(wav16(1, 0, {1})).c_str(), O_RDONLY));
  auto refused = read_wav_header(zero_rate.get(), 46);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().full_text(), "taxa de amostragem zero");
}

TEST_F(WavTest, DecodeErrors) {
  auto eight = decode_wav(file(wav_bytes(1, 1, 16000, 8, "\x01\x02")));
  ASSERT_FALSE(eight.ok());
  EXPECT_EQ(eight.error().full_text(), "WAV PCM com 8 bits/sample não suportado");

  auto doubles = decode_wav(file(wav_bytes(3, 1, 16000, 64, std::string(16, '\0'))));
  ASSERT_FALSE(doubles.ok());

  const auto missing = dir_.path() / "missing.wav";
  auto gone = decode_wav(missing);
  ASSERT_FALSE(gone.ok());
  // The outer error names the file and the inner one keeps the cause, here the errno of the failed
  // open.
  EXPECT_EQ(gone.error().short_text(), "abrir " + missing.string());
  EXPECT_EQ(gone.error().inner()->os_code(), ENOENT);

  for (const std::string& bad : {std::string("RIFF\0\0"), std::string(wav16(1, 16000, {}).substr(0, 30)),
                                  std::string("RIFX\0\0\0\0WAVEfmt ") + std::string(30, '\0')}) {
    auto p = file(bad, "bad.wav");
    auto got = decode_wav(p);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().short_text(), "abrir " + p.string());
    EXPECT_NE(got.error().inner(), nullptr);
  }
}

// Headers that would have the readers allocate far beyond the file: refused
// with the reader's own error, before any sample is read.
TEST_F(WavTest, HeadersAskingForMoreThanTheFileHoldsAreRefused) {
  // Everything up to and including the declared size takes 20 bytes, so with an empty `rest` the
  // file ends where the fmt content would start.
  auto riff_with_fmt = [](uint32_t fmt_size, const std::string& rest) {
    std::string out = "RIFF";
    put32(out, 0);
    out += "WAVEfmt ";
    put32(out, fmt_size);
    return out + rest;
  };
  struct Case {
    const char* name;
    std::string wav;
    std::string error;  // empty: decodes
  };
  // 1000 Hz and 768000 Hz decode while 999 and 768001 don't, so both ends belong to the accepted
  // range. The fmt sizes separate two checks: 200 passes the size limit but only 100 bytes follow,
  // while 1025 is refused although 1100 bytes are there.
  const std::vector<Case> cases = {
      {"20 bytes declaring a fmt chunk of 4 GB", riff_with_fmt(0xFFFF4010u, ""),
       "bloco fmt de 4294918160 bytes grande demais"},
      {"a fmt chunk longer than the file", riff_with_fmt(200, std::string(100, '\0')), "bloco fmt incompleto"},
      {"a fmt chunk past any real one", riff_with_fmt(1025, std::string(1100, '\0')),
       "bloco fmt de 1025 bytes grande demais"},
      {"1 Hz (resampling would make 16,000 samples of each)", wav16(1, 1, std::vector<int16_t>(1000, 7)),
       "taxa de amostragem de 1 Hz não suportada"},
      {"999 Hz", wav16(1, 999, {1, 2}), "taxa de amostragem de 999 Hz não suportada"},
      {"1000 Hz", wav16(1, 1000, {1, 2}), ""},
      {"768 kHz", wav16(2, 768000, std::vector<int16_t>(96, 5)), ""},
      {"768,001 Hz", wav16(1, 768001, {1, 2}), "taxa de amostragem de 768001 Hz não suportada"},
      {"4 GHz", wav16(1, 0xFFFFFFFFu, {1, 2}), "taxa de amostragem de 4294967295 Hz não suportada"},
  };
  for (const Case& c : cases) {
    auto got = decode_wav(file(c.wav));
    if (c.error.empty()) {
      EXPECT_TRUE(got.ok()) << c.name << ": " << got.error().full_text();
      continue;
    }
    ASSERT_FALSE(got.ok()) << c.name;
    ASSERT_NE(got.error().inner(), nullptr) << c.name;
    EXPECT_EQ(got.error().inner()->full_text(), c.error) << c.name;
  }
  // The live reader takes any rate the whole-file reader takes, and no other.
  for (uint32_t rate : {1u, 999u, 768001u}) {
    WavTail tail(file(wav16(1, rate, std::vector<int16_t>(100, 3)), "live.wav"));
    auto got = read_wav_tail(tail);
    ASSERT_FALSE(got.ok()) << rate;
    // read_wav_tail returns this text directly, where decode_wav puts it in the inner error.
    EXPECT_EQ(got.error().full_text(), fmt::format("taxa de amostragem de {} Hz não suportada", rate));
    EXPECT_FALSE(tail.header_read);
  }
}

TEST_F(WavTest, TailWaitsForAHeaderThenFollowsTheData) {
  const auto p = dir_.path() / "live.wav";
  // The tail is made before its file exists: a missing file counts as nothing recorded yet, where
  // decode_wav reports ENOENT.
  WavTail tail(p);
  auto none = read_wav_tail(tail);  // no file yet
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  const std::string full = wav16(1, 16000, {10, 20, 30, 40});
  // Ten bytes end inside the "WAVE" mark. The reader has to wait for more instead of reporting
  // that the file isn't a WAV.
  write_file(p, full.substr(0, 10));
  none = read_wav_tail(tail);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  write_file(p, full.substr(0, 36));  // "fmt " written, "data" not yet
  none = read_wav_tail(tail);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(tail.header_read);

  write_file(p, full);
  // This is the same WavTail that was read three times before, so those early reads must not have
  // moved it past the start of the data.
  auto got = read_wav_tail(tail);
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(tail.header_read);
  EXPECT_EQ(tail.data_offset, 44u);
  // The newest sample waits for its successor.
  EXPECT_EQ(*got, (std::vector<int16_t>{10, 20, 30}));
}

TEST_F(WavTest, TailAt16kTakesEvenBytesAndHoldsTheNewestSample) {
  const auto p = dir_.path() / "live.wav";
  std::string bytes = wav16(1, 16000, {});
  write_file(p, bytes);
  WavTail tail(p);
  std::vector<size_t> returned;
  // The file grows by one sample, then by nothing, then by one more. The first sample is held
  // back, the read without new data must not release it, and the second sample lets it out: sizes
  // 0, 0, 1.
  for (int16_t add : {1, 0, 1}) {
    for (int i = 0; i < add; ++i) bytes += pcm16({static_cast<int16_t>(100 + bytes.size())});
    write_file(p, bytes);
    auto got = read_wav_tail(tail);
    ASSERT_TRUE(got.ok());
    returned.push_back(got->size());
  }
  EXPECT_EQ(returned, (std::vector<size_t>{0, 0, 1}));

  // 1001 new bytes: 500 samples taken, the odd byte read again next time.
  std::vector<int16_t> more(501);
  for (size_t i = 0; i < more.size(); ++i) more[i] = static_cast<int16_t>(i);
  std::string grown = bytes + pcm16(more);
  write_file(p, grown.substr(0, bytes.size() + 1001));
  const uint64_t before = tail.read_offset;
  ASSERT_TRUE(read_wav_tail(tail).ok());
  EXPECT_EQ(tail.read_offset - before, 1000u);
  write_file(p, grown);
  ASSERT_TRUE(read_wav_tail(tail).ok());
  // Once the missing half arrives the offset moves 2 more, to 1002 bytes for all 501 samples. Had
  // it counted the odd byte, later samples would be put together from halves of two neighbours.
  EXPECT_EQ(tail.read_offset - before, 1002u);
}

TEST_F(WavTest, TailAt48kGivesTheSameSamplesWhateverTheReadSizes) {
  std::vector<int16_t> in(3000);
  std::mt19937 rng(3);
  for (auto& s : in) s = static_cast<int16_t>(rng() % 65536 - 32768);
  const std::string full = wav16(1, 48000, in);
  std::vector<int16_t> expected;
  // An output at input position 3i needs the sample after it to have arrived, the rule that holds
  // back the newest sample at 16 kHz. With 3000 samples i runs up to 999, whose successor is 2998,
  // so 1000 outputs are expected.
  for (size_t i = 0; 3 * i + 1 < in.size(); ++i) expected.push_back(in[3 * i]);

  for (size_t step : {1u, 7u, 480u, 4095u, 100000u}) {
    const auto p = dir_.path() / ("s" + std::to_string(step) + ".wav");
    WavTail tail(p);
    std::vector<int16_t> got;
    // The file starts empty and grows by step × 13 bytes a round. Steps 1 and 7 add 13 and 91
    // bytes, which cut the header and split samples in half; from 480 on, the first growth of at
    // least 6240 bytes already covers all 6044.
    for (size_t len = 0;; len = std::min(full.size(), len + step * 13)) {
      write_file(p, full.substr(0, len));
      auto part = read_wav_tail(tail);
      ASSERT_TRUE(part.ok());
      got.insert(got.end(), part->begin(), part->end());
      if (len == full.size()) break;
    }
    EXPECT_EQ(got, expected) << "step " << step;
  }
}

TEST_F(WavTest, TailErrors) {
  WavTail stereo(file(wav16(2, 16000, {1, 2, 3, 4})));
  // The second call on the same WavTail must fail the same way as the first.
  for (int call = 0; call < 2; ++call) {
    auto got = read_wav_tail(stereo);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().full_text(), "WAV com 2 canais / 16 bits não suportado ao vivo");
  }
  WavTail notwav(file(std::string("RIFX") + std::string(40, '\0'), "x.wav"));
  auto bad = read_wav_tail(notwav);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().full_text(), "arquivo não é WAV");

  // A "data" chunk beyond the first 4096 bytes is never found.
  std::string far = "RIFF";
  put32(far, 0);
  far += "WAVEfmt ";
  put32(far, 16);
  put16(far, 1);
  put16(far, 1);
  put32(far, 16000);
  put32(far, 32000);
  put16(far, 2);
  put16(far, 16);
  far += "JUNK";
  put32(far, 5000);
  far += std::string(5000, '\0');
  // This name starts at byte 5044: 12 for the RIFF header, 24 for fmt and 8 + 5000 for JUNK. The
  // reader gives no error, just an empty result, as it does for a header still being written.
  far += "data";
  put32(far, 0);
  far += pcm16({1, 2, 3, 4});
  WavTail distant(file(far, "far.wav"));
  for (int call = 0; call < 2; ++call) {
    auto got = read_wav_tail(distant);
    ASSERT_TRUE(got.ok());
    EXPECT_TRUE(got->empty());
  }
}

}  // namespace
}  // namespace orlavine::transcribe
