// The data folder and everything the program writes in it are its user's
// alone, whatever the umask: folders 0700, files 0600, through the real
// writers; a data folder left open by an earlier version is closed at start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/startup.h"
#include "audio/wav_writer.h"
#include "commands/peaks.h"
#include "config/paths.h"
#include "core/log.h"
#include "session/corrections.h"
#include "session/files.h"
#include "session/folders.h"
#include "session/package.h"
#include "session/private_notes.h"
#include "session/store.h"
#include "session/transcript.h"
#include "support/temp_home.h"
#include "sync/sync_state.h"
#include "transcribe/playback.h"

namespace orlavine::app {
namespace {

namespace fs = std::filesystem;

// A path that cannot be read gives 0, which equals neither 0700 nor 0600, so a missing file fails
// the checks instead of passing them. The mask 07777 keeps the setuid, setgid and sticky bits too,
// so one of those set unexpectedly is also a mismatch.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The usual umask, under which the library's own defaults give 0755 and 0644.
class Umask022 {
 public:
  // umask sets the new value and returns the old one in a single call. The setting belongs to the
  // whole process, so the destructor has to put it back for the tests that follow.
  Umask022() : before_(::umask(022)) {}
  ~Umask022() { ::umask(before_); }

 private:
  mode_t before_;
};

class PrivateFilesTest : public testing::TempHomeTest {
 protected:
  Umask022 umask_;
};

TEST_F(PrivateFilesTest, AFreshDataFolderAndAllTheProgramWritesInItAreTheUsersAlone) {
  auto config = prepare_startup();
  const std::string id = "20250301-101500-123";
  session::SessionRecord record;
  record.id = id;
  record.title = "Privada";
  record.state = session::SessionState::Done;
  record.started_at = 1740824100.0;
  ASSERT_TRUE(session::save_session_record(record).ok());
  ASSERT_TRUE(session::write_private_notes(id, "só meu").ok());
  ASSERT_TRUE(session::write_transcript(id, {{0.0, 1.0, "Você", "voce", "oi"}}).ok());
  const fs::path wav = *session::recording_path(id, session::CHANNEL_VOCE, ".wav");
  {
    // The block ends the writer's life before the file is read again for the playback copy and the
    // peaks. The 16000 samples at a rate of 16000 make one second of sound, and i % 3000 stays
    // within 0 to 2999, which fits int16_t.
    auto writer = audio::WavWriter::create(wav, {1, 16000});
    ASSERT_TRUE(writer.ok());
    for (int i = 0; i < 16000; ++i) ASSERT_TRUE(writer->write_sample(static_cast<int16_t>(i % 3000)).ok());
    ASSERT_TRUE(writer->finalize().ok());
  }
  // Nothing is asserted on this call; the existence check on playback_copy_path below shows
  // whether the copy was made.
  transcribe::ensure_playback_mp3(wav);
  ASSERT_TRUE(commands::compute_audio_peaks(wav, commands::MIN_PEAK_BINS).ok());
  ASSERT_TRUE(sync::sync_state_save(sync::SyncState{}).ok());
  ASSERT_TRUE(config::save_overlay(*config, Json::parse(R"({"transcription":{"language":"pt"}})")).ok());
  ASSERT_TRUE(session::save_corrections({{"kubernets", "kubernetes"}}).ok());
  ASSERT_TRUE(session::folders_create("Pasta", "").ok());
  const fs::path package = home_.path() / "reuniao.orla";
  ASSERT_TRUE(session::export_meeting(id, package).ok());
  // Import takes the package just exported, so the writers of both directions have run before the
  // walk.
  ASSERT_TRUE(session::import_meeting(package, {}).ok());

  // Each kind of file made it, so the walk below sees every writer.
  for (const fs::path& made : {config::config_yaml_path(), config::settings_local_path(), config::sync_state_path(),
                               config::corrections_path(), config::folders_path(), wav,
                               transcribe::playback_copy_path(wav), commands::peaks_cache_path(wav),
                               config::notes_dir() / (id + ".private.md"), config::transcripts_dir() / (id + ".txt")}) {
    EXPECT_TRUE(fs::exists(made)) << made;
  }
  EXPECT_EQ(mode_of(config::data_dir()), 0700u);
  std::vector<std::string> open_to_others;
  for (const auto& entry : fs::recursive_directory_iterator(config::data_dir())) {
    const mode_t expected = entry.is_directory() ? 0700 : 0600;
    // Mismatches are gathered rather than asserted one by one, so a failure lists each wrong path
    // with its mode in octal, such as 644.
    if (mode_of(entry.path()) != expected) {
      open_to_others.push_back(fmt::format("{} {:o}", entry.path().string(), mode_of(entry.path())));
    }
  }
  EXPECT_EQ(open_to_others, std::vector<std::string>{});
}

TEST_F(PrivateFilesTest, AnOpenDataFolderIsClosedAtStartWithOneLineForEachFolder) {
  testing::write_file(config::notes_dir() / "a.json", "{}");
  // The write above comes first because fs::permissions throws when the folder does not exist. The
  // mode is set outright here, as the umask has no part in chmod.
  fs::permissions(config::data_dir(), fs::perms(0755));
  fs::permissions(config::notes_dir(), fs::perms(0755));
  LogCapture log;
  prepare_startup();
  EXPECT_EQ(mode_of(config::data_dir()), 0700u);
  EXPECT_EQ(mode_of(config::notes_dir()), 0700u);
  // The whole list is compared, so order counts, data folder before notes folder, and an extra
  // line, for a.json say, would fail the test.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"[orlavine] a pasta de dados " + config::data_dir().string() +
                                          " estava aberta a outros usuários (0755); agora só o dono a acessa (0700)",
                                      "[orlavine] a pasta " + config::notes_dir().string() +
                                          " estava aberta a outros usuários (0755); agora só o dono a acessa (0700)"}));
  // Closed already: the next start has nothing to say.
  LogCapture again;
  prepare_startup();
  EXPECT_EQ(again.lines(), std::vector<std::string>{});
}

}  // namespace
}  // namespace orlavine::app
