// What a device already has is neither written again nor forgotten: the
// version it sent or took comes back without a rewrite, and a damaged
// sync.json gives way to its last good copy rather than to a fresh start.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/log.h"
#include "session/deletion.h"
#include "sync/sync_run.h"
#include "sync/sync_state.h"
#include "sync/test_devices.h"

namespace orlavine::sync {
namespace {

using namespace orlavine::sync::testing;

std::string meeting_id(int n) { return fmt::format("20240102-0930{:02}-123", n); }

// Which file each path is, and when and how it was last replaced.
std::map<std::string, std::optional<FileStamp>> stamps(int meetings) {
  std::map<std::string, std::optional<FileStamp>> out;
  for (int n = 0; n < meetings; ++n) {
    for (const auto& path : session::session_file_paths(meeting_id(n))) out[path.string()] = file_stamp(path);
  }
  return out;
}

TEST_F(SyncRunTest, AVersionThisDeviceSentOrTookComesBackWithoutBeingWrittenAgain) {
  Device a("a@x");
  Device b("a@x");
  a.use();
  for (int n = 0; n < 3; ++n) ASSERT_NO_FATAL_FAILURE(record_meeting(meeting_id(n), fmt::format("R{}", n)));
  a.sync();
  a.use();
  const auto sent = stamps(3);
  a.sync();  // the echo of the push
  a.use();
  EXPECT_EQ(stamps(3), sent);
  EXPECT_TRUE(a.changed_ids().empty());

  b.sync();
  b.use();
  const auto taken = stamps(3);
  const std::size_t announced = b.changed_ids().size();
  EXPECT_EQ(announced, 3u);
  // The same page again, as after a run that ended before its cursor was saved.
  change_sync_state([](SyncState& state) { state.cursor = 0; });
  b.sync();
  b.use();
  EXPECT_EQ(stamps(3), taken);
  EXPECT_EQ(b.changed_ids().size(), announced);

  // A newer version of one of them is still taken.
  a.use();
  ASSERT_TRUE(session::set_session_title(meeting_id(1), "Nova").ok());
  touch_later(session::record_path(meeting_id(1)).value());
  a.sync();
  b.sync();
  b.use();
  EXPECT_EQ(session::load_session_record(meeting_id(1))->title, "Nova");
}

TEST_F(SyncRunTest, ADamagedSyncStateGivesWayToItsLastGoodCopyAndNothingDeletedComesBack) {
  Device a("a@x");
  a.use();
  for (int n = 0; n < 3; ++n) ASSERT_NO_FATAL_FAILURE(record_meeting(meeting_id(n), fmt::format("R{}", n)));
  a.sync();
  a.sync();
  a.use();
  for (int n : {0, 1}) {
    record_deletion(meeting_id(n), now_ms());
    session::delete_session_files(meeting_id(n));
  }
  const std::string whole = read_file(config::sync_state_path());
  write_file(config::sync_state_path(), whole.substr(0, whole.size() / 2));
  const std::size_t pushes_before = pushes(service).size();

  LogCapture log;
  a.sync();
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[sync] sync.json não se lê; usada a última cópia boa, sync.json.bak"),
            lines.end());
  // Only the two deletions go out; nothing comes back.
  const auto sent = pushes(service);
  ASSERT_EQ(sent.size(), pushes_before + 1);
  EXPECT_EQ(pushed_ids(sent.back()), (std::vector<std::string>{meeting_id(0), meeting_id(1)}));
  a.use();
  for (int n : {0, 1}) {
    EXPECT_FALSE(session::load_session_record(meeting_id(n)).ok()) << n;
    EXPECT_TRUE(store.get("meeting", meeting_id(n))->deleted) << n;
  }
  EXPECT_TRUE(session::load_session_record(meeting_id(2)).ok());
}

}  // namespace
}  // namespace orlavine::sync
