/*
 * Checks two layers: merge_json on bare JSON values, then save_overlay, which carries a patch both
 * into the file at settings_local_path() and into the loaded Config. Each SaveOverlay test starts
 * with a freshly loaded config_, saves patches through it, and compares what the configured_*
 * readers return with the bytes on disk. A test that writes the overlay file by hand changes only
 * the disk; config_ keeps its earlier content until load_config() runs again. Several tests end
 * with such a reload, to show that the next start agrees with this run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "config/paths.h"
#include "core/json.h"
#include "support/temp_home.h"

namespace orlavine::config {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHomeTest;
using testing::write_file;

TEST(MergeJson, ObjectsMergeMemberByMemberAndEverythingElseReplaces) {
  struct Case {
    const char* target;
    const char* patch;
    const char* expected;
  };
  // Only object onto object recurses: {"b":1,"c":2} patched with {"b":3} takes the new b and keeps
  // c. Null is stored as a value and does not delete the member, and arrays are replaced whole, so
  // [1,2] patched with [3] is [3]. Where either side is not an object, the patch wins.
  const Case cases[] = {
      {R"({})", R"({"a":1})", R"({"a":1})"},
      {R"({"a":{"b":1,"c":2}})", R"({"a":{"b":3}})", R"({"a":{"b":3,"c":2}})"},
      {R"({"a":{"b":1},"z":0})", R"({"a":null})", R"({"a":null,"z":0})"},
      {R"({"a":{"b":1}})", R"({"a":{"c":null}})", R"({"a":{"b":1,"c":null}})"},
      {R"({"a":1})", R"({})", R"({"a":1})"},
      {R"({"a":[1,2]})", R"({"a":[3]})", R"({"a":[3]})"},
      {R"({"a":"x"})", R"({"a":{"b":1}})", R"({"a":{"b":1}})"},
      {R"([1])", R"({"a":1})", R"({"a":1})"},
      {R"({"a":1})", R"([1])", R"([1])"},
      {R"({"a":1})", R"(5)", R"(5)"},
      {R"(null)", R"({"a":{"b":2}})", R"({"a":{"b":2}})"},
  };
  for (const auto& c : cases) {
    Json target = Json::parse(c.target);
    merge_json(target, Json::parse(c.patch));
    // Comparing text pins the member order as well as the values.
    EXPECT_EQ(json_compact(target), c.expected) << c.target << " + " << c.patch;
  }
}

class SaveOverlay : public TempHomeTest {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can dereference
  // config_ without a check.
  void SetUp() override {
    auto loaded = load_config();
    ASSERT_TRUE(loaded.ok()) << loaded.error().full_text();
    config_ = *loaded;
  }
  std::shared_ptr<Config> config_;
};

TEST_F(SaveOverlay, PatchesAccumulateInThePrettySortedFileAndTakeEffectAtOnce) {
  ASSERT_TRUE(save_overlay(*config_, {{"transcription", {{"language", "pt"}}}}).ok());
  EXPECT_EQ(configured_transcription_language(*config_), Language::Pt);
  ASSERT_TRUE(save_overlay(*config_, {{"audio", {{"input_device", "Microfone (USB) é"}}}}).ok());
  ASSERT_TRUE(save_overlay(*config_, {{"account", {{"token", nullptr}, {"email", "ana@example.com"}}}}).ok());

  // The saves came in the order transcription, audio, account, but the sections are written
  // sorted. The null token stays as a member, é is written as plain UTF-8 and not as an escape,
  // and there is no newline at the end.
  EXPECT_EQ(read_file(settings_local_path()),
            "{\n"
            "  \"account\": {\n"
            "    \"email\": \"ana@example.com\",\n"
            "    \"token\": null\n"
            "  },\n"
            "  \"audio\": {\n"
            "    \"input_device\": \"Microfone (USB) é\"\n"
            "  },\n"
            "  \"transcription\": {\n"
            "    \"language\": \"pt\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(configured_input_device(*config_), "Microfone (USB) é");
  // Nothing set capture_mic, so a patch to its sibling input_device must leave it at its default,
  // true.
  EXPECT_TRUE(capture_mic_enabled(*config_));
  EXPECT_EQ(configured_account_email(*config_), "ana@example.com");
  // The temporary name must be gone after a successful save.
  EXPECT_FALSE(fs::exists(home_.data_dir() / "settings.local.json.tmp"));

  // Sign-out: the whole section becomes null, in memory and in the file.
  ASSERT_TRUE(save_overlay(*config_, {{"account", nullptr}}).ok());
  EXPECT_EQ(configured_account_email(*config_), std::nullopt);
  EXPECT_NE(read_file(settings_local_path()).find("\"account\": null"), std::string::npos);

  // The next start sees what was saved.
  auto reloaded = load_config();
  ASSERT_TRUE(reloaded.ok());
  EXPECT_EQ(configured_transcription_language(**reloaded), Language::Pt);
  EXPECT_EQ(configured_input_device(**reloaded), "Microfone (USB) é");
  // The stored null still counts after a reload: the email saved earlier does not come back.
  EXPECT_EQ(configured_account_email(**reloaded), std::nullopt);
}

// The user keeps settings.local.json with their dotfiles, through a link:
// a save writes the file it leads to, and the next start reads what was saved.
TEST_F(SaveOverlay, ASaveWritesThroughTheUsersOwnLinkAndTheLinkStays) {
  const fs::path kept = home_.path() / "dotfiles" / "orlavine.json";
  // Written after SetUp loaded config_, so memory knows nothing of this capture_mic value.
  write_file(kept, R"({"audio":{"capture_mic":false}})");
  fs::create_symlink(kept, settings_local_path());
  ASSERT_TRUE(save_overlay(*config_, {{"transcription", {{"language", "pt"}}}}).ok());
  // Renaming a new file onto the link's own path would replace the link, so both its kind and its
  // target are checked.
  EXPECT_TRUE(fs::is_symlink(settings_local_path()));
  EXPECT_EQ(fs::read_symlink(settings_local_path()), kept);
  // capture_mic survives although config_ never held it: the patch is merged into what the file
  // holds now, and the file is not rewritten from memory.
  EXPECT_EQ(Json::parse(read_file(kept)), Json::parse(R"({"audio":{"capture_mic":false},"transcription":{"language":"pt"}})"));
  auto again = load_config();
  ASSERT_TRUE(again.ok()) << again.error().full_text();
  EXPECT_EQ(configured_transcription_language(**again), Language::Pt);
  EXPECT_FALSE(capture_mic_enabled(**again));
}

TEST_F(SaveOverlay, AValidOverlayThatIsNotAnObjectIsReplacedByThePatch) {
  write_file(settings_local_path(), "[1, 2]");
  ASSERT_TRUE(save_overlay(*config_, {{"audio", {{"output_device", nullptr}}}}).ok());
  EXPECT_EQ(read_file(settings_local_path()), "{\n  \"audio\": {\n    \"output_device\": null\n  }\n}");
  // [1, 2] parses, so it counts as readable and is replaced without a backup, as merge_json does
  // with a target that is not an object.
  EXPECT_FALSE(fs::exists(home_.data_dir() / "settings.local.json.bak"));
}

// Rewriting an overlay that can't be read would throw away every setting the
// user made; the old bytes are kept beside it.
TEST_F(SaveOverlay, AnUnreadableOverlayIsKeptAsBakBeforeItIsReplaced) {
  // Among these are an object cut off after a comma, a valid object behind a UTF-8 byte order
  // mark, and a string with the lone byte E9, which is not valid UTF-8.
  const std::string cases[] = {
      "{\"transcription\": {\"language\": \"en\"},",
      "\xEF\xBB\xBF{\"transcription\": {\"language\": \"en\"}}",
      "{\"audio\": {\"input_device\": \"Mic \xe9\"}}",
      "",
  };
  const fs::path backup = home_.data_dir() / "settings.local.json.bak";
  for (const auto& old_bytes : cases) {
    write_file(settings_local_path(), old_bytes);
    ASSERT_TRUE(save_overlay(*config_, {{"transcription", {{"language", "pt"}}}}).ok()) << old_bytes;
    // Nothing is salvaged from the old text: the new file holds the patch alone.
    EXPECT_EQ(read_file(settings_local_path()), "{\n  \"transcription\": {\n    \"language\": \"pt\"\n  }\n}")
        << old_bytes;
    // Each round overwrites the backup of the round before, so .bak holds the latest unreadable
    // bytes and not the first.
    EXPECT_EQ(read_file(backup), old_bytes);
  }

  // A save that fails before writing moves nothing aside.
  fs::remove(backup);
  write_file(settings_local_path(), "not json");
  // The byte FF never occurs in UTF-8, so this patch can't be serialized. That has to be found out
  // before the old file is moved, or the user would be left with no overlay in place.
  ASSERT_FALSE(save_overlay(*config_, {{"audio", {{"input_device", "Mic \xff"}}}}).ok());
  EXPECT_EQ(read_file(settings_local_path()), "not json");
  EXPECT_FALSE(fs::exists(backup));

  // A missing overlay has nothing to keep.
  fs::remove(settings_local_path());
  fs::remove(backup);
  ASSERT_TRUE(save_overlay(*config_, {{"transcription", {{"language", "en"}}}}).ok());
  EXPECT_FALSE(fs::exists(backup));
}

// A setting takes effect only once it is stored: a save whose file step fails
// leaves the old value for this run as for the next.
TEST_F(SaveOverlay, FileFailuresLeaveTheOldValueInMemoryAndOnDisk) {
  write_file(settings_local_path(), R"({"audio": {"input_device": "Old"}})");
  // SetUp loaded config_ before this file existed, so it is loaded again to bring "Old" into
  // memory.
  config_ = *load_config();
  ASSERT_EQ(configured_input_device(*config_), "Old");
  // A folder holding the temporary name makes the write fail.
  fs::create_directories(home_.data_dir() / "settings.local.json.tmp" / "x");
  auto saved = save_overlay(*config_, {{"audio", {{"input_device", "New"}}}});
  ASSERT_FALSE(saved.ok());
  // Opening a folder for writing gives EISDIR, which is 21 on Linux. The child x keeps a plain
  // remove from clearing the folder out of the way.
  EXPECT_EQ(saved.error().full_text(), "persistir overlay: Is a directory (os error 21)");
  EXPECT_EQ(configured_input_device(*config_), "Old");
  // The exact spacing matters: a rewritten file would be in the indented form.
  EXPECT_EQ(read_file(settings_local_path()), R"({"audio": {"input_device": "Old"}})");

  // Text that is not UTF-8 has no JSON form.
  auto bad = save_overlay(*config_, {{"audio", {{"output_device", "Alto-falante \xff"}}}});
  ASSERT_FALSE(bad.ok());
  // The folder still blocks the temporary name, so getting this error and not the one above shows
  // that serializing comes before the write.
  EXPECT_EQ(bad.error().full_text(), "serializar overlay");
  EXPECT_EQ(configured_output_device(*config_), std::nullopt);
  EXPECT_EQ(read_file(settings_local_path()), R"({"audio": {"input_device": "Old"}})");

  auto reloaded = load_config();
  ASSERT_TRUE(reloaded.ok()) << reloaded.error().full_text();
  EXPECT_EQ(configured_input_device(**reloaded), "Old");
  EXPECT_EQ(configured_output_device(**reloaded), std::nullopt);

  // Once the write can be made, the same save takes effect.
  fs::remove_all(home_.data_dir() / "settings.local.json.tmp");
  ASSERT_TRUE(save_overlay(*config_, {{"audio", {{"input_device", "New"}}}}).ok());
  EXPECT_EQ(configured_input_device(*config_), "New");
}

TEST_F(SaveOverlay, ABrokenLockFailsSavesAndMakesReadsGiveDefaults) {
  // Both values differ from the defaults, so the reads at the end can tell a default from a stored
  // value.
  ASSERT_TRUE(save_overlay(*config_, {{"mcp", {{"port", 9000}, {"enabled", false}}}}).ok());
  ASSERT_EQ(mcp_port(*config_), 9000);
  const std::string before = read_file(settings_local_path());

  config_->mark_broken();
  auto saved = save_overlay(*config_, {{"mcp", {{"port", 9001}}}});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().full_text(), "config lock envenenado: poisoned lock: another task failed inside");
  EXPECT_TRUE(saved.error().has(ErrorKind::Poisoned));
  EXPECT_EQ(read_file(settings_local_path()), before);
  // The generic getter reports nothing, and the typed getters turn that into their defaults: 47823
  // in place of the stored 9000, and true in place of the stored false.
  EXPECT_EQ(config_get(*config_, "mcp", "port"), std::nullopt);
  EXPECT_EQ(mcp_port(*config_), 47823);
  EXPECT_TRUE(mcp_enabled(*config_));
}

// Reading the file, merging and writing it back must be one step under a lock. If two saves read
// the same old file, the later write would drop the other's key.
TEST_F(SaveOverlay, ConcurrentSavesKeepEveryPatch) {
  constexpr int kThreads = 6;
  constexpr int kSaves = 10;
  {
    // The jthreads join when this scope ends, so all 6 * 10 = 60 saves are over before the file is
    // read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop goes on changing it while the thread runs.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kSaves; ++i) {
          const std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
          EXPECT_TRUE(save_overlay(*config_, {{"stress", {{key, i}}}}).ok());
        }
      });
    }
  }
  const Json file = Json::parse(read_file(settings_local_path()));
  ASSERT_EQ(file["stress"].size(), static_cast<size_t>(kThreads * kSaves));
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kSaves; ++i) {
      const std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
      EXPECT_EQ(file["stress"][key], i) << key;
      // Memory is checked key by key too, since a patch could be kept in the file and still be
      // lost here.
      EXPECT_EQ(config_get(*config_, "stress", key), Json(i)) << key;
    }
  }
}

}  // namespace
}  // namespace orlavine::config
