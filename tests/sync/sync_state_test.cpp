#include "sync/sync_state.h"

#include <gtest/gtest.h>

#include "config/paths.h"
#include "support/temp_home.h"

namespace orlavine::sync {
namespace {

using orlavine::testing::read_file;
using orlavine::testing::TempHomeTest;
using orlavine::testing::write_file;

class SyncStateTest : public TempHomeTest {};

TEST_F(SyncStateTest, DeletionMovesTheMeetingToTombstonesAndKeepsTheRest) {
  write_file(config::sync_state_path(),
             R"({"extra": [1], "account": "a@b.c", "cursor": 42, "meetings": {"m1": 10, "m2": 20},)"
             R"( "folders_version": 7, "folders_base": [{"id": "fld-1", "title": "T", "description": "",)"
             R"( "created_at": 1.5, "session_ids": ["m2"]}], "folders_remote_at": -3, "tombstones": {"m0": 5}})");
  record_deletion("m1", 1000);
  EXPECT_EQ(read_file(config::sync_state_path()),
            "{\n"
            "  \"account\": \"a@b.c\",\n"
            "  \"cursor\": 42,\n"
            "  \"meetings\": {\n    \"m2\": 20\n  },\n"
            "  \"folders_version\": 7,\n"
            "  \"folders_base\": [\n    {\n      \"id\": \"fld-1\",\n      \"title\": \"T\",\n"
            "      \"description\": \"\",\n      \"created_at\": 1.5,\n      \"session_ids\": [\n        \"m2\"\n"
            "      ]\n    }\n  ],\n"
            "  \"folders_remote_at\": -3,\n"
            "  \"tombstones\": {\n    \"m0\": 5,\n    \"m1\": 1000\n  }\n"
            "}");
  // Again: the tombstone takes the later time.
  record_deletion("m1", 2000);
  EXPECT_EQ(sync_state_load().tombstones, (IdMap{{"m0", 5}, {"m1", 2000}}));
}

TEST_F(SyncStateTest, NoFileGivesTheDefaultAndTheFirstSaveCreatesIt) {
  record_deletion("nunca-existiu", 7);
  EXPECT_EQ(read_file(config::sync_state_path()),
            "{\n  \"account\": \"\",\n  \"cursor\": 0,\n  \"meetings\": {},\n  \"folders_version\": 0,\n"
            "  \"folders_base\": null,\n  \"folders_remote_at\": 0,\n  \"tombstones\": {\n"
            "    \"nunca-existiu\": 7\n  }\n}");
}

TEST(ParseSyncState, FaultyFilesGiveNothing) {
  for (std::string_view text : {R"({"cursor": 1.5})", R"({"cursor": 1e3})", R"({"cursor": null})",
                                R"({"cursor": 1, "cursor": 2})", "\xEF\xBB\xBF{}", "{} x", "5", "null",
                                R"(["a", 1, {}, 0, null, 0, {}, 8])", R"({"meetings": {"m": "x"}})",
                                R"({"folders_base": [1]})", R"({"account": 3})"}) {
    EXPECT_FALSE(parse_sync_state(text).has_value()) << text;
  }
}

TEST(ParseSyncState, ArrayFormAndLaterDuplicateIdsInsideMaps) {
  auto state = parse_sync_state(R"(["a@b.c", 5])");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->account, "a@b.c");
  EXPECT_EQ(state->cursor, 5);
  EXPECT_FALSE(state->folders_base);

  state = parse_sync_state(R"({"meetings": {"m": 1, "m": 2}, "folders_base": []})");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->meetings, (IdMap{{"m", 2}}));
  ASSERT_TRUE(state->folders_base);
  // An empty base is a base: written back as [], not null.
  EXPECT_NE(sync_state_to_json(*state).find("\"folders_base\": [],"), std::string::npos);
}

}  // namespace
}  // namespace orlavine::sync
