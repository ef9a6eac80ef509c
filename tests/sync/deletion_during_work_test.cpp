// A deletion from another device that arrives while this device works on the
// meeting (records, transcribes, writes its note) waits for the work to end;
// the work's own writes do not keep the meeting, the user's later edits do.
// Two devices and one fake service; each step of a device is a new process.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/clock.h"
#include "session/deletion.h"
#include "sync/sync_run.h"
#include "sync/sync_state.h"
#include "sync/test_devices.h"

namespace orlavine::sync {
namespace {

using namespace orlavine::sync::testing;

const std::string ID = "20240102-093000-123";

struct TwoDevices {
  // The meeting, recorded on A an hour ago and known to both, is deleted on B at
  // `deleted_at`; B syncs. Then A starts transcribing it again, in a new
  // process, and syncs while the work runs.
  void delete_on_b_then_transcribe_on_a(std::int64_t deleted_at) {
    a.use();
    ASSERT_NO_FATAL_FAILURE(record_meeting(ID, "Original"));
    make_an_hour_old(ID);
    a.sync();
    b.sync();

    b.use();
    record_deletion(ID, deleted_at);
    session::delete_session_files(ID);
    b.sync();
    ASSERT_TRUE(store.get("meeting", ID)->deleted);

    restart(a);
    a.use();
    {
      auto manager = session::lock_session_manager(*a.sessions.manager);
      manager->transcribing.insert(ID);
    }
    ASSERT_TRUE(session::update_session_record(ID, [](SessionRecord& r) {
                  r.state = SessionState::Processing;
                  r.progress = "Transcrevendo (pode levar alguns minutos)…";
                  return Ok();
                }).ok());
    a.sync();
  }

  // The worker's last writes, in a new process: the transcript, then the record.
  void finish_transcription_on_a() {
    restart(a);
    a.use();
    ASSERT_TRUE(session::write_transcript(ID, {{0.0, 2.0, "Você", "voce", "Transcrito de novo"}}).ok());
    ASSERT_TRUE(session::update_session_record(ID, [](SessionRecord& r) {
                  r.state = SessionState::Done;
                  r.progress = "Pronto.";
                  return Ok();
                }).ok());
  }

  FakeService service;
  FakeSync store{service};
  Device a{"a@x"};
  Device b{"a@x"};
};

class DeletionDuringWorkTest : public ::testing::Test {
 protected:
  void TearDown() override { config::set_profile_dir_override(std::nullopt); }
};

TEST_F(DeletionDuringWorkTest, AMeetingDeletedWhileBeingTranscribedStaysDeletedEverywhereOnceTheWorkEnds) {
  TwoDevices w;
  ASSERT_NO_FATAL_FAILURE(w.delete_on_b_then_transcribe_on_a(now_ms()));
  // Held: the meeting stays while the work runs, and is not sent back.
  w.a.use();
  EXPECT_TRUE(sync_state_load().held.contains(ID));
  EXPECT_TRUE(session::load_session_record(ID).ok());
  EXPECT_TRUE(w.store.get("meeting", ID)->deleted);

  ASSERT_NO_FATAL_FAILURE(w.finish_transcription_on_a());
  w.a.sync();
  w.b.sync();
  w.a.use();
  for (const auto& path : session::session_file_paths(ID)) EXPECT_FALSE(fs::exists(path)) << path;
  const SyncState state = sync_state_load();
  EXPECT_FALSE(state.held.contains(ID));
  EXPECT_FALSE(state.meetings.contains(ID));
  EXPECT_TRUE(w.store.get("meeting", ID)->deleted);
  // And it stays so: neither device sends it again.
  w.a.sync();
  w.b.sync();
  EXPECT_TRUE(w.store.get("meeting", ID)->deleted);
  w.b.use();
  EXPECT_FALSE(fs::exists(session::record_path(ID).value()));
}

TEST_F(DeletionDuringWorkTest, ARenameAfterAHeldDeletionKeepsTheMeetingAndSendsItAgain) {
  struct Case {
    const char* name;
    std::int64_t deletion_from_now_ms;  // when B deleted it, against the rename made now
    bool kept;
  };
  const Case cases[] = {
      {"renamed after the deletion", -60'000, true},
      {"renamed before the deletion", 60'000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoDevices w;
    ASSERT_NO_FATAL_FAILURE(w.delete_on_b_then_transcribe_on_a(now_ms() + c.deletion_from_now_ms));
    ASSERT_NO_FATAL_FAILURE(w.finish_transcription_on_a());
    // The user renames it, as the rename command does.
    restart(w.a);
    w.a.use();
    ASSERT_TRUE(session::set_session_title(ID, "editada depois da exclusão").ok());
    record_user_edit(ID);
    // A's run comes a second after the rename. In the run's own millisecond
    // the rename would tie with a deletion stamped ahead of A's clock (which
    // counts as now), and a tie keeps the meeting.
    ManualClock a_second_later(std::chrono::system_clock::now() + std::chrono::seconds(1));
    w.a.clock = &a_second_later;
    w.a.sync();

    w.a.use();
    EXPECT_FALSE(sync_state_load().held.contains(ID));
    EXPECT_EQ(session::load_session_record(ID).ok(), c.kept);
    const auto on_service = w.store.get("meeting", ID);
    EXPECT_EQ(on_service->deleted, !c.kept);
    w.b.sync();
    w.b.use();
    auto on_b = session::load_session_record(ID);
    ASSERT_EQ(on_b.ok(), c.kept);
    if (c.kept) {
      EXPECT_EQ(on_service->payload["record"]["title"], "editada depois da exclusão");
      EXPECT_EQ(on_b->title, "editada depois da exclusão");
      EXPECT_EQ(session::load_segments(ID), (std::vector<session::Segment>{{0.0, 2.0, "Você", "voce",
                                                                            "Transcrito de novo"}}));
    }
  }
}

// A third device renamed the meeting after the deletion, so the service has
// it again: the deletion A holds for its work gives way to that version.
TEST_F(DeletionDuringWorkTest, AHeldDeletionGivesWayToANewerVersionPulledDuringTheWork) {
  TwoDevices w;
  Device c{"a@x"};
  w.a.use();
  ASSERT_NO_FATAL_FAILURE(record_meeting(ID, "Original"));
  make_an_hour_old(ID);
  w.a.sync();
  c.sync();
  ASSERT_NO_FATAL_FAILURE(w.delete_on_b_then_transcribe_on_a(now_ms() - 60'000));
  w.a.use();
  ASSERT_TRUE(sync_state_load().held.contains(ID));

  // Renamed on C after the deletion, before C heard of it: C keeps it.
  c.use();
  ASSERT_TRUE(session::set_session_title(ID, "renomeada em C").ok());
  record_user_edit(ID);
  c.sync();
  ASSERT_FALSE(w.store.get("meeting", ID)->deleted);

  w.a.sync();  // still transcribing
  w.a.use();
  EXPECT_FALSE(sync_state_load().held.contains(ID));
  ASSERT_NO_FATAL_FAILURE(w.finish_transcription_on_a());
  w.a.sync();
  w.a.use();
  const auto on_a = session::load_session_record(ID);
  ASSERT_TRUE(on_a.ok());
  EXPECT_EQ(on_a->title, "renomeada em C");
  EXPECT_EQ(session::load_segments(ID),
            (std::vector<session::Segment>{{0.0, 2.0, "Você", "voce", "Transcrito de novo"}}));
  EXPECT_FALSE(w.store.get("meeting", ID)->deleted);
}

TEST_F(DeletionDuringWorkTest, WithNoRunDuringTheWorkOnlyTheUsersEditKeepsTheMeeting) {
  struct Case {
    const char* name;
    bool renamed;
  };
  for (const Case& c : {Case{"transcribed again", false}, Case{"transcribed again and renamed", true}}) {
    SCOPED_TRACE(c.name);
    TwoDevices w;
    w.a.use();
    ASSERT_NO_FATAL_FAILURE(record_meeting(ID, "Original"));
    make_an_hour_old(ID);
    w.a.sync();
    w.b.sync();
    w.b.use();
    record_deletion(ID, now_ms() - 60'000);
    session::delete_session_files(ID);
    w.b.sync();
    // A transcribes it again after the deletion, without a run meanwhile.
    ASSERT_NO_FATAL_FAILURE(w.finish_transcription_on_a());
    if (c.renamed) {
      ASSERT_TRUE(session::set_session_title(ID, "renomeada").ok());
      record_user_edit(ID);
    }
    w.a.sync();
    w.a.use();
    EXPECT_EQ(session::load_session_record(ID).ok(), c.renamed);
    EXPECT_EQ(w.store.get("meeting", ID)->deleted, !c.renamed);
  }
}

}  // namespace
}  // namespace orlavine::sync
