// The rules that weigh the service's times against this device's hold from one
// run to the next: what a run decided is what the service keeps, so the next
// run does not undo it. Each run is a new process.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "session/deletion.h"
#include "session/detail.h"
#include "session/private_notes.h"
#include "session/store.h"
#include "session/transcript.h"
#include "sync/sync_run.h"
#include "sync/sync_state.h"
#include "sync/test_devices.h"
#include "sync/write_steps.h"

namespace orlavine::sync {
namespace {

using namespace orlavine::sync::testing;

const std::string ID = "20240102-093000-123";

// What a device shows of the meeting after a run, and what the service holds.
struct Seen {
  std::optional<std::string> title;  // none: the meeting is gone here
  std::optional<std::string> on_service;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  return out << "here: " << seen.title.value_or("(gone)") << ", service: " << seen.on_service.value_or("(deleted)");
}

// The meeting, recorded an hour ago on `device` and exchanged by its run.
void exchange_an_hour_old_meeting(Device& device) {
  device.use();
  ASSERT_NO_FATAL_FAILURE(record_meeting(ID, "Original"));
  make_an_hour_old(ID);
  device.sync();
}

// What the service holds of the meeting, as another device changed it:
// titled "De outro".
Json version_from_elsewhere(const FakeSync& store) {
  Json theirs = store.get("meeting", ID)->payload;
  theirs["record"] = session::session_record_to_value(done_record(ID, "De outro"));
  return theirs;
}

TEST(TimeRulesTest, AServiceTimeAheadOfThisClockAgainstAnEditMadeHereEndsTheSameOverThreeRuns) {
  constexpr std::int64_t HOUR = 3'600'000;
  struct Case {
    const char* name;
    std::int64_t ahead_ms;
  };
  const Case cases[] = {
      {"an hour ahead", HOUR},
      {"23 hours ahead", 23 * HOUR},
      {"25 hours ahead", 25 * HOUR},
      {"ten years ahead", 10 * 365 * 24 * HOUR},
  };
  for (const Case& c : cases) {
    for (const bool deletion : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (deletion ? ", a deletion" : ", a version"));
      FakeService service;
      FakeSync store{service};
      Device a("a@x");
      ASSERT_NO_FATAL_FAILURE(exchange_an_hour_old_meeting(a));
      // The user renames it here; meanwhile a device whose clock runs fast
      // changed or deleted it.
      a.use();
      ASSERT_TRUE(session::set_session_title(ID, "Renomeada aqui").ok());
      record_user_edit(ID);
      if (deletion) {
        store.put("meeting", ID, now_ms() + c.ahead_ms, true, nullptr);
      } else {
        Json theirs = pulled_meeting(ID, "De um relógio adiantado");
        theirs["record"] = session::session_record_to_value(done_record(ID, "De um relógio adiantado"));
        store.put("meeting", ID, now_ms() + c.ahead_ms, false, theirs);
      }
      // The runs come a second after the rename, and a minute apart: an edit
      // in a run's own millisecond would tie with the time ahead (which
      // counts as now), and a tie keeps the edit.
      ManualClock later(std::chrono::system_clock::now() + std::chrono::seconds(1));
      a.clock = &later;

      std::vector<Seen> runs;
      for (int run = 0; run < 3; ++run) {
        restart(a);
        a.sync();
        later.advance(std::chrono::minutes(1));
        a.use();
        Seen seen;
        if (auto record = session::load_session_record(ID)) seen.title = record->title;
        if (auto stored = store.get("meeting", ID); stored && !stored->deleted) {
          seen.on_service = stored->payload["record"]["title"].get<std::string>();
        }
        runs.push_back(seen);
      }
      // The first run's outcome stands, and this device shows what the service has.
      EXPECT_EQ(runs[1], runs[0]);
      EXPECT_EQ(runs[2], runs[0]);
      EXPECT_EQ(runs[0].title, runs[0].on_service);
      // Ahead of this clock counts as now: later than the edit.
      EXPECT_EQ(runs[0].title,
                deletion ? std::nullopt : std::optional<std::string>("De um relógio adiantado"));
    }
  }
}

TEST(TimeRulesTest, ABusyDeviceWhoseClockIsTwoDaysBehindLetsANewerVersionCancelAHeldDeletion) {
  FakeService service;
  FakeSync store{service};
  Device a("a@x");
  Device b("a@x");
  Device c("a@x");
  ManualClock behind(std::chrono::system_clock::now() - std::chrono::hours(48));
  b.clock = &behind;
  a.use();
  ASSERT_NO_FATAL_FAILURE(record_meeting(ID, "Original"));
  make_an_hour_old(ID);
  for (Device* device : {&a, &b, &c}) device->sync();

  // B transcribes it again; A deletes it, and C renames it after that.
  ASSERT_TRUE(start_transcribing_again(b, ID));
  a.use();
  record_deletion(ID, now_ms() - 60'000);
  session::delete_session_files(ID);
  a.sync();
  b.sync();
  b.use();
  ASSERT_TRUE(sync_state_load().held.contains(ID));
  c.use();
  ASSERT_TRUE(session::set_session_title(ID, "Renomeada em C").ok());
  record_user_edit(ID);
  c.sync();
  ASSERT_FALSE(store.get("meeting", ID)->deleted);
  b.sync();
  b.use();
  EXPECT_FALSE(sync_state_load().held.contains(ID));

  // The work ends; every device runs twice.
  ASSERT_TRUE(end_transcribing(b, ID));
  for (Device* device : {&b, &a, &c, &b, &a, &c}) {
    restart(*device);
    device->sync();
  }
  EXPECT_FALSE(store.get("meeting", ID)->deleted);
  for (Device* device : {&a, &b, &c}) {
    device->use();
    EXPECT_TRUE(session::load_session_record(ID).ok());
  }
}

TEST(TimeRulesTest, ARefusedDeletionOrRenameOnADeviceWhoseClockIsBehindIsUndoneWithALogLine) {
  for (const bool deletion : {true, false}) {
    SCOPED_TRACE(deletion ? "a deletion" : "a rename");
    FakeService service;
    FakeSync store{service};
    ManualClock behind(std::chrono::time_point_cast<Clock::wall_time::duration>(std::chrono::system_clock::now() -
                                                                                  std::chrono::hours(2)));
    Device a("a@x");
    a.clock = &behind;
    a.use();
    ASSERT_NO_FATAL_FAILURE(record_meeting(ID, "Original"));
    for (const fs::path& path : session::session_file_paths(ID)) {
      std::error_code missing;
      fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(3), missing);
    }
    a.sync();
    // Another device changed it half an hour ago; then A, whose clock is two
    // hours behind, deletes or renames it.
    Json theirs = pulled_meeting(ID, "De outro");
    theirs["record"] = session::session_record_to_value(done_record(ID, "De outro"));
    store.put("meeting", ID, now_ms() - 1'800'000, false, theirs);
    a.use();
    const std::int64_t a_now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   behind.wall_now().time_since_epoch())
                                   .count();
    if (deletion) {
      record_deletion(ID, a_now);
      session::delete_session_files(ID);
    } else {
      ASSERT_TRUE(session::set_session_title(ID, "Renomeada aqui").ok());
      fs::last_write_time(session::record_path(ID).value(),
                          fs::file_time_type::clock::now() - std::chrono::minutes(115));
      record_user_edit(ID);
    }
    // The service refuses it; the next run takes the service's version
    // back, and says that the change made here was undone.
    LogCapture log;
    a.sync();
    a.sync();
    EXPECT_TRUE(log.contains(fmt::format("pull: a {} de {} feita aqui perdeu para a versão do serviço, mais nova",
                                         deletion ? "exclusão" : "mudança", ID)))
        << ::testing::PrintToString(log.lines());
    EXPECT_EQ(store.get("meeting", ID)->payload["record"]["title"], "De outro");
    a.use();
    EXPECT_EQ(session::load_session_record(ID)->title, "De outro");
  }
}

// A file clock that stands at one tick: every write of the meeting's files
// takes its time, as writes close together do on a coarse clock, until the
// program waits for it to pass a time.
class StandingFileClock {
 public:
  explicit StandingFileClock(std::int64_t at)
      : steps_([](const fs::path& target, std::size_t) {
          if (target.filename().string().rfind(ID, 0) != 0) return;
          fs::path written = target;
          written += ".tmp";
          const timespec times[2] = {{0, UTIME_OMIT}, {tick_ / 1000, (tick_ % 1000) * 1'000'000}};
          (void)::utimensat(AT_FDCWD, written.c_str(), times, 0);
        }) {
    tick_ = at;
    set_file_clock_hook(&pass);
  }
  ~StandingFileClock() { set_file_clock_hook(nullptr); }
  StandingFileClock(const StandingFileClock&) = delete;
  StandingFileClock& operator=(const StandingFileClock&) = delete;

 private:
  static void pass(std::int64_t ms) { tick_ = std::max<std::int64_t>(tick_, ms + 1); }
  static inline std::atomic<std::int64_t> tick_ = 0;
  WriteSteps steps_;
};

// An edit in the same tick of the file clock as the run's write of the
// meeting (a pull), or as its read of it (a push, the edit landing while the
// request is out), is newer than the version the run exchanged: it goes out
// at the next run, and is not replaced.
TEST(TimeRulesTest, AnEditInTheSameFileTimeTickAsTheRunsWriteOrReadOfTheMeetingGoesOut) {
  for (const bool pulled : {true, false}) {
    SCOPED_TRACE(pulled ? "after the pull wrote it" : "while the push sends it");
    FakeService service;
    FakeSync store{service};
    Device a("a@x");
    ASSERT_NO_FATAL_FAILURE(exchange_an_hour_old_meeting(a));
    const auto edit = [&](const std::string& title) {
      a.use();
      ASSERT_TRUE(session::set_session_title(ID, title).ok());
      record_user_edit(ID);
    };
    StandingFileClock clock(now_ms() - 1000);
    if (pulled) {
      Json theirs = pulled_meeting(ID, "De outro");
      theirs["record"] = session::session_record_to_value(done_record(ID, "De outro"));
      store.put("meeting", ID, now_ms() - 60'000, false, theirs);
      a.sync();
      a.use();
      ASSERT_EQ(session::load_session_record(ID)->title, "De outro");
      edit("Editada no mesmo tique");
    } else {
      edit("Primeira");
      store.before_next_push([&] { edit("Editada no mesmo tique"); });
      a.sync();
      ASSERT_EQ(store.get("meeting", ID)->payload["record"]["title"], "Primeira");
    }
    a.sync();
    EXPECT_EQ(store.get("meeting", ID)->payload["record"]["title"], "Editada no mesmo tique");
    a.use();
    EXPECT_EQ(session::load_session_record(ID)->title, "Editada no mesmo tique");
  }
}

// The user saves the meeting's private notes or its transcript, in the
// window or through the assistant, while a pull writes a newer version of
// that meeting: between its write of that part and its last write. The edit
// is newer than the version the run records as exchanged, so it goes out at
// the next run and is never replaced by the version it came after. The save
// waits for the pull's writes of the meeting to end (the meeting's lock), so
// the step is held open until the save ends or has had time to reach it.
TEST(TimeRulesTest, AnEditSavedWhileThePullWritesTheSameMeetingGoesOut) {
  struct Case {
    const char* name;
    std::function<bool()> save;
    std::function<std::string(const Json&)> sent;
  };
  const Case cases[] = {
      {"its private notes",
       [] {
         std::optional<std::string> stale;
         return session::write_private_notes_over(ID, "Minhas notas", std::nullopt, stale).ok() && !stale;
       },
       [](const Json& payload) { return payload.value("private_notes", ""); }},
      {"its transcript",
       [] { return session::replace_transcript(ID, {{0.0, 1.5, "Você", "voce", "Minhas notas"}}).ok(); },
       [](const Json& payload) {
         return payload["segments"].is_array() && !payload["segments"].empty()
                    ? payload["segments"][0].value("text", "")
                    : std::string();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service;
    FakeSync store{service};
    Device a("a@x");
    ASSERT_NO_FATAL_FAILURE(exchange_an_hour_old_meeting(a));
    Json theirs = version_from_elsewhere(store);
    theirs["private_notes"] = "De outro";
    theirs["segments"] = Json::array({Json{{"start", 0.0}, {"end", 1.5}, {"speaker", "Você"}, {"channel", "voce"},
                                           {"text", "De outro"}}});
    store.put("meeting", ID, now_ms() - 60'000, false, theirs);

    std::mutex mutex;
    std::condition_variable changed;
    bool saved = false;
    bool save_ok = false;
    std::thread saving;
    WriteSteps steps([&](const fs::path& target, std::size_t) {
      // The participants file is the pull's last write of the meeting.
      if (saving.joinable() || target != session::participants_path(ID).value()) return;
      saving = std::thread([&] {
        const bool ok = c.save();
        if (ok) record_user_edit(ID);
        std::lock_guard lock(mutex);
        saved = true;
        save_ok = ok;
        changed.notify_all();
      });
      std::unique_lock lock(mutex);
      changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return saved; });
    });
    a.sync();
    ASSERT_TRUE(saving.joinable());
    saving.join();
    ASSERT_TRUE(save_ok);
    a.use();
    ASSERT_EQ(session::load_session_record(ID)->title, "De outro");
    a.sync();
    EXPECT_EQ(c.sent(store.get("meeting", ID)->payload), "Minhas notas");
    EXPECT_EQ(store.get("meeting", ID)->payload["record"]["title"], "De outro");
  }
}

// The user deletes or renames the meeting just as a pull has written a newer
// version of it, before the run records that version: the change waited for
// the pull's writes, and it goes out at the next run, the rename even when
// that run's push failed and a deletion from another device, older than the
// rename, came first.
TEST(TimeRulesTest, AChangeMadeOnceThePullWroteTheMeetingGoesOut) {
  static std::atomic<bool> deletion;
  static std::atomic<bool> changed;
  static FakeSync* service_store = nullptr;
  for (const bool deleting : {true, false}) {
    SCOPED_TRACE(deleting ? "a deletion" : "a rename");
    FakeService service;
    FakeSync store{service};
    Device a("a@x");
    ASSERT_NO_FATAL_FAILURE(exchange_an_hour_old_meeting(a));
    Json theirs = version_from_elsewhere(store);
    store.put("meeting", ID, now_ms() - 60'000, false, theirs);
    deletion = deleting;
    changed = false;
    service_store = &store;
    // As the window does it, on the pull's thread as soon as the pull lets
    // the meeting's lock go.
    struct ChangeOnceWritten {
      ChangeOnceWritten() {
        session::set_record_lock_released_hook([](std::string_view id) {
          if (id != ID || changed.exchange(true)) return;
          if (deletion) {
            record_deletion(ID, now_ms());
            session::delete_session_files(ID);
          } else if (session::set_session_title(ID, "Renomeada aqui").ok()) {
            record_user_edit(ID);
            // This run's push fails.
            service_store->fail_request(1);
          }
        });
      }
      ~ChangeOnceWritten() { session::set_record_lock_released_hook(nullptr); }
      ChangeOnceWritten(const ChangeOnceWritten&) = delete;
      ChangeOnceWritten& operator=(const ChangeOnceWritten&) = delete;
    };
    {
      const ChangeOnceWritten change;
      a.sync();
    }
    ASSERT_TRUE(changed);
    a.use();
    if (deleting) {
      ASSERT_FALSE(session::load_session_record(ID).ok());
    } else {
      ASSERT_EQ(session::load_session_record(ID)->title, "Renomeada aqui");
      ASSERT_EQ(store.get("meeting", ID)->payload["record"]["title"], "De outro");
      // Another device deletes it, before the rename.
      store.put("meeting", ID, now_ms() - 1'000, true, nullptr);
    }
    a.sync();
    const auto stored = store.get("meeting", ID);
    if (deleting) {
      EXPECT_TRUE(stored->deleted);
    } else {
      ASSERT_FALSE(stored->deleted);
      EXPECT_EQ(stored->payload["record"]["title"], "Renomeada aqui");
    }
  }
}

}  // namespace
}  // namespace orlavine::sync
