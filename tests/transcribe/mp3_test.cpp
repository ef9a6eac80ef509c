/*
 * Checks the MP3 encoder from the choice of bit rate to the bytes on disk. A synthetic tone goes
 * through the in-memory encoder, the file writer and the chunk wrapper, and the file contents are
 * compared with the in-memory bytes, so both paths must stay deterministic and identical. One test
 * also needs the mpg123 program on the PATH, as it decodes the result independently. Every test
 * that touches the disk works in its own temporary folder.
 */
#include "transcribe/mp3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "support/temp_home.h"

namespace orlavine::transcribe {
namespace {

using orlavine::testing::read_file;
using orlavine::testing::TempDir;
using orlavine::testing::write_file;

std::vector<int16_t> tone(size_t n) {
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<int16_t>(8000.0 * std::sin(static_cast<double>(i) * 0.07));
  return s;
}

TEST(Mp3, BitRateTable) {
  // Requests are in bits per second and round up to the next of 32, 40, 48 or 64 kbit/s: 32001
  // gives 40. Zero gets the lowest rate, and anything above 64000 stays at 64.
  const std::vector<std::pair<uint32_t, int>> table = {{0, 32},     {32000, 32}, {32001, 40}, {40000, 40}, {40001, 48},
                                                       {48000, 48}, {48001, 64}, {64000, 64}, {128000, 64}};
  for (auto [requested, kbps] : table) EXPECT_EQ(lame_bitrate_kbps(requested), kbps) << requested;
}

TEST(Mp3, EmptyInputFailsAndWritesNothing) {
  TempDir dir;
  const auto path = dir.path() / "x.mp3";
  auto st = encode_mp3({}, path, 32000);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().full_text(), "PCM vazio — nada pra encodar");
  EXPECT_FALSE(std::filesystem::exists(path));

  auto chunk = encode_chunk_mp3(SpeechChunk{}, path);
  ASSERT_FALSE(chunk.ok());
  EXPECT_EQ(chunk.error().full_text(), "encodar pedaço: PCM vazio — nada pra encodar");
}

TEST(Mp3, DecodesBackToTheExpectedLength) {
  TempDir dir;
  const auto path = dir.path() / "deep" / "er" / "speech.mp3";
  // 24000 samples, 1.5 s at 16 kHz, so the decoded length must lie between 24000 and 26304.
  const size_t n = 16000 * 3 / 2;
  ASSERT_TRUE(encode_mp3(tone(n), path, 32000).ok());
  const std::string mp3 = read_file(path);
  EXPECT_EQ(mp3, *encode_mp3_bytes(tone(n), 32000));  // the file holds exactly the encoder's bytes

  const std::string cmd = "mpg123 -q -s '" + path.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string pcm;
  char buf[4096];
  // The pipe is drained to its end before pclose, or mpg123 could be cut off while still writing
  // and exit with a failure.
  for (size_t r; (r = std::fread(buf, 1, sizeof buf, pipe)) > 0;) pcm.append(buf, r);
  ASSERT_EQ(::pclose(pipe), 0) << "mpg123 failed";
  // Mono 16-bit at 16 kHz: the encoder adds at most a few frames of delay and padding.
  const size_t decoded = pcm.size() / 2;
  EXPECT_GE(decoded, n);
  EXPECT_LE(decoded, n + 4 * 576);
}

TEST(Mp3, ReplacesAnExistingFile) {
  TempDir dir;
  const auto path = dir.path() / "x.mp3";
  // Far longer than the 0.1 s of audio written over it, so a file that was not truncated would
  // keep a tail of z's and fail the comparison.
  write_file(path, std::string(100000, 'z'));
  ASSERT_TRUE(encode_mp3(tone(1600), path, 64000).ok());
  EXPECT_EQ(read_file(path), *encode_mp3_bytes(tone(1600), 64000));
}

TEST(Mp3, InputInPiecesGivesTheSameBytesAsOneCall) {
  const auto samples = tone(16000 * 5 + 123);
  auto one_call = encode_mp3_bytes(samples, 32000, SIZE_MAX);
  // 80123 samples make 80 pieces of 1001 and a last one of 43, so a short final piece is covered
  // too.
  auto small = encode_mp3_bytes(samples, 32000, 1001);
  auto by_default = encode_mp3_bytes(samples, 32000);
  ASSERT_TRUE(one_call.ok() && small.ok() && by_default.ok());
  EXPECT_EQ(*one_call, *small);
  EXPECT_EQ(*one_call, *by_default);
}

TEST(Mp3, FileErrors) {
  TempDir dir;
  const auto blocker = dir.path() / "file";
  write_file(blocker, "x");
  // A regular file stands where a folder is needed, which makes the system report ENOTDIR.
  const auto path = blocker / "x.mp3";
  auto st = encode_mp3(tone(1600), path, 32000);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().short_text(), "criar " + path.string());
  EXPECT_EQ(st.error().inner()->os_code(), ENOTDIR);

  // The chunk task creates the folder itself and reports its failure bare.
  auto chunk = encode_chunk_mp3(SpeechChunk{tone(1600), {{0, 0}}}, path);
  ASSERT_FALSE(chunk.ok());
  EXPECT_EQ(chunk.error().kind(), ErrorKind::Io);
  EXPECT_EQ(chunk.error().inner(), nullptr);

  auto ok = encode_chunk_mp3(SpeechChunk{tone(1600), {{0, 42}}}, dir.path() / "ch" / "part_0000.mp3");
  ASSERT_TRUE(ok.ok());
  // The index map comes back unchanged with the encoded chunk.
  EXPECT_EQ(ok->index_map, (std::vector<IndexEntry>{{0, 42}}));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "ch" / "part_0000.mp3"));
}

}  // namespace
}  // namespace orlavine::transcribe
