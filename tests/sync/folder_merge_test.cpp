#include "sync/folder_merge.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/paths.h"
#include "core/json_read.h"
#include "support/temp_home.h"
#include "sync/sync_run.h"
#include "sync/sync_state.h"
#include "sync/write_steps.h"

namespace orlavine::sync {
namespace {

using session::Folder;
using Folders = std::vector<Folder>;
using Ids = std::vector<std::string>;

Folder folder(std::string id, std::string title, Ids members = {}, std::string description = "") {
  return Folder{std::move(id), std::move(title), std::move(description), 1.0, std::move(members)};
}

// "id:title:description[members]" per folder, to compare lists at a glance.
std::string show(const Folders& folders) {
  std::string out;
  for (const Folder& f : folders) {
    out += f.id + ":" + f.title + ":" + f.description + "[";
    for (std::size_t i = 0; i < f.session_ids.size(); ++i) out += (i ? "," : "") + f.session_ids[i];
    out += "] ";
  }
  return out;
}

TEST(MergeFolders, Table) {
  struct Case {
    const char* what;
    Folders base, local, remote;
    std::string merged;
  };
  const Case cases[] = {
      {"no base, same list", {}, {folder("a", "A")}, {folder("a", "A")}, "a:A:[] "},
      {"no base, one folder on each side: local first",
       {}, {folder("a", "A")}, {folder("b", "B")}, "a:A:[] b:B:[] "},
      {"title changed on the service only", {folder("a", "A")}, {folder("a", "A")}, {folder("a", "R")}, "a:R:[] "},
      {"title changed on both sides: local wins",
       {folder("a", "A")}, {folder("a", "L")}, {folder("a", "R")}, "a:L:[] "},
      {"title changed here only", {folder("a", "A")}, {folder("a", "L")}, {folder("a", "A")}, "a:L:[] "},
      {"description follows the same rule",
       {folder("a", "A", {}, "d")}, {folder("a", "A", {}, "d")}, {folder("a", "A", {}, "r")}, "a:A:r[] "},
      {"description changed on both sides",
       {folder("a", "A", {}, "d")}, {folder("a", "A", {}, "l")}, {folder("a", "A", {}, "r")}, "a:A:l[] "},
      {"a member added on each side: local first",
       {folder("a", "A", {"m1"})}, {folder("a", "A", {"m1", "m2"})}, {folder("a", "A", {"m1", "m3"})},
       "a:A:[m1,m2,m3] "},
      {"a member removed on the service leaves while the folder was edited here",
       {folder("a", "A", {"m1", "m2"})}, {folder("a", "L", {"m1", "m2"})}, {folder("a", "A", {"m2"})},
       "a:L:[m2] "},
      {"a member removed here stays out", {folder("a", "A", {"m1", "m2"})}, {folder("a", "A", {"m2"})},
       {folder("a", "A", {"m1", "m2", "m3"})}, "a:A:[m2,m3] "},
      {"remote member order follows local order first",
       {folder("a", "A", {"m1", "m2"})}, {folder("a", "A", {"m2", "m1"})}, {folder("a", "A", {"m1", "m2"})},
       "a:A:[m2,m1] "},
      {"a repeated member stays repeated", {}, {folder("a", "A", {"m1", "m1"})}, {folder("a", "A", {"m2", "m2"})},
       "a:A:[m1,m1,m2,m2] "},
      {"deleted on the service after an edit here: the deletion wins",
       {folder("a", "A")}, {folder("a", "L", {"m9"})}, {}, ""},
      {"deleted here after an edit on the service: the deletion wins",
       {folder("a", "A")}, {}, {folder("a", "R", {"m9"})}, ""},
      {"created on both sides under one id: local texts, members joined",
       {}, {folder("a", "L", {"m1"}, "l")}, {folder("a", "R", {"m2", "m1"}, "r")}, "a:L:l[m1,m2] "},
      {"new service folders come after the local ones in service order",
       {folder("x", "X")}, {folder("b", "B"), folder("x", "X")},
       {folder("d", "D"), folder("x", "X"), folder("c", "C")}, "b:B:[] x:X:[] d:D:[] c:C:[] "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(merge_folders(c.base, c.local, c.remote)), c.merged) << c.what;
  }
}

class ApplyPulledFoldersTest : public orlavine::testing::TempHomeTest {
 protected:
  static Json payload(const Folders& folders) { return folders_to_sync_value(folders); }
  static Folders local() { return session::folders_load(); }
};

TEST_F(ApplyPulledFoldersTest, FirstSynchronisationWithTheSameListWritesNothing) {
  ASSERT_TRUE(session::folders_save({folder("a", "A")}).ok());
  const auto before = std::filesystem::last_write_time(config::folders_path());
  EXPECT_FALSE(apply_pulled_folders(payload({folder("a", "A")}), 500));
  EXPECT_EQ(std::filesystem::last_write_time(config::folders_path()), before);
  const SyncState state = sync_state_load();
  ASSERT_TRUE(state.folders_base);
  EXPECT_EQ(show(*state.folders_base), "a:A:[] ");
  EXPECT_EQ(state.folders_remote_at, 500);
  EXPECT_EQ(state.folders_version, folders_mtime_ms());
}

TEST_F(ApplyPulledFoldersTest, AMergeThatDiffersFromTheServiceIsWrittenAndLeftToPush) {
  ASSERT_TRUE(session::folders_save({folder("a", "A")}).ok());
  EXPECT_TRUE(apply_pulled_folders(payload({folder("b", "B")}), 500));
  EXPECT_EQ(show(local()), "a:A:[] b:B:[] ");
  const SyncState state = sync_state_load();
  EXPECT_EQ(show(*state.folders_base), "b:B:[] ");
  EXPECT_EQ(state.folders_version, 0);  // the next push sends the merged list
}

TEST_F(ApplyPulledFoldersTest, AnUntouchedLocalListTakesTheServicesListAsItIs) {
  ASSERT_TRUE(session::folders_save({folder("a", "A"), folder("b", "B")}).ok());
  SyncState state;
  state.folders_base = Folders{folder("a", "A"), folder("b", "B")};
  state.folders_version = folders_mtime_ms();
  ASSERT_TRUE(sync_state_save(state).ok());
  // A merge would keep "a" (created locally as far as an empty base knows);
  // an untouched list simply becomes the service's.
  EXPECT_TRUE(apply_pulled_folders(payload({folder("c", "C"), folder("b", "R")}), 600));
  EXPECT_EQ(show(local()), "c:C:[] b:R:[] ");
  EXPECT_EQ(sync_state_load().folders_version, folders_mtime_ms());
}

TEST_F(ApplyPulledFoldersTest, AMergeEqualToTheLocalListIsNotWrittenButIsPushed) {
  ASSERT_TRUE(session::folders_save({folder("a", "L")}).ok());
  SyncState state;
  state.folders_base = Folders{folder("a", "A")};
  state.folders_version = 1;  // the local file is newer: changed here
  ASSERT_TRUE(sync_state_save(state).ok());
  EXPECT_FALSE(apply_pulled_folders(payload({folder("a", "A")}), 700));
  EXPECT_EQ(show(local()), "a:L:[] ");
  EXPECT_EQ(sync_state_load().folders_version, 1);
}

// A run pushed its folder list and ended before it recorded the answer; the
// service now holds another, newer list. When that list has a folder made
// here since the base, the service took the pushed list and another device
// changed it, so what the pushed list had and that one lacks was removed
// there; otherwise the pushed list may never have reached the service, and
// the changes made here stay.
TEST_F(ApplyPulledFoldersTest, APushWhoseAnswerWasLostIsTheBaseWhenTheServicesListHasAFolderOnlyItCarried) {
  struct Case {
    const char* what;
    std::optional<Folders> base;
    Folders pushed;  // folders.json as it was pushed
    Folders remote;
    std::int64_t remote_at;  // the pushed list went out at 500
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a first exchange; another device deleted one of its folders", std::nullopt,
       {folder("a", "A", {"m1"}), folder("b", "B")}, {folder("b", "B")}, 600, "b:B:[] "},
      {"a folder made here; a member added here removed elsewhere", Folders{folder("a", "A", {"m1"})},
       {folder("a", "A", {"m1", "m2"}), folder("n", "N")}, {folder("a", "A", {"m1"}), folder("n", "N")}, 600,
       "a:A:[m1] n:N:[] "},
      {"no folder of its own on the service: a folder made here stays", Folders{folder("a", "A")},
       {folder("a", "A"), folder("n", "N")}, {folder("a", "A", {"m1"})}, 600, "a:A:[m1] n:N:[] "},
      {"a move made here, another device's newer list without it", Folders{folder("a", "A", {"m1"}), folder("b", "B")},
       {folder("a", "A"), folder("b", "B", {"m1"})}, {folder("a", "A", {"m1"}), folder("b", "B"), folder("c", "C")},
       600, "a:A:[] b:B:[m1] c:C:[] "},
      {"an older list cannot have replaced the pushed one", std::nullopt, {folder("a", "A"), folder("b", "B")},
       {folder("b", "B")}, 400, "a:A:[] b:B:[] "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(session::folders_save(c.pushed).ok());
    SyncState state;
    state.folders_base = c.base;
    state.folders_pending = SyncState::PendingFolders{c.pushed, 500, folders_mtime_ms()};
    ASSERT_TRUE(sync_state_save(state).ok());
    (void)apply_pulled_folders(payload(c.remote), c.remote_at);
    EXPECT_EQ(show(local()), c.expected);
    EXPECT_FALSE(sync_state_load().folders_pending);
  }
}

// A run wrote a merged list into folders.json and ended before it recorded
// the list it pulled; the user then changes the folders here (and the
// assistant, a deletion or a move of a meeting would alike). Once the change
// is written the file no longer shows the merged list, so the folder store
// has the sync settle the mark first: the next pulled list, in which another
// device moved a meeting, is merged from the list pulled then rather than
// joined with it, which would leave the meeting in both folders.
TEST_F(ApplyPulledFoldersTest, AFolderChangeHereSettlesTheMarkOfAMergedListFirst) {
  const Folders pulled = {folder("a", "A", {"m1"}), folder("b", "B")};
  const Folders merged = {folder("a", "A", {"m1"}), folder("b", "B"), folder("c", "C")};
  ASSERT_TRUE(session::folders_save(merged).ok());
  SyncState state;
  state.folders_merging = SyncState::MergingFolders{pulled, 500, merged};
  ASSERT_TRUE(sync_state_save(state).ok());

  ASSERT_TRUE(session::folders_update("c", "Renamed", std::nullopt).ok());
  (void)apply_pulled_folders(payload({folder("a", "A"), folder("b", "B", {"m1"})}), 600);
  EXPECT_EQ(show(local()), "a:A:[] b:B:[m1] c:Renamed:[] ");
}

TEST_F(ApplyPulledFoldersTest, UnreadablePayloadsAndADamagedLocalFileChangeNothing) {
  ASSERT_TRUE(session::folders_save({folder("a", "A")}).ok());
  for (std::string_view bad : {R"([{"id": "b", "title": "B"}])", R"({"id": "b", "title": "B", "created_at": 1})",
                               R"([{"id": "b", "title": "B", "created_at": 1}, 3])"}) {
    EXPECT_FALSE(apply_pulled_folders(parse_json(bad).value(), 1)) << bad;
  }
  EXPECT_EQ(show(local()), "a:A:[] ");
  EXPECT_FALSE(std::filesystem::exists(config::sync_state_path()));

  orlavine::testing::write_file(config::folders_path(), "[{");
  EXPECT_FALSE(apply_pulled_folders(payload({folder("b", "B")}), 1));
  EXPECT_EQ(orlavine::testing::read_file(config::folders_path()), "[{");
  EXPECT_FALSE(std::filesystem::exists(config::sync_state_path()));
}

// A run ended at either step of the file's write (before its temporary file,
// before its rename): the list is as it was, nothing says the service's was
// taken, the lock is not broken (the user's folder changes and the next run
// go on in the same process), and the next run takes the list.
TEST_F(ApplyPulledFoldersTest, ARunEndedAtTheWriteLeavesTheListAndTheLockWhole) {
  for (std::size_t at : {1u, 2u}) {
    SCOPED_TRACE(at);
    const std::string here = fmt::format("a{}", at);
    const std::string there = fmt::format("b{}", at);
    ASSERT_TRUE(session::folders_save({folder(here, "A")}).ok());
    const std::string base_before = show(sync_state_load().folders_base.value_or(Folders{}));
    {
      // Counted over folders.json's own steps: the state is saved before it.
      std::size_t folder_steps = 0;
      testing::WriteSteps steps([&](const std::filesystem::path& target, std::size_t) {
        if (target == config::folders_path() && ++folder_steps == at) throw testing::RunEnded{};
      });
      EXPECT_THROW(apply_pulled_folders(payload({folder(there, "B")}), 500), testing::RunEnded);
    }
    EXPECT_EQ(show(local()), here + ":A:[] ");
    EXPECT_EQ(show(sync_state_load().folders_base.value_or(Folders{})), base_before);
    EXPECT_FALSE(session::FOLDERS_LOCK.is_poisoned());
    ASSERT_TRUE(session::folders_update(here, "L", std::nullopt).ok());
    EXPECT_TRUE(apply_pulled_folders(payload({folder(there, "B")}), 500));
    EXPECT_EQ(show(local()), here + ":L:[] " + there + ":B:[] ");
    EXPECT_EQ(show(*sync_state_load().folders_base), there + ":B:[] ");
  }
}

}  // namespace
}  // namespace orlavine::sync
