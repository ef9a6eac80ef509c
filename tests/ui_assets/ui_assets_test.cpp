/*
 * Checks the embedded asset table against the folder it was built from, in both directions: each
 * file must be found with the same bytes, and the set of keys must equal the set of files. It then
 * checks MIME types by extension and that keys close to a real one still miss.
 */
#include "ui_assets/ui_assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "support/temp_home.h"

namespace orlavine::ui_assets {
namespace {

namespace fs = std::filesystem;

// The folder the build step embedded, by its own rule.
fs::path embedded_dir() {
  fs::path dist = ORLAVINE_TEST_UI_DIST;
  return fs::exists(dist / "index.html") ? dist : fs::path(ORLAVINE_TEST_UI_FALLBACK);
}

TEST(UiAssets, EveryFileOfTheFolderComesBackByteForByte) {
  const fs::path dir = embedded_dir();
  std::set<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string key = "/" + fs::relative(e.path(), dir).generic_string();
    on_disk.insert(key);
    auto asset = find_asset(key);
    ASSERT_TRUE(asset) << key;
    EXPECT_EQ(asset->bytes, testing::read_file(e.path())) << key;
  }
  std::set<std::string> embedded;
  for (auto k : asset_keys()) embedded.insert(std::string(k));
  // Comparing whole sets also catches an embedded key whose file is gone from disk, which the loop
  // above can't see.
  EXPECT_EQ(embedded, on_disk);
}

TEST(UiAssets, EntryDocumentAndMimeTypes) {
  auto index = find_asset("/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->mime, "text/html");
  for (auto key : asset_keys()) {
    auto asset = find_asset(key);
    ASSERT_TRUE(asset);
    if (key.ends_with(".js")) {
      EXPECT_EQ(asset->mime, "text/javascript") << key;
    }
    if (key.ends_with(".css")) {
      EXPECT_EQ(asset->mime, "text/css") << key;
    }
    if (key.ends_with(".woff2")) {
      EXPECT_EQ(asset->mime, "font/woff2") << key;
    }
  }
}

TEST(UiAssets, UnknownKeysAreNotFound) {
  for (const char* key : {"", "/", "index.html", "/INDEX.HTML", "/../index.html", "/index.html/"}) {
    EXPECT_FALSE(find_asset(key)) << key;
  }
}

}  // namespace
}  // namespace orlavine::ui_assets
