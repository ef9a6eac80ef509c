/*
 * Exercises the meeting records kept as one JSON file per id in the notes folder: saving, loading,
 * listing, changing them, and finding leftover recordings. Most tests put files in a temporary
 * home, call the store and compare the result or the files on disk. A change is a read, a callback
 * on the record and a write, done as one step against other writers of the same meeting. Two
 * threaded tests hold the store to that, one by counting updates and one by stopping an update
 * halfway.
 */
#include "session/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include "config/paths.h"
#include "helpers.h"
#include "session/files.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "support/thread_state.h"

namespace orlavine::session {
namespace {

namespace fs = std::filesystem;
using orlavine::testing::read_file;
using orlavine::testing::write_file;
using testing::UiLanguage;

// started_at is the same for every record made here, so tests that need an order have to get it
// from the id.
SessionRecord make_record(std::string id, std::string title = "Reunião") {
  SessionRecord r;
  r.id = std::move(id);
  r.title = std::move(title);
  r.state = SessionState::Done;
  r.started_at = 1700000000.25;
  return r;
}

std::vector<std::string> ids_of(const std::vector<SessionRecord>& records) {
  std::vector<std::string> ids;
  for (const auto& r : records) ids.push_back(r.id);
  return ids;
}

class RecordStoreTest : public orlavine::testing::TempHomeTest {};

TEST_F(RecordStoreTest, SaveCreatesTheNotesFolderAndLoadReadsItBack) {
  ASSERT_FALSE(fs::exists(config::notes_dir()));
  const SessionRecord r = make_record("20240101-100000-000");
  ASSERT_TRUE(save_session_record(r).ok());
  // The file is exactly the serialized record, with no final line feed or other addition.
  EXPECT_EQ(read_file(config::notes_dir() / "20240101-100000-000.json"), session_record_to_json(r));
  EXPECT_FALSE(fs::exists(config::notes_dir() / "20240101-100000-000.json.tmp"));
  auto back = load_session_record(r.id);
  ASSERT_TRUE(back.ok()) << back.error().full_text();
  EXPECT_EQ(*back, r);
}

TEST_F(RecordStoreTest, LoadReturnsTheUnderlyingError) {
  auto missing = load_session_record("20240101-100000-000");
  ASSERT_FALSE(missing.ok());
  // The whole text is compared, so a prefix or a file path added to the error would fail here.
  EXPECT_EQ(missing.error().full_text(), "No such file or directory (os error 2)");

  write_file(config::notes_dir() / "bad.json", "{\"id\": \"bad\"}");
  auto bad = load_session_record("bad");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().full_text().find("missing field `title`"), std::string::npos) << bad.error().full_text();

  // \xe9 is é in Latin-1, but followed by a quote it is not valid UTF-8.
  write_file(config::notes_dir() / "latin1.json", "{\"id\": \"x\", \"title\": \"\xe9\"}");
  EXPECT_FALSE(load_session_record("latin1").ok());
}

TEST_F(RecordStoreTest, ListsNewestFirstWithLegacyIdsAndSkipsJunk) {
  for (const char* id : {"20240101-120000", "20240101-120000-000", "20240101-120000-500", "20231231-235959-999",
                         "20240101-115959"}) {
    ASSERT_TRUE(save_session_record(make_record(id)).ok());
  }
  const fs::path notes = config::notes_dir();
  write_file(notes / "20250101-000000-000.json", "{ not json");         // corrupt: skipped
  // This file and the next two hold a valid record, so only their names can keep them out. If one
  // were listed, the id 20240101-120000 would appear twice below.
  write_file(notes / "20250101-000001-000.JSON", read_file(notes / "20240101-120000.json"));  // wrong case
  write_file(notes / ".json", read_file(notes / "20240101-120000.json"));                     // no name
  write_file(notes / "20250101-000002-000.json.tmp", read_file(notes / "20240101-120000.json"));
  write_file(notes / "20240101-120000-500.md", "# note");
  write_file(notes / "20240101-120000-500.private.md", "private");
  fs::create_directories(notes / "20260101-000000-000.json");  // a folder with a record's name

  // Ids sort in descending text order. The legacy id 20240101-120000 is a prefix of the two with
  // milliseconds, so it compares lower and comes after both, yet before 20240101-115959.
  EXPECT_EQ(ids_of(list_session_records()),
            (std::vector<std::string>{"20240101-120000-500", "20240101-120000-000", "20240101-120000",
                                      "20240101-115959", "20231231-235959-999"}));
}

TEST_F(RecordStoreTest, ListingKeepsOnlyTheExactJsonExtension) {
  const std::string body = session_record_to_json(make_record("a"));
  // To std::filesystem the name ".json" is all stem with no extension. Every file holds the same
  // id, so the count of records is what catches a wrongly accepted name.
  for (const char* name : {"a.json", "b.JSON", ".json", "x.json.tmp", "y.md"}) {
    write_file(config::notes_dir() / name, body);
  }
  const auto records = list_session_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].id, "a");
}

TEST_F(RecordStoreTest, MissingNotesFolderListsAsEmpty) { EXPECT_TRUE(list_session_records().empty()); }

TEST_F(RecordStoreTest, SetTitleKeepsTheTextExactlyAndOtherFields) {
  SessionRecord r = make_record("20240101-100000-000");
  r.summary = "corpo";
  r.summary_backend = "x";
  ASSERT_TRUE(save_session_record(r).ok());
  auto updated = set_session_title(r.id, "  Novo título  ");
  ASSERT_TRUE(updated.ok()) << updated.error().full_text();
  // r now describes the expected record: only the title differs, its outer spaces kept, while both
  // summary fields stay as saved.
  r.title = "  Novo título  ";
  EXPECT_EQ(*updated, r);
  EXPECT_EQ(*load_session_record(r.id), r);

  ASSERT_TRUE(set_session_title(r.id, "").ok());
  EXPECT_EQ(load_session_record(r.id)->title, "");
}

TEST_F(RecordStoreTest, SetTitleOfAnUnknownOrUnreadableMeetingIsNotFound) {
  // This file exists but its id is a number, so it does not parse; the answer is the same as for a
  // file that is absent.
  write_file(config::notes_dir() / "broken.json", "{\"id\": 1}");
  // Compared again after all the calls, to show that a failed rename creates, changes and removes
  // nothing.
  const auto before = testing::snapshot(home_.path());
  for (const bool english : {false, true}) {
    UiLanguage lang(english);
    for (const char* id : {"20240101-100000-000", "broken", "..", "a\\b"}) {
      auto r = set_session_title(id, "x");
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().full_text(), english ? fmt::format("Session '{}' not found.", id)
                                               : fmt::format("Sessão '{}' não encontrada.", id));
    }
  }
  EXPECT_EQ(testing::snapshot(home_.path()), before);
}

TEST_F(RecordStoreTest, SetTitleReportsAFailedWrite) {
  ASSERT_TRUE(save_session_record(make_record("m")).ok());
  // A folder where the temporary file must go makes the write fail.
  fs::create_directories(config::notes_dir() / "m.json.tmp");
  auto r = set_session_title("m", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().full_text(), "Is a directory (os error 21)");
  // The record itself is replaced only after the temporary file is written, so the failed write
  // leaves the old title in place.
  EXPECT_EQ(load_session_record("m")->title, "Reunião");
}

TEST_F(RecordStoreTest, UpdatesOfOneMeetingFromManyThreadsAreNeverLost) {
  const std::string id = "20240101-100000-000";
  ASSERT_TRUE(save_session_record(make_record(id, "")).ok());
  constexpr int kThreads = 4;
  constexpr int kUpdates = 40;
  // Holds each thread until all four have arrived, so that their updates overlap.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kUpdates; ++i) {
        // Two fields changed by different writers: neither may undo the other.
        auto r = update_session_record(id, [&](SessionRecord& rec) {
          if (t % 2 == 0) {
            rec.title += static_cast<char>('a' + t);
          } else {
            rec.progress += static_cast<char>('a' + t);
          }
          return Ok();
        });
        // In a lambda, ASSERT_TRUE returns only from that lambda: this thread stops and the others
        // carry on.
        ASSERT_TRUE(r.ok()) << r.error().full_text();
      }
    });
  }
  for (auto& th : threads) th.join();
  const SessionRecord r = *load_session_record(id);
  // Threads 0 and 2 append to the title and threads 1 and 3 to progress, 40 characters each, so
  // both fields must reach 80. An update that wrote back a stale record would leave one of them
  // shorter.
  EXPECT_EQ(r.title.size(), static_cast<size_t>(kUpdates * 2));
  EXPECT_EQ(r.progress.size(), static_cast<size_t>(kUpdates * 2));
}

TEST_F(RecordStoreTest, SaveWaitsForAnUpdateInProgress) {
  const std::string id = "m";
  ASSERT_TRUE(save_session_record(make_record(id, "before")).ok());
  // in_change reports that the update is inside its callback; release keeps it there until the
  // test has seen what the save does.
  std::latch in_change(1);
  std::latch release(1);
  std::thread updater([&] {
    auto r = update_session_record(id, [&](SessionRecord& rec) {
      rec.title = "from update";
      in_change.count_down();
      release.wait();
      return Ok();
    });
    EXPECT_TRUE(r.ok());
  });
  // Without this wait the save could run before the update had begun, and nothing would be tested.
  in_change.wait();
  std::atomic<bool> saved = false;
  std::atomic<pid_t> saver_id = 0;
  std::thread saver([&] {
    // The thread publishes its own id, which the main thread needs to ask whether it is blocked.
    saver_id = orlavine::testing::current_thread_id();
    EXPECT_TRUE(save_session_record(make_record(id, "from save")).ok());
    saved = true;
  });
  // The update is let go once the save waits for it (or, not waiting, is done).
  ASSERT_TRUE(orlavine::testing::eventually([&] { return saved || orlavine::testing::blocked_on_futex(saver_id); }));
  // The wait above also ends if the save went through, so this check tells the two outcomes apart.
  EXPECT_FALSE(saved.load());
  release.count_down();
  updater.join();
  saver.join();
  // The save came after the update, so it is the one that stays.
  EXPECT_EQ(load_session_record(id)->title, "from save");
}

TEST_F(RecordStoreTest, UpdateStopsOnTheChangesErrorAndRefusesAnotherId) {
  ASSERT_TRUE(save_session_record(make_record("m", "kept")).ok());
  // The callback edits the record in memory. When it returns an error that edit is dropped, and
  // the title on disk stays "kept".
  auto failed = update_session_record("m", [](SessionRecord& rec) {
    rec.title = "lost";
    return Status(Err("no"));
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().full_text(), "no");
  // The id names the file, so a changed id is refused: neither m.json nor a new other.json is
  // written.
  auto moved = update_session_record("m", [](SessionRecord& rec) {
    rec.id = "other";
    return Ok();
  });
  EXPECT_FALSE(moved.ok());
  EXPECT_EQ(load_session_record("m")->title, "kept");
  EXPECT_FALSE(fs::exists(config::notes_dir() / "other.json"));

  auto missing = update_session_record("none", [](SessionRecord&) { return Ok(); });
  ASSERT_FALSE(missing.ok());
  // A missing record is the meeting's absence, never a reason to write one.
  EXPECT_EQ(missing.error().full_text(), session_not_found_text("none"));
  EXPECT_FALSE(fs::exists(config::notes_dir() / "none.json"));
}

TEST_F(RecordStoreTest, RecoverableChannelsNeedMoreThan1024Bytes) {
  const fs::path rec = config::recordings_dir();
  // The limit is strict: 1025 bytes count and 1024 do not, so meeting "a" offers only its first
  // channel.
  write_file(rec / "a_voce.wav", std::string(1025, 'x'));
  write_file(rec / "a_outros.wav", std::string(1024, 'x'));
  EXPECT_EQ(find_recoverable_channels("a"), (std::vector<RecoverableChannel>{{"voce", rec / "a_voce.wav"}}));

  write_file(rec / "b_outros.wav", std::string(1025, 'x'));
  write_file(rec / "b_voce.wav", std::string(4096, 'x'));
  // "voce" comes first although the "outros" file was written first, so the order does not follow
  // creation.
  EXPECT_EQ(find_recoverable_channels("b"),
            (std::vector<RecoverableChannel>{{"voce", rec / "b_voce.wav"}, {"outros", rec / "b_outros.wav"}}));

  write_file(rec / "c_voce.wav", std::string(1024, 'x'));
  EXPECT_TRUE(find_recoverable_channels("c").empty());
  EXPECT_TRUE(find_recoverable_channels("none").empty());
}

}  // namespace
}  // namespace orlavine::session
