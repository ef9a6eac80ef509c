/*
 * Checks that moving a stored meeting to a new id carries its files, its record and its folder
 * membership along, and that a move whose record cannot be read leaves the data folder byte for
 * byte as it was. The tests build meetings on disk through the store and plain writes, call
 * move_session_to_new_id, then compare the disk with what was there before. Ids hold local time,
 * so the fixture pins the time zone.
 */
#include "session/move.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/paths.h"
#include "session/files.h"
#include "session/folders.h"
#include "session/store.h"
#include "support/temp_home.h"
#include "helpers.h"

namespace orlavine::session {
namespace {

namespace fs = std::filesystem;
using orlavine::testing::read_file;
using orlavine::testing::write_file;
using testing::LocalZone;
using testing::snapshot;

// 2025-01-01 12:00:00.25 UTC, 09:00:00 in the test zone.
constexpr double kStart = 1735732800.25;
const std::string ID = "20250101-090000-250";

class MoveTest : public orlavine::testing::TempHomeTest {
 protected:
  // In POSIX notation BRT3 is three hours behind UTC with no summer time, so 12:00 UTC reads
  // 090000 in an id on whatever machine runs the test.
  LocalZone zone_{"BRT3"};
};

TEST_F(MoveTest, EveryFileFollowsTheMeetingToAFreeIdOfItsStartSecond) {
  SessionRecord record;
  record.id = ID;
  record.title = "Minha";
  record.state = SessionState::Done;
  record.started_at = kStart;
  ASSERT_TRUE(save_session_record(record).ok());
  const auto files = session_file_paths(ID);
  // Entry 0 is left alone and checked apart below. The index in each text makes a file that lands
  // under another file's name show up.
  for (std::size_t i = 1; i < files.size(); ++i) write_file(files[i], "conteúdo " + std::to_string(i));
  ASSERT_TRUE(folders_save({Folder{"fld-1", "A", "", 1.0, {"outra", ID}}, Folder{"fld-2", "B", "", 2.0, {"outra"}}}));
  // The first ids of that second are in use: a meeting, a recording left
  // without its record, and one the caller names.
  SessionRecord other = record;
  other.id = "20250101-090000-000";
  ASSERT_TRUE(save_session_record(other).ok());
  write_file(recording_path("20250101-090000-001", "voce", ".wav").value(), "órfã");
  const auto before = snapshot(config::data_dir());

  // The callback answers true for an id to treat as taken. The record holds -000, the stray
  // recording -001 and the callback -002, so the first free id is -003.
  auto moved = move_session_to_new_id(ID, [](std::string_view id) { return id == "20250101-090000-002"; });
  ASSERT_TRUE(moved.ok()) << moved.error().full_text();
  EXPECT_EQ(*moved, "20250101-090000-003");

  const auto to = session_file_paths(*moved);
  for (std::size_t i = 1; i < files.size(); ++i) {
    EXPECT_FALSE(fs::exists(files[i])) << files[i];
    EXPECT_EQ(read_file(to[i]), "conteúdo " + std::to_string(i)) << to[i];
  }
  EXPECT_FALSE(fs::exists(files[0]));
  SessionRecord expected = record;
  expected.id = *moved;
  EXPECT_EQ(load_session_record(*moved).value(), expected);
  EXPECT_EQ(folders_list()[0].session_ids, (std::vector<std::string>{"outra", *moved}));
  EXPECT_EQ(folders_list()[1].session_ids, std::vector<std::string>{"outra"});
  // Nothing else changed.
  auto after = snapshot(config::data_dir());
  for (const auto& [name, bytes] : before) {
    if (name.find(ID) != std::string::npos || name == "folders.json") continue;
    EXPECT_EQ(after[name], bytes) << name;
  }
}

TEST_F(MoveTest, AMeetingWhoseRecordDoesNotReadStaysWhereItIs) {
  // JSON cut off in the middle: the record exists but does not parse. The note beside it must not
  // move on its own.
  write_file(record_path(ID).value(), "{\"id\": ");
  write_file(note_path(ID).value(), "nota");
  const auto before = snapshot(config::data_dir());
  EXPECT_FALSE(move_session_to_new_id(ID).ok());
  EXPECT_EQ(snapshot(config::data_dir()), before);
}

}  // namespace
}  // namespace orlavine::session
