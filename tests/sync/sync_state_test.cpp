/*
 * Pins how sync.json is read, written and recovered. The parsing tests feed text straight to
 * parse_sync_state, which gives either a whole state or nothing, and check what sync_state_to_json
 * writes back. The fixture tests go through the file on disk: record_deletion, sync_state_save and
 * sync_state_update_folders change it, and sync_state_load or the raw bytes show the result. A
 * save also maintains a copy beside the file, sync.json.bak, which a load falls back on when the
 * main file does not read.
 */
#include "sync/sync_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "config/paths.h"
#include "core/json_read.h"
#include "core/log.h"
#include "support/temp_home.h"

namespace orlavine::sync {
namespace {

using orlavine::testing::read_file;
using orlavine::testing::TempHomeTest;
using orlavine::testing::write_file;

// For tests that use the file at config::sync_state_path(); the ParseSyncState tests leave that
// path alone and so use plain TEST.
class SyncStateTest : public TempHomeTest {};

// m1 starts in both meetings (10) and edited (15). Recording its deletion at 1000 must take it out
// of both and add it to tombstones, while m0 and both entries of m2 stay as they were.
TEST_F(SyncStateTest, DeletionMovesTheMeetingToTombstonesAndKeepsTheRest) {
  write_file(config::sync_state_path(),
             R"({"extra": [1], "account": "a@b.c", "cursor": 42, "meetings": {"m1": 10, "m2": 20},)"
             R"( "folders_version": 7, "folders_base": [{"id": "fld-1", "title": "T", "description": "",)"
             R"( "created_at": 1.5, "session_ids": ["m2"]}], "folders_remote_at": -3, "tombstones": {"m0": 5},)"
             R"( "edited": {"m1": 15, "m2": 25}})");
  record_deletion("m1", 1000);
  // Compared byte for byte, so key order, two-space indent and the missing final newline are all
  // part of the format. The unknown key "extra" is dropped by the rewrite, and no "held" key
  // appears because that map is empty.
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
            "  \"tombstones\": {\n    \"m0\": 5,\n    \"m1\": 1000\n  },\n"
            "  \"edited\": {\n    \"m2\": 25\n  }\n"
            "}");
  // Again: the tombstone takes the later time.
  record_deletion("m1", 2000);
  EXPECT_EQ(sync_state_load().tombstones, (IdMap{{"m0", 5}, {"m1", 2000}}));
}

// The deleted id has no entry in meetings, yet it still gets its tombstone: a deletion does not
// depend on the meeting having been exchanged.
TEST_F(SyncStateTest, NoFileGivesTheDefaultAndTheFirstSaveCreatesIt) {
  record_deletion("nunca-existiu", 7);
  // An unset folders_base is written as null, and empty meetings as {}. The optional maps, such as
  // held and edited, are left out altogether.
  EXPECT_EQ(read_file(config::sync_state_path()),
            "{\n  \"account\": \"\",\n  \"cursor\": 0,\n  \"meetings\": {},\n  \"folders_version\": 0,\n"
            "  \"folders_base\": null,\n  \"folders_remote_at\": 0,\n  \"tombstones\": {\n"
            "    \"nunca-existiu\": 7\n  }\n}");
}

TEST(ParseSyncState, FaultyFilesGiveNothing) {
  // One bad value refuses the whole text; nothing is read in part. Whole numbers must be written
  // as integers, so 1e3 and 2.0 fail despite their value, and 9223372036854775808 is one past the
  // largest int64. The long array has eight elements where the positional form has seven. A
  // repeated key fails at the top level and inside a folder.
  for (std::string_view text : {R"({"cursor": 1.5})", R"({"cursor": 1e3})", R"({"cursor": null})",
                                R"({"cursor": 1, "cursor": 2})", "\xEF\xBB\xBF{}", "{} x", "5", "null",
                                R"(["a", 1, {}, 0, null, 0, {}, 8])", R"({"meetings": {"m": "x"}})",
                                R"({"folders_base": [1]})", R"({"account": 3})",
                                R"({"cursor": 9223372036854775808})", R"({"tombstones": {"m": 2.0}})",
                                R"(["a", "5"])", R"({"folders_base": {}})",
                                // Folder entries are read as folders.json reads them.
                                R"({"folders_base": [{"id": "f", "title": "T"}]})",
                                R"({"folders_base": [{"id": "f", "title": 3, "created_at": 1}]})",
                                R"({"folders_base": [{"id": "f", "title": "T", "created_at": 1, "session_ids": [1]}]})",
                                R"({"folders_base": [{"id": "f", "id": "g", "title": "T", "created_at": 1}]})"}) {
    EXPECT_FALSE(parse_sync_state(text).has_value()) << text;
  }
}

TEST(ParseSyncState, ArrayFormAndLaterDuplicateIdsInsideMaps) {
  // The array form goes by position: the first element is the account, the second the cursor. The
  // five left out take their defaults, which for folders_base means no base at all.
  auto state = parse_sync_state(R"(["a@b.c", 5])");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->account, "a@b.c");
  EXPECT_EQ(state->cursor, 5);
  EXPECT_FALSE(state->folders_base);

  // Inside a map a repeated id is accepted and the later value wins, here 2 over 1, whereas a
  // repeated top-level key refuses the text.
  state = parse_sync_state(R"({"meetings": {"m": 1, "m": 2}, "folders_base": []})");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->meetings, (IdMap{{"m", 2}}));
  ASSERT_TRUE(state->folders_base);
  // An empty base is a base: written back as [], not null.
  EXPECT_NE(sync_state_to_json(*state).find("\"folders_base\": [],"), std::string::npos);
}

// The object lists its keys in the reverse of the array's order, so a reader that relied on key
// order would fail here. Unknown keys, both at the top ("x") and in a folder ("extra"), are
// skipped, and negative numbers are accepted.
TEST(ParseSyncState, ObjectAndArrayFormsReadTheSameFields) {
  const std::string folder = R"({"id": "fld-1", "title": "T", "created_at": 2, "extra": true})";
  for (const std::string& text :
       {R"({"tombstones": {"t": -1}, "folders_remote_at": 4, "folders_base": [)" + folder +
            R"(], "folders_version": 3, "meetings": {"m": 2}, "cursor": -5, "account": "a", "x": [{}]})",
        R"(["a", -5, {"m": 2}, 3, [)" + folder + R"(], 4, {"t": -1}])"}) {
    auto state = parse_sync_state(text);
    ASSERT_TRUE(state) << text;
    EXPECT_EQ(state->account, "a");
    EXPECT_EQ(state->cursor, -5);
    EXPECT_EQ(state->meetings, (IdMap{{"m", 2}}));
    EXPECT_EQ(state->folders_version, 3);
    ASSERT_TRUE(state->folders_base);
    ASSERT_EQ(state->folders_base->size(), 1u);
    EXPECT_EQ((*state->folders_base)[0].id, "fld-1");
    // The text has the integer 2: created_at is a floating-point field and takes either kind of
    // number, unlike the cursor and the times in the maps.
    EXPECT_EQ((*state->folders_base)[0].created_at, 2.0);
    EXPECT_EQ(state->folders_remote_at, 4);
    EXPECT_EQ(state->tombstones, (IdMap{{"t", -1}}));
  }
  // Missing trailing elements and keys take their defaults.
  auto empty = parse_sync_state("[]");
  ASSERT_TRUE(empty);
  // Compared as written text, which covers each key the writer puts out for a default state.
  EXPECT_EQ(sync_state_to_json(*empty), sync_state_to_json(SyncState{}));
}

TEST(ParseSyncState, HeldDeletionsAndUserEditsAreKeysOfTheirOwnWrittenOnlyWhenThereAreSome) {
  auto state = parse_sync_state(R"({"cursor": 3, "edited": {"e": 4}, "held": {"m": 9, "n": -1}})");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->held, (IdMap{{"m", 9}, {"n", -1}}));
  EXPECT_EQ(state->edited, (IdMap{{"e", 4}}));
  // Checking the end of the text fixes the order tombstones, held, edited, and shows that
  // tombstones is written even when empty while the other two depend on having entries.
  EXPECT_TRUE(sync_state_to_json(*state).ends_with(
      "  \"tombstones\": {},\n  \"held\": {\n    \"m\": 9,\n    \"n\": -1\n  },\n  \"edited\": {\n    \"e\": 4\n  }\n}"))
      << sync_state_to_json(*state);
  // Read as the other maps are; a file without them reads as before.
  for (std::string_view text : {R"({"held": {"m": "x"}})", R"({"held": [], "cursor": 1})", R"({"held": {}, "held": {}})",
                                R"({"edited": {"m": 1.5}})", R"({"edited": {}, "edited": {}})"}) {
    EXPECT_FALSE(parse_sync_state(text).has_value()) << text;
  }
  // Emptying the maps must make their keys disappear from the text, not leave {} behind.
  state->held.clear();
  state->edited.clear();
  EXPECT_EQ(sync_state_to_json(*state).find("held"), std::string::npos);
  EXPECT_EQ(sync_state_to_json(*state).find("edited"), std::string::npos);
}

TEST(ParseSyncState, FolderListsPendingOrBeingMergedAreKeysOfTheirOwnWrittenOnlyWhenThereAreSome) {
  const std::string pending =
      R"({"folders": [{"id": "fld-1", "title": "T", "created_at": 2, "session_ids": ["m"]}], "updated_at": 7,)"
      R"( "folders_mtime": 5})";
  auto state = parse_sync_state(R"({"cursor": 3, "folders_pending": )" + pending + "}");
  ASSERT_TRUE(state);
  ASSERT_TRUE(state->folders_pending);
  ASSERT_EQ(state->folders_pending->folders.size(), 1u);
  EXPECT_EQ(state->folders_pending->folders[0].session_ids, (std::vector<std::string>{"m"}));
  EXPECT_EQ(state->folders_pending->updated_at, 7);
  EXPECT_EQ(state->folders_pending->folders_mtime, 5);
  // Written back the same, and read again the same.
  auto again = parse_sync_state(sync_state_to_json(*state));
  ASSERT_TRUE(again);
  // Output is compared with output, not with the input, because the input is compact and the
  // writer indents.
  EXPECT_EQ(sync_state_to_json(*again), sync_state_to_json(*state));
  // An empty list pending is a list.
  auto empty = parse_sync_state(R"({"folders_pending": {"folders": [], "updated_at": 1, "folders_mtime": 1}})");
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->folders_pending);
  EXPECT_TRUE(empty->folders_pending->folders.empty());
  // Unlike folders_base, a pending list cannot be null: its absence is said by leaving the key
  // out. When the key is there, folders, updated_at and folders_mtime are all required.
  for (std::string_view text :
       {R"({"folders_pending": null})", R"({"folders_pending": []})",
        R"({"folders_pending": {"folders": [], "updated_at": 1}})",
        R"({"folders_pending": {"folders": [], "folders_mtime": 1}})",
        R"({"folders_pending": {"updated_at": 1, "folders_mtime": 1}})",
        R"({"folders_pending": {"folders": [1], "updated_at": 1, "folders_mtime": 1}})",
        R"({"folders_pending": {"folders": [], "updated_at": 1.5, "folders_mtime": 1}})"}) {
    EXPECT_FALSE(parse_sync_state(text).has_value()) << text;
  }
  state->folders_pending.reset();
  EXPECT_EQ(sync_state_to_json(*state).find("folders_pending"), std::string::npos);

  // The mark of a pulled list being merged, the same way.
  const std::string folder = R"({"id": "fld-1", "title": "T", "created_at": 2})";
  state = parse_sync_state(R"({"folders_merging": {"remote": [)" + folder + R"(], "updated_at": 9, "merged": []}})");
  ASSERT_TRUE(state);
  ASSERT_TRUE(state->folders_merging);
  ASSERT_EQ(state->folders_merging->remote.size(), 1u);
  EXPECT_EQ(state->folders_merging->remote[0].title, "T");
  EXPECT_EQ(state->folders_merging->updated_at, 9);
  // An empty merged list is a valid result of a merge, so it must survive as a list; leaving the
  // key out is refused below.
  EXPECT_TRUE(state->folders_merging->merged.empty());
  again = parse_sync_state(sync_state_to_json(*state));
  ASSERT_TRUE(again);
  EXPECT_EQ(sync_state_to_json(*again), sync_state_to_json(*state));
  for (std::string_view text : {R"({"folders_merging": {"remote": [], "updated_at": 1}})",
                                R"({"folders_merging": {"remote": [], "merged": []}})",
                                R"({"folders_merging": {"remote": [1], "updated_at": 1, "merged": []}})",
                                R"({"folders_merging": {"remote": [], "updated_at": 1, "merged": {}}})"}) {
    EXPECT_FALSE(parse_sync_state(text).has_value()) << text;
  }
  state->folders_merging.reset();
  EXPECT_EQ(sync_state_to_json(*state).find("folders_merging"), std::string::npos);
}

// Appending with += keeps the whole file name, giving sync.json.bak; replace_extension would give
// sync.bak, and the tests would look at the wrong file.
std::filesystem::path backup() {
  auto path = config::sync_state_path();
  path += ".bak";
  return path;
}

// The fuzz target of this reader starts from its seeds: one that does not
// read checks nothing, and one without a key never reaches that key's reader.
// Each seed reads, and together they hold every key sync.json has today.
TEST(ParseSyncState, TheFuzzSeedsReadAndHoldEveryKey) {
  std::set<std::string> keys;
  std::size_t seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ORLAVINE_SYNC_STATE_SEEDS)) {
    ++seeds;
    const auto state = parse_sync_state(read_file(entry.path()));
    ASSERT_TRUE(state) << entry.path();
    // Keys are collected from the rewritten state, not from the seed's own text. An optional key
    // left empty in a seed, or one the reader skips, therefore does not count as covered.
    const auto written = parse_json(sync_state_to_json(*state));
    ASSERT_TRUE(written && written->is_object()) << entry.path();
    for (const auto& [key, value] : written->items()) keys.insert(key);
  }
  EXPECT_GE(seeds, 2u);
  // The first seven keys are written for a default state too, so they come with any seed. The
  // other eight appear when some seed gives them content, so a new optional key needs both a seed
  // that fills it and an entry here.
  EXPECT_EQ(keys, (std::set<std::string>{"account", "cursor", "meetings", "folders_version", "folders_base",
                                         "folders_remote_at", "tombstones", "held", "edited", "applying", "versions",
                                         "passed_over", "worked", "folders_pending", "folders_merging"}));
}

// The cursor tells the two states apart: 12 is the copy, 13 the main file. Each case damages the
// main file, must load 12, then saves 13 again, which leaves the copy intact for the next case.
TEST_F(SyncStateTest, ADamagedFileGivesWayToTheLastGoodCopy) {
  SyncState good;
  good.cursor = 12;
  good.meetings = {{"m1", 10}};
  good.tombstones = {{"m2", 5}};
  good.held = {{"m3", 6}};
  good.edited = {{"m1", 11}};
  ASSERT_TRUE(sync_state_save(good).ok());
  SyncState later = good;
  later.cursor = 13;
  ASSERT_TRUE(sync_state_save(later).ok());  // the first becomes the copy
  const std::string whole = read_file(config::sync_state_path());
  struct Case {
    const char* name;
    std::string damaged;
  };
  const Case cases[] = {
      {"cut in half", whole.substr(0, whole.size() / 2)},
      {"not UTF-8", "\xff\xfe"},
      {"a repeated key", R"({"cursor": 12, "cursor": 13})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(config::sync_state_path(), c.damaged);
    // The whole list of lines is compared, so a second message from the same load would fail as
    // well.
    LogCapture log;
    const SyncState loaded = sync_state_load();
    EXPECT_EQ(sync_state_to_json(loaded), sync_state_to_json(good));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[sync] sync.json não se lê; usada a última cópia boa, "
                                                    "sync.json.bak"});
    // The next save replaces the damaged file and keeps the good copy.
    ASSERT_TRUE(sync_state_save(later).ok());
    // Had the save moved the file it replaced into the copy, as the second save above did, the
    // damaged text would have overwritten the good state.
    EXPECT_EQ(sync_state_to_json(*parse_sync_state(read_file(backup()))), sync_state_to_json(good));
    EXPECT_EQ(sync_state_load().cursor, 13);
  }
}

TEST_F(SyncStateTest, WithoutAGoodCopyADamagedFileIsKeptAsBakAndTheStateStartsOver) {
  const std::string damaged = R"({"cursor": 12, "tombstones": {"m1": 5}, "cursor": 13})";
  write_file(config::sync_state_path(), damaged);
  {
    LogCapture log;
    EXPECT_EQ(sync_state_load().cursor, 0);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[sync] sync.json não se lê e sync.json.bak também não; "
                                                    "a sincronização recomeça do zero"});
  }
  // This loads the damaged file, starts from the default state and saves. With no good copy to
  // protect, the damaged bytes move to sync.json.bak unchanged instead of being lost.
  record_deletion("m2", 7);
  EXPECT_EQ(read_file(backup()), damaged);
  EXPECT_EQ(sync_state_load().tombstones, (IdMap{{"m2", 7}}));
  // From the next save on, the copy is a good file, with every deletion.
  record_deletion("m3", 8);
  // The file replaced by this save held m2 alone, yet the copy has m3 too: falling back on it must
  // not forget a deletion just recorded.
  EXPECT_EQ(parse_sync_state(read_file(backup()))->tombstones, (IdMap{{"m2", 7}, {"m3", 8}}));
}

TEST_F(SyncStateTest, UpdatingTheFoldersMovesTheVersionOnlyWhenNothingIsLeftToPush) {
  SyncState state;
  state.folders_version = 100;
  ASSERT_TRUE(sync_state_save(state).ok());
  session::Folder folder{"fld-1", "T", "", 1.5, {"m"}};

  // With a push still pending, the base and the remote time (77) are stored but the version stays
  // at 100 instead of taking the 200 passed in.
  sync_state_update_folders({folder}, 77, /*push_pending=*/true, 200);
  SyncState after = sync_state_load();
  EXPECT_EQ(after.folders_version, 100);
  EXPECT_EQ(after.folders_remote_at, 77);
  ASSERT_TRUE(after.folders_base);
  EXPECT_TRUE(session::folders_equal(*after.folders_base, {folder}));

  // The same 200 is taken once nothing is pending, and the empty list replaces the earlier base
  // rather than clearing it to none.
  sync_state_update_folders({}, 78, /*push_pending=*/false, 200);
  after = sync_state_load();
  EXPECT_EQ(after.folders_version, 200);
  EXPECT_EQ(after.folders_remote_at, 78);
  ASSERT_TRUE(after.folders_base);  // an empty base is still a base
  EXPECT_TRUE(after.folders_base->empty());
}

}  // namespace
}  // namespace orlavine::sync
