// A deletion against a later edit made elsewhere, with two and three devices
// and one fake service; each step of a device is a new process. The rule: a
// deletion wins unless the user edited the meeting after it; the newest
// version of a meeting wins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/deletion.h"
#include "sync/sync_run.h"
#include "sync/sync_state.h"
#include "sync/test_devices.h"

namespace orlavine::sync {
namespace {

using namespace orlavine::sync::testing;

const std::string ID = "20240102-093000-123";

void sync_in_new_process(Device& device) {
  restart(device);
  device.sync();
}

// The user renames the meeting on the device in use, as the rename command does.
void rename(const std::string& title) {
  ASSERT_TRUE(session::set_session_title(ID, title).ok());
  touch_later(session::record_path(ID).value());
  record_user_edit(ID);
}

void delete_here(std::int64_t at) {
  record_deletion(ID, at);
  session::delete_session_files(ID);
}

bool has_meeting(const Device& device) {
  device.use();
  return session::load_session_record(ID).ok();
}

class DeletionConflictTest : public ::testing::Test {
 protected:
  void TearDown() override { config::set_profile_dir_override(std::nullopt); }
};

TEST_F(DeletionConflictTest, ADeletionMadeHereIsNotUndoneByTheEchoOfItsOwnPushAndYieldsToALaterEdit) {
  for (const bool renamed_on_b : {false, true}) {
    SCOPED_TRACE(renamed_on_b ? "B renamed it after the deletion" : "no edit after the deletion");
    FakeService service;
    FakeSync store{service};
    Device a("a@x");
    Device b("a@x");
    a.use();
    ASSERT_NO_FATAL_FAILURE(record_meeting(ID, "Original"));
    make_an_hour_old(ID);
    a.sync();
    b.sync();
    // A deletes it before pulling back the echo of its push; B renames it later.
    a.use();
    delete_here(now_ms() - 60'000);
    if (renamed_on_b) {
      b.use();
      ASSERT_NO_FATAL_FAILURE(rename("Renomeada em B"));
    }

    sync_in_new_process(a);
    EXPECT_FALSE(has_meeting(a)) << "the echo brought it back";
    EXPECT_TRUE(store.get("meeting", ID)->deleted);
    for (Device* device : {&b, &a, &b, &a}) sync_in_new_process(*device);

    const auto on_service = store.get("meeting", ID);
    EXPECT_EQ(on_service->deleted, !renamed_on_b);
    EXPECT_EQ(has_meeting(a), renamed_on_b);
    EXPECT_EQ(has_meeting(b), renamed_on_b);
    if (renamed_on_b) {
      EXPECT_EQ(on_service->payload["record"]["title"], "Renomeada em B");
      a.use();
      const MeetingFiles on_a = meeting_files(ID);
      EXPECT_EQ(on_a.record->title, "Renomeada em B");
      b.use();
      EXPECT_EQ(meeting_files(ID), on_a);
    }
  }
}

TEST_F(DeletionConflictTest, AHeldDeletionGivesWayToALaterEditSoTheBusyDeviceKeepsTheMeeting) {
  FakeService service;
  FakeSync store{service};
  Device a("a@x");
  Device b("a@x");
  Device c("a@x");
  a.use();
  ASSERT_NO_FATAL_FAILURE(record_meeting(ID, "Original"));
  make_an_hour_old(ID);
  a.sync();
  b.sync();
  c.sync();

  // B transcribes it again, in a process that runs the work.
  ASSERT_TRUE(start_transcribing_again(b, ID));
  // A deletes it; C renames it afterwards and keeps it.
  a.use();
  delete_here(now_ms() - 60'000);
  sync_in_new_process(a);
  // B, busy, holds the deletion.
  b.sync();
  b.use();
  ASSERT_TRUE(sync_state_load().held.contains(ID));
  c.use();
  ASSERT_NO_FATAL_FAILURE(rename("Renomeada em C"));
  sync_in_new_process(c);
  ASSERT_FALSE(store.get("meeting", ID)->deleted);
  // B, still busy, pulls C's version, newer than the deletion.
  b.sync();
  b.use();
  EXPECT_FALSE(sync_state_load().held.contains(ID));

  // The work ends, in a new process.
  restart(b);
  b.use();
  ASSERT_TRUE(session::write_transcript(ID, {{0.0, 2.0, "Você", "voce", "Transcrito de novo"}}).ok());
  ASSERT_TRUE(session::update_session_record(ID, [](SessionRecord& r) {
                r.state = SessionState::Done;
                return Ok();
              }).ok());
  for (Device* device : {&b, &a, &c, &b, &a, &c}) sync_in_new_process(*device);

  // Kept everywhere, the same newest version on every device and the service.
  ASSERT_FALSE(store.get("meeting", ID)->deleted);
  ASSERT_TRUE(has_meeting(b));
  const MeetingFiles on_b = meeting_files(ID);
  EXPECT_EQ(store.get("meeting", ID)->payload["record"]["title"], on_b.record->title);
  for (Device* device : {&a, &c}) {
    ASSERT_TRUE(has_meeting(*device));
    EXPECT_EQ(meeting_files(ID), on_b);
  }
}

}  // namespace
}  // namespace orlavine::sync
