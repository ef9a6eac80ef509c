/*
 * Checks that a content hash is the same whether its input comes whole or in pieces, and that its
 * hex form reads back strictly.
 */
#include "core/content_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace orlavine {
namespace {

TEST(ContentHashTest, PiecesHashAsTheWholeAndTheHexFormReadsBack) {
  const std::string text(100'000, 'x');
  ContentHasher hasher;
  // 4,097 is 64 * 64 + 1, so one byte of an unfinished SHA-256 block must carry over into the next
  // update.
  hasher.update(std::string_view(text).substr(0, 4'097));
  hasher.update(std::string_view(text).substr(4'097));
  const ContentHash whole = content_hash(text);
  EXPECT_EQ(hasher.finish(), whole);
  EXPECT_NE(content_hash(text + "y"), whole);
  // SHA-256 of the empty string, first half.
  EXPECT_EQ(content_hash("").hex(), "e3b0c44298fc1c149afbf4c8996fb924");
  EXPECT_EQ(ContentHash::from_hex(whole.hex()), whole);
  // In turn: empty, 31 digits instead of 32, uppercase, and a non-hex letter.
  for (const char* bad : {"", "e3b0c44298fc1c149afbf4c8996fb92", "E3B0C44298FC1C149AFBF4C8996FB924",
                          "g3b0c44298fc1c149afbf4c8996fb924"})
    EXPECT_FALSE(ContentHash::from_hex(bad).has_value()) << bad;
}

}  // namespace
}  // namespace orlavine
