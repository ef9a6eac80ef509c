#include "transcribe/transcriber.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

TEST(SttTempDir, PrivateAndUnique) {
  auto a = create_stt_temp_dir();
  auto b = create_stt_temp_dir();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  for (const auto& dir : {*a, *b}) {
    EXPECT_TRUE(dir.filename().string().starts_with("orlavine-stt-" + std::to_string(::getpid()) + "-"));
    EXPECT_EQ(dir.parent_path(), std::filesystem::temp_directory_path());
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::filesystem::remove(dir);
  }
}

}  // namespace
}  // namespace orlavine::transcribe
