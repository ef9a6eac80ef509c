/*
 * Checks that recordings get an MP3 copy beside them, that a copy already there is left alone, and
 * that a failed conversion is logged without leaving a file behind. The tests put recordings in
 * the fixture's data folder, call the entry point for one file, for a channel list or for the
 * whole folder, then compare the folder's listing and the captured log. A LogCapture has to exist
 * before the call whose lines it checks.
 */
#include "transcribe/playback.h"

#include <gtest/gtest.h>

#include <set>

#include "core/log.h"
#include "pipeline_fixture.h"

namespace orlavine::transcribe {
namespace {

using orlavine::testing::concat;
using orlavine::testing::read_file;
using orlavine::testing::silence;
using orlavine::testing::tone;
using orlavine::testing::write_file;

class Playback : public orlavine::testing::PipelineTest {
 protected:
  std::filesystem::path recordings() const { return home_.data_dir() / "recordings"; }
  // Returns a set because directory order is unspecified. The folder must exist, as
  // directory_iterator throws otherwise.
  std::set<std::string> files() const {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(recordings())) out.insert(e.path().filename().string());
    return out;
  }
};

TEST_F(Playback, MakesTheCopyBesideTheRecordingOnceOnly) {
  const auto path = wav("m_voce.wav", concat({tone(1.0), silence(0.5)}));
  ensure_playback_mp3(path);
  const std::string copy = read_file(recordings() / "m_voce.mp3");
  EXPECT_FALSE(copy.empty());
  EXPECT_EQ(files(), (std::set<std::string>{"m_voce.wav", "m_voce.mp3"}));

  // A present copy is never read again nor replaced, even when the WAV no longer decodes.
  write_file(path, "not a wav any more");
  orlavine::LogCapture log;
  ensure_playback_mp3(path);
  EXPECT_EQ(read_file(recordings() / "m_voce.mp3"), copy);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(Playback, AFailureIsPrintedAndLeavesNoPartialCopy) {
  const auto path = wav("m_voce.wav", {});
  orlavine::LogCapture log;
  ensure_playback_mp3(path);
  ensure_playback_mp3(path);  // the next pass tries again
  EXPECT_EQ(log.lines(), std::vector<std::string>(2, "[playback-mp3] " + path.string() + ": PCM vazio — nada pra encodar"));
  EXPECT_EQ(files(), std::set<std::string>{"m_voce.wav"});
}

TEST_F(Playback, ChannelListsConvertOnlyWhatIsMissing) {
  const auto voce = wav("m_voce.wav", tone(1.0));
  const auto outros = wav("m_outros.wav", tone(1.0));
  write_file(recordings() / "m_voce.mp3", "existing");
  // join() makes the conversions finish before the folder is read.
  ASSERT_TRUE(spawn_ensure_playback_mp3s({{"voce", voce}, {"outros", outros}}).join().ok());
  EXPECT_EQ(read_file(recordings() / "m_voce.mp3"), "existing");
  EXPECT_TRUE(std::filesystem::exists(recordings() / "m_outros.mp3"));
}

TEST_F(Playback, TheBackfillTakesLowerCaseWavFilesAndSkipsTheMeetingBeingRecorded) {
  wav("a_voce.wav", tone(1.0));
  wav("b_voce.WAV", tone(1.0));
  wav("rec_voce.wav", tone(1.0));
  wav("rec_outros.wav", tone(1.0));
  write_file(recordings() / ".wav", "hidden, no extension");

  orlavine::LogCapture log;
  // a_voce, rec_voce and rec_outros ask once each, which makes 3; b_voce.WAV and .wav are passed
  // over without asking.
  int asked = 0;
  backfill_playback_mp3([&]() -> std::optional<std::string> {
    ++asked;
    return "rec";
  });

  // std::filesystem gives ".wav" an empty extension and the upper-case .WAV does not match, so
  // a_voce alone gains a copy.
  EXPECT_EQ(files(), (std::set<std::string>{"a_voce.wav", "a_voce.mp3", "b_voce.WAV", "rec_voce.wav",
                                            "rec_outros.wav", ".wav"}));
  EXPECT_TRUE(log.lines().empty());
  // Asked again at every recording: a start may come while the walk runs.
  EXPECT_EQ(asked, 3);
}

TEST_F(Playback, TheBackfillOfAMissingFolderSaysNothing) {
  std::filesystem::remove_all(recordings());
  orlavine::LogCapture log;
  backfill_playback_mp3({});
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace orlavine::transcribe
