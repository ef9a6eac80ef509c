/*
 * Checks how a session's roster and speaking spans are written as JSON, read back from disk and
 * built from a parsed value. The fixture's tests use real files in the transcripts directory,
 * saved by write_participants or placed there by hand, and then load them by id. Loading answers a
 * fault with an empty optional, while participants_from_value returns the error text.
 */
#include "session/participants.h"

#include <gtest/gtest.h>

#include "config/paths.h"
#include "core/json.h"
#include "support/temp_home.h"

namespace orlavine::session {
namespace {

using orlavine::testing::read_file;
using orlavine::testing::write_file;

class ParticipantsTest : public orlavine::testing::TempHomeTest {
 protected:
  // Must name the same path that load_participants reads. With a wrong path the fault cases would
  // still pass, since a missing file also loads as nullopt.
  std::filesystem::path file(const char* id) { return config::transcripts_dir() / (std::string(id) + ".participants.json"); }
};

TEST_F(ParticipantsTest, FileFormAndRoundTrip) {
  const Participants p{{"Ana Souza", "Bob \"B\""}, {{"Ana Souza", 1, 2.5}, {"Bob \"B\"", 3.25, 4}}};
  ASSERT_TRUE(write_participants("m", p).ok());
  EXPECT_EQ(read_file(file("m")),
            "{\n"
            "  \"roster\": [\n"
            "    \"Ana Souza\",\n"
            "    \"Bob \\\"B\\\"\"\n"
            "  ],\n"
            "  \"speaking\": [\n"
            "    {\n"
            "      \"name\": \"Ana Souza\",\n"
            "      \"start\": 1.0,\n"
            "      \"end\": 2.5\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"Bob \\\"B\\\"\",\n"
            "      \"start\": 3.25,\n"
            "      \"end\": 4.0\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(load_participants("m"), p);

  EXPECT_EQ(participants_to_json({}), "{\n  \"roster\": [],\n  \"speaking\": []\n}");
  ASSERT_TRUE(write_participants("empty", {}).ok());
  // An empty record is still a value, distinct from the nullopt of a missing file.
  EXPECT_EQ(load_participants("empty"), Participants{});
}

TEST_F(ParticipantsTest, LenientWhereTheFileAllowsIt) {
  write_file(file("m"), R"(  {"speaking": [{"end": 2, "start": 1, "name": "A", "x": 1}], "roster": ["A"], "extra": {}} )");
  EXPECT_EQ(load_participants("m"), (Participants{{"A"}, {{"A", 1, 2}}}));
  // The file held the integer 1; it is kept as a double, so writing it again gives 1.0.
  EXPECT_NE(participants_to_json(*load_participants("m")).find("\"start\": 1.0"), std::string::npos);
}

TEST_F(ParticipantsTest, AnyFaultReadsAsNone) {
  const char* files[] = {
      R"({"roster": ["A"]})",
      R"({"speaking": []})",
      R"({"roster": ["A"], "speaking": [{"name": "A", "start": 1}]})",
      R"({"roster": [1], "speaking": []})",
      R"({"roster": ["A"], "roster": ["B"], "speaking": []})",
      R"({"roster": [], "speaking": []} {})",
      R"([])",
      "{",
  };
  for (const char* body : files) {
    write_file(file("m"), body);
    EXPECT_EQ(load_participants("m"), std::nullopt) << body;
  }
  EXPECT_EQ(load_participants("missing"), std::nullopt);
}

TEST(ParticipantsFromValue, ReportsTheFault) {
  auto ok = participants_from_value(Json::parse(R"({"roster": ["A"], "speaking": [{"name": "A", "start": 0, "end": 1}]})"));
  ASSERT_TRUE(ok.ok()) << ok.error().full_text();
  EXPECT_EQ(*ok, (Participants{{"A"}, {{"A", 0, 1}}}));

  auto missing = participants_from_value(Json::parse(R"({"roster": []})"));
  ASSERT_FALSE(missing.ok());
  // The input is already parsed, so the message names the field but gives no line or column.
  EXPECT_EQ(missing.error().full_text(), "missing field `speaking`");
  EXPECT_FALSE(participants_from_value(Json(nullptr)).ok());
}

}  // namespace
}  // namespace orlavine::session
