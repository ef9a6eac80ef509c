// The Secret Service backend against a real keyring (run by with_keyring.sh)
// and with no session bus at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/linux/secret_credential_store.h"
#include "support/temp_home.h"

namespace orlavine::platform {
namespace {

constexpr std::string_view kName = "orlavine/account";

TEST(WithKeyring, StoresReadsReplacesAndDeletesTheToken) {
  SecretCredentialStore store;
  // Whatever an earlier, interrupted run left behind.
  ASSERT_TRUE(store.remove(kName).ok());

  auto missing = store.read(kName);
  ASSERT_TRUE(missing.ok()) << missing.error().full_text();
  EXPECT_EQ(*missing, std::nullopt);

  auto stored = store.write(kName, "token-é-1");
  ASSERT_TRUE(stored.ok()) << stored.error().full_text();
  auto first = store.read(kName);
  ASSERT_TRUE(first.ok()) << first.error().full_text();
  EXPECT_EQ(*first, "token-é-1");

  // A second write replaces the secret instead of adding a second entry.
  ASSERT_TRUE(store.write(kName, "token-2").ok());
  EXPECT_EQ(*store.read(kName), "token-2");
  // Other names are other entries.
  EXPECT_EQ(*store.read("orlavine/other"), std::nullopt);

  ASSERT_TRUE(store.remove(kName).ok());
  EXPECT_EQ(*store.read(kName), std::nullopt);
  // Deleting what is not there is no error.
  EXPECT_TRUE(store.remove(kName).ok());
}

bool tree_contains(const std::filesystem::path& root, std::string_view needle) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.find(needle) != std::string::npos) return true;
  }
  return false;
}

TEST(NoSecretService, StoringFailsWithAClearErrorAndWritesNothing) {
  // Before the first GLib call, which reads HOME once.
  testing::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  SecretCredentialStore store;
  const std::string secret = "secret-token-that-must-not-land-on-disk";

  auto stored = store.write(kName, secret);
  ASSERT_FALSE(stored.ok());
  EXPECT_TRUE(stored.error().short_text().starts_with("não foi possível guardar a credencial orlavine/account"))
      << stored.error().full_text();
  EXPECT_NE(stored.error().inner(), nullptr);  // the Secret Service's own reason follows

  EXPECT_FALSE(store.read(kName).ok());
  EXPECT_FALSE(tree_contains(home.path(), secret));
}

}  // namespace
}  // namespace orlavine::platform
