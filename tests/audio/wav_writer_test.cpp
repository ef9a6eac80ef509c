#include "audio/wav_writer.h"

#include <gtest/gtest.h>

#include "audio/wav_file.h"
#include "support/temp_home.h"

namespace orlavine::audio {
namespace {

using testing::parse_wav;
using testing::read_file;
using testing::TempDir;

int16_t pattern(size_t i) { return static_cast<int16_t>((i * 7919) % 65536 - 32768); }

TEST(WavWriter, FinalizedFileHoldsEverySampleWithItsFormat) {
  TempDir dir;
  auto path = dir.path() / "a.wav";
  auto w = WavWriter::create(path, {1, 16000});
  ASSERT_TRUE(w.ok()) << w.error().full_text();
  for (size_t i = 0; i < 12345; ++i) ASSERT_TRUE(w->write_sample(pattern(i)).ok());
  ASSERT_TRUE(w->finalize().ok());
  EXPECT_FALSE(w->write_sample(1).ok());

  auto wav = parse_wav(read_file(path));
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->channels, 1);
  EXPECT_EQ(wav->sample_rate, 16000u);
  ASSERT_EQ(wav->samples.size(), 12345u);
  for (size_t i = 0; i < wav->samples.size(); ++i) ASSERT_EQ(wav->samples[i], pattern(i)) << i;
}

TEST(WavWriter, EmptyRecordingIsAValidEmptyWav) {
  TempDir dir;
  auto path = dir.path() / "empty.wav";
  { ASSERT_TRUE(WavWriter::create(path, {1, 48000}).ok()); }
  auto wav = parse_wav(read_file(path));
  ASSERT_TRUE(wav);
  EXPECT_TRUE(wav->samples.empty());
}

// A crash leaves the file as the last flush left it; a copy taken mid-recording
// shows the same state. Both must read as a WAV holding audio up to that flush.
TEST(WavWriter, FileCutOffMidRecordingHoldsAudioUpToTheLastFlush) {
  TempDir dir;
  auto path = dir.path() / "live.wav";
  const uint32_t rate = 8000;
  auto w = WavWriter::create(path, {1, rate});
  ASSERT_TRUE(w.ok());
  const size_t written = 5 * rate + 123;  // flushes at 2 s and 4 s
  for (size_t i = 0; i < written; ++i) ASSERT_TRUE(w->write_sample(pattern(i)).ok());

  std::string cut = read_file(path);
  auto wav = parse_wav(cut);
  ASSERT_TRUE(wav) << "header sizes disagree with the file";
  ASSERT_EQ(wav->samples.size(), 4u * rate);
  for (size_t i = 0; i < wav->samples.size(); ++i) ASSERT_EQ(wav->samples[i], pattern(i)) << i;

  // Finalizing by dropping the writer completes the header for everything.
  { WavWriter dropped = std::move(*w); }
  auto whole = parse_wav(read_file(path));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->samples.size(), written);
}

TEST(WavWriter, CreateInMissingFolderFailsWithTheSystemText) {
  TempDir dir;
  auto w = WavWriter::create(dir.path() / "no" / "x.wav", {1, 48000});
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().short_text(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace orlavine::audio
