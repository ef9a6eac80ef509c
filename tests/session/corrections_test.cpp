/*
 * Checks that corrections survive the trip through their JSON file under a temporary home.
 * save_corrections normalises the pairs, writes them and returns what it kept; load_corrections
 * reads them back, so return value, file text and reread pairs can be compared. Reading is
 * lenient: a file it cannot use gives an empty result, and for that reason saving has to put such
 * a file aside first.
 */
#include "session/corrections.h"

#include <gtest/gtest.h>

#include "config/paths.h"
#include "support/temp_home.h"

namespace orlavine::session {
namespace {

using orlavine::testing::read_file;
using orlavine::testing::write_file;

class CorrectionsTest : public orlavine::testing::TempHomeTest {};

// Both sides are trimmed, a no-break space included. A pair is dropped if a side is empty or if
// the two differ only in case, accented letters included. The order is that of the UTF-8 bytes,
// which puts ábaco after zebra.
TEST_F(CorrectionsTest, NormalisesBeforeWriting) {
  const struct {
    const char* name;
    Corrections incoming;
    Corrections kept;
  } cases[] = {
      {"trimmed", {{" \tJonh\u00a0 ", "  John "}}, {{"Jonh", "John"}}},
      {"case only", {{"teams", "Teams"}, {"ÉQUIPE", "équipe"}}, {}},
      {"empty side", {{"x", " "}, {"  ", "y"}, {"", ""}}, {}},
      {"same text after trimming: later wins", {{" a", "first"}, {"a ", "second"}}, {{"a", "second"}}},
      {"byte order", {{"zebra", "Z"}, {"Ana", "Anna"}, {"ábaco", "abaco"}}, {{"Ana", "Anna"}, {"zebra", "Z"}, {"ábaco", "abaco"}}},
  };
  for (const auto& c : cases) {
    auto kept = save_corrections(c.incoming);
    ASSERT_TRUE(kept.ok()) << c.name;
    EXPECT_EQ(*kept, c.kept) << c.name;
    EXPECT_EQ(load_corrections(), c.kept) << c.name;
  }
}

TEST_F(CorrectionsTest, FileFormIsOrderedAndPretty) {
  ASSERT_TRUE(save_corrections({{"zap", "ZAP!"}, {"Orla", "Orlavine"}, {"q\"x", "y"}}).ok());
  EXPECT_EQ(read_file(config::corrections_path()),
            "{\n  \"Orla\": \"Orlavine\",\n  \"q\\\"x\": \"y\",\n  \"zap\": \"ZAP!\"\n}");
  ASSERT_TRUE(save_corrections({}).ok());
  EXPECT_EQ(read_file(config::corrections_path()), "{}");
  EXPECT_TRUE(load_corrections().empty());
}

TEST_F(CorrectionsTest, ReadingKeepsOnlyStringMembers) {
  // The key with blanks around it comes back as it stands: trimming belongs to saving, not to
  // reading.
  write_file(config::corrections_path(),
             R"({"b": "B", "n": 1, "z": null, "o": {"x": "y"}, "a": "A", " raw ": "teams"})");
  EXPECT_EQ(load_corrections(), (Corrections{{" raw ", "teams"}, {"a", "A"}, {"b", "B"}}));

  for (const char* body : {"[]", "3", "{ broken", "\"text\"", ""}) {
    write_file(config::corrections_path(), body);
    EXPECT_TRUE(load_corrections().empty()) << body;
  }
  std::filesystem::remove(config::corrections_path());
  EXPECT_TRUE(load_corrections().empty());
}

// The interface saw an empty list for these files; its save must not take
// the user's entries with it.
TEST_F(CorrectionsTest, UnreadableFileIsKeptBesideTheNewOne) {
  const std::filesystem::path path = config::corrections_path();
  std::filesystem::path backup = path;
  backup += ".bak";
  // A trailing comma, an array instead of an object, and a byte that is not valid UTF-8.
  for (std::string body : {std::string("{\"Jonh\": \"John\",}"), std::string("[\"a\"]"), std::string("{\"a\": \"\xff\"}")}) {
    // Removed in each round, so the backup read below can only come from this save.
    std::filesystem::remove(backup);
    write_file(path, body);
    ASSERT_TRUE(save_corrections({{"Orla", "Orlavine"}}).ok()) << body;
    EXPECT_EQ(read_file(backup), body);
    EXPECT_EQ(read_file(path), "{\n  \"Orla\": \"Orlavine\"\n}");
  }

  // A readable file is simply replaced.
  std::filesystem::remove(backup);
  ASSERT_TRUE(save_corrections({{"teams", "Teams!"}}).ok());
  EXPECT_FALSE(std::filesystem::exists(backup));
  EXPECT_EQ(load_corrections(), (Corrections{{"teams", "Teams!"}}));
}

}  // namespace
}  // namespace orlavine::session
