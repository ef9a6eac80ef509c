/*
 * Checks what delete_session_files removes, leaves and logs, using real files under a temporary
 * home. A call takes a session id, removes the files named after it from the notes, transcripts
 * and recordings folders, and takes the id out of the folders file. The tests get no result from
 * it, so problems are seen through a LogCapture, which has to be created before the call. The
 * folders file is written only when a folder holds the id, and an id that is not one plain file
 * name is refused before anything is touched.
 */
#include "session/deletion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/paths.h"
#include "core/log.h"
#include "session/folders.h"
#include "support/temp_home.h"

namespace orlavine::session {
namespace {

namespace fs = std::filesystem;
using orlavine::testing::read_file;
using orlavine::testing::write_file;

// The twelve files of a meeting, as the rest of the program names them.
std::vector<fs::path> twelve_files(const std::string& id) {
  const fs::path notes = config::notes_dir();
  const fs::path transcripts = config::transcripts_dir();
  const fs::path recordings = config::recordings_dir();
  return {
      notes / (id + ".json"),
      notes / (id + ".md"),
      notes / (id + ".private.md"),
      transcripts / (id + ".txt"),
      transcripts / (id + ".json"),
      transcripts / (id + ".participants.json"),
      recordings / (id + "_voce.wav"),
      recordings / (id + "_outros.wav"),
      recordings / (id + "_voce.mp3"),
      recordings / (id + "_outros.mp3"),
      recordings / (id + "_voce.peaks"),
      recordings / (id + "_outros.peaks"),
  };
}

class DeletionTest : public orlavine::testing::TempHomeTest {};

TEST_F(DeletionTest, RemovesTheTwelveFilesAndNothingElse) {
  const std::string id = "20250101-090000-000";
  // The ids differ only in the last digit. Together with the shorter old name and the .json.tmp
  // file, this shows that whole file names are matched: deleting by prefix would take too much.
  const std::string other = "20250101-090000-001";
  for (const fs::path& path : twelve_files(id)) write_file(path, "x");
  for (const fs::path& path : twelve_files(other)) write_file(path, "y");
  const fs::path old_form = config::notes_dir() / "20250101-090000.json";  // a prefix of the id
  write_file(old_form, "z");
  write_file(config::notes_dir() / (id + ".json.tmp"), "t");

  LogCapture log;
  delete_session_files(id);
  for (const fs::path& path : twelve_files(id)) EXPECT_FALSE(fs::exists(path)) << path;
  for (const fs::path& path : twelve_files(other)) EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::exists(old_form));
  EXPECT_TRUE(fs::exists(config::notes_dir() / (id + ".json.tmp")));
  EXPECT_TRUE(log.lines().empty());
  EXPECT_FALSE(fs::exists(config::folders_path()));  // no folders file is made

  // A meeting with only some of its files, or none, goes without a word.
  write_file(twelve_files(other)[0], "y");
  delete_session_files(other);
  // The second call finds nothing left of the meeting and has to be as quiet as the first.
  delete_session_files(other);
  EXPECT_FALSE(fs::exists(twelve_files(other)[0]));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(DeletionTest, TakesTheIdOutOfEveryFolder) {
  const std::string id = "20250101-090000-000";
  // The first folder lists the id twice and must lose both entries. The second ends up empty but
  // stays, since folders outlive their sessions.
  ASSERT_TRUE(folders_save({
                               {"fld-a", "A", "", 1.0, {id, "keep", id}},
                               {"fld-b", "B", "", 2.0, {id}},
                               {"fld-c", "C", "", 3.0, {"keep"}},
                           })
                  .ok());
  delete_session_files(id);
  EXPECT_TRUE(folders_equal(folders_list(), {
                                                {"fld-a", "A", "", 1.0, {"keep"}},
                                                {"fld-b", "B", "", 2.0, {}},
                                                {"fld-c", "C", "", 3.0, {"keep"}},
                                            }));
}

TEST_F(DeletionTest, LeavesFoldersJsonAloneWhenNoFolderHoldsTheId) {
  const std::vector<std::string> texts = {
      R"([{"id":"fld-a","title":"A","created_at":1,"session_ids":["other"]}])",
      "[ not json",  // a damaged file reads as no folders: nothing to take out, nothing written
  };
  // A day in the past, so that even a rewrite with identical bytes would show in the modification
  // time.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (const std::string& text : texts) {
    write_file(config::folders_path(), text);
    fs::last_write_time(config::folders_path(), old_time);
    delete_session_files("20250101-090000-000");
    EXPECT_EQ(read_file(config::folders_path()), text);
    EXPECT_EQ(fs::last_write_time(config::folders_path()), old_time);
  }
}

TEST_F(DeletionTest, RefusesIdsThatAreNotOnePlainFileName) {
  // Each id, joined into the file names unchecked, would reach `victim`.
  const struct {
    const char* id;
    // A file that the id would lead to: "../x" joined to the notes folder with .json added gives
    // x.json one level up. Backslash and colon are ordinary characters in a Linux file name, yet
    // they are refused as well.
    fs::path victim;
  } cases[] = {
      {"../x", config::data_dir() / "x.json"},
      {"..", config::notes_dir() / "..json"},
      {"sub/y", config::notes_dir() / "sub" / "y.json"},
      {"", config::notes_dir() / ".json"},
      {"a\\b", config::notes_dir() / "a\\b.json"},
      {"c:d", config::notes_dir() / "c:d.json"},
  };
  // The refused ids are listed in a folder too, so an unchanged folders file shows that the
  // refusal also covers that step.
  ASSERT_TRUE(folders_save({{"fld-a", "A", "", 1.0, {"../x", "..", "sub/y", "", "a\\b", "c:d"}}}).ok());
  const std::string folders = read_file(config::folders_path());
  for (const auto& c : cases) {
    write_file(c.victim, "keep");
    LogCapture log;
    delete_session_files(c.id);
    EXPECT_TRUE(fs::exists(c.victim)) << c.id;
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{std::string("[folders] remover sessão ") + c.id + ": id de sessão inválido"});
  }
  EXPECT_EQ(read_file(config::folders_path()), folders);
}

TEST_F(DeletionTest, AFailedFolderWriteIsLoggedAndTheFilesStayRemoved) {
  const std::string id = "20250101-090000-000";
  for (const fs::path& path : twelve_files(id)) write_file(path, "x");
  ASSERT_TRUE(folders_save({{"fld-a", "A", "", 1.0, {id}}}).ok());
  // A folder in the way of the temporary file makes the atomic write fail.
  fs::create_directories(config::folders_path().string() + ".tmp");
  // With a file inside, the folder cannot be cleared away by a plain remove either.
  write_file(fs::path(config::folders_path().string() + ".tmp") / "block", "");

  LogCapture log;
  delete_session_files(id);
  for (const fs::path& path : twelve_files(id)) EXPECT_FALSE(fs::exists(path)) << path;
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("[folders] remover sessão 20250101-090000-000: ")) << log.lines()[0];
  EXPECT_TRUE(log.lines()[0].ends_with(")")) << log.lines()[0];  // "... (os error N)"
  // The failed write leaves the old folders file whole, so the id is still listed although its
  // files are gone.
  EXPECT_EQ(folders_list()[0].session_ids, std::vector<std::string>{id});
}

}  // namespace
}  // namespace orlavine::session
