#include "transcribe/transcriber.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "pipeline_fixture.h"
#include "support/child_process.h"
#include "support/eventually.h"

namespace orlavine::transcribe {
namespace {

TEST(TranscriberSettings, LanguageCodeAndPrompt) {
  struct Case {
    Json language;
    std::optional<std::string> code;
    std::optional<std::string_view> prompt;
  };
  const std::vector<Case> cases = {
      {"auto", std::nullopt, std::nullopt}, {"pt", "pt", PROMPT_PT},          {"en", "en", PROMPT_EN},
      {"fr", std::nullopt, std::nullopt},   {42, std::nullopt, std::nullopt}, {nullptr, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    config::Config config(Json{{"transcription", {{"language", c.language}}}});
    auto got = transcriber_settings(config, [] { return Result<std::string>(std::string("t")); });
    ASSERT_TRUE(got.ok());
    EXPECT_EQ((*got)->token, "t");
    EXPECT_EQ((*got)->language, c.code) << c.language.dump();
    EXPECT_EQ((*got)->prompt, c.prompt ? std::optional<std::string>(*c.prompt) : std::nullopt) << c.language.dump();
    EXPECT_EQ((*got)->limiter.available(), 4u);
  }
  EXPECT_EQ(PROMPT_PT.size(), 286u);
  EXPECT_EQ(PROMPT_EN.size(), 201u);
}

TEST(TranscriberSettings, MissingTokenErrorIsPassedOn) {
  config::Config config;
  auto got = transcriber_settings(config, [] {
    return Result<std::string>(Err("Entre na sua conta orlavine para transcrever e resumir."));
  });
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().full_text(), "Entre na sua conta orlavine para transcrever e resumir.");
}

class StaleScratch : public orlavine::testing::PipelineTest {
 protected:
  // A scratch folder named after `pid`, holding one chunk file.
  std::filesystem::path folder_of(pid_t pid, const std::string& unique) {
    const auto dir = tmp_.path() / ("orlavine-stt-" + std::to_string(pid) + "-" + unique);
    orlavine::testing::write_file(dir / "voce" / "part_0000.mp3", "mp3");
    return dir;
  }
};

TEST_F(StaleScratch, NewFoldersArePrivateUniqueAndHeldUntilRemoved) {
  auto a = create_stt_temp_dir();
  auto b = create_stt_temp_dir();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->path(), b->path());
  for (const ScratchDir* dir : {&*a, &*b}) {
    EXPECT_TRUE(dir->path().filename().string().starts_with("orlavine-stt-" + std::to_string(::getpid()) + "-"));
    EXPECT_EQ(dir->path().parent_path(), std::filesystem::temp_directory_path());
    struct stat st {};
    ASSERT_EQ(::stat(dir->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  // A sweep leaves folders their owners hold, this process's own included.
  remove_stale_stt_temp_dirs();
  EXPECT_TRUE(std::filesystem::is_directory(a->path()));
  const auto path = a->path();
  a->remove();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(StaleScratch, OnlyFoldersNobodyHoldsAreRemovedWhateverTheirProcessId) {
  orlavine::testing::Child running({"/bin/sleep", "600"}, {}, tmp_.path() / "sleep.log");
  ASSERT_TRUE(running.running());
  orlavine::testing::Child finished({"/bin/true"}, {}, tmp_.path() / "true.log");
  const pid_t gone = finished.pid();
  finished.wait();

  // Left by a run that was killed: named after a process that is gone.
  const auto killed = folder_of(gone, "a1b2c3");
  // Named after a process that runs (the id was reused), but nobody holds it.
  const auto reused = folder_of(running.pid(), "d4e5f6");
  // Held by its owner, though its name carries an id that is gone here (a
  // process in another PID namespace sharing the temporary folder).
  const auto other_namespace = folder_of(gone, "m4n5o6");
  orlavine::testing::Child owner({"/usr/bin/flock", "--nonblock", other_namespace.string(), "/bin/sleep", "600"}, {},
                                 tmp_.path() / "flock.log");
  ASSERT_TRUE(orlavine::testing::eventually([&] {
    auto probe = FileLock::try_take(other_namespace, O_RDONLY | O_DIRECTORY);
    return probe.ok() && !*probe;
  }));
  // Another user's folder, a link to a folder elsewhere and a plain file, all
  // under the name of the process that is gone: none of them is this user's
  // scratch folder.
  const auto foreign = folder_of(gone, "j1k2l3");
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  const auto elsewhere = tmp_.path() / "kept";
  orlavine::testing::write_file(elsewhere / "notas.txt", "x");
  const auto link = tmp_.path() / ("orlavine-stt-" + std::to_string(gone) + "-link");
  std::filesystem::create_directory_symlink(elsewhere, link);
  const auto file = tmp_.path() / ("orlavine-stt-" + std::to_string(gone) + "-file");
  orlavine::testing::write_file(file, "x");
  // Names this program never makes.
  const auto unnamed = tmp_.path() / ("orlavine-stt-" + std::to_string(gone));
  orlavine::testing::write_file(unnamed / "x", "x");

  EXPECT_EQ(remove_stale_stt_temp_dirs(), 2u);

  EXPECT_FALSE(std::filesystem::exists(killed));
  EXPECT_FALSE(std::filesystem::exists(reused));
  EXPECT_TRUE(std::filesystem::exists(other_namespace / "voce" / "part_0000.mp3"));
  for (const auto& kept : {foreign, elsewhere / "notas.txt", file, unnamed / "x"}) {
    EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

}  // namespace
}  // namespace orlavine::transcribe
