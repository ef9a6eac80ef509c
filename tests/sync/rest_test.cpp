// A program at rest runs the synchronisation once a minute. A run that finds
// nothing new writes nothing and flushes nothing, and looks only at what
// changed since the run before; yet every change still goes out, however it
// was made: by another program, while no run could see it, through a link, or
// by putting back an older sync.json.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/log.h"
#include "service/api_base.h"
#include "session/folders.h"
#include "sync/sync_run.h"
#include "sync/sync_state.h"
#include "sync/test_devices.h"
#include "sync/write_steps.h"

namespace orlavine::sync {
namespace {

using namespace orlavine::sync::testing;

constexpr const char* ID = "20240102-093000-123";

// How many times the file system was flushed to disk.
struct FileSystemFlushes {
  FileSystemFlushes() {
    count = 0;
    set_unflushed_hook([](const fs::path& target, bool) {
      if (target.empty()) ++count;
    });
  }
  ~FileSystemFlushes() { set_unflushed_hook(nullptr); }
  static inline std::atomic<int> count = 0;
};

// Which file sync.json is and when it was last changed: a save shows
// another.
std::string stamp_of_state() {
  struct stat st {};
  if (::stat(config::sync_state_path().c_str(), &st) != 0) return "none";
  return fmt::format("{} {}.{} {}.{}", st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
                     st.st_ctim.tv_nsec);
}

// A device that has exchanged a meeting, recorded an hour ago, and a folder
// holding it with the service, and has run once more since with nothing new:
// at rest.
struct AtRest {
  AtRest() {
    a.use();
    record_meeting(ID, "Reunião");
    make_an_hour_old(ID);
    const auto folder = session::folders_create("Pasta", "");
    EXPECT_TRUE(folder.ok());
    if (folder) {
      EXPECT_TRUE(session::folders_add_session(folder->folder.id, ID).ok());
    }
    a.sync();
    a.sync();
  }

  FakeService service;
  FakeSync store{service};
  Device a{"a@x"};
};

TEST(RestTest, ARunThatFindsNothingNewWritesAndFlushesNothing) {
  AtRest rest;
  ASSERT_TRUE(rest.store.get("meeting", ID));
  ASSERT_TRUE(rest.store.get("folders", "all"));
  const std::int64_t seq = rest.store.last_seq();
  const std::string state = stamp_of_state();
  for (int run = 0; run < 2; ++run) {
    std::vector<std::string> written;
    WriteSteps steps([&](const fs::path& target, std::size_t) { written.push_back(target.filename().string()); });
    FileSystemFlushes flushes;
    rest.a.sync();
    EXPECT_EQ(written, std::vector<std::string>{}) << "run " << run;
    EXPECT_EQ(flushes.count, 0) << "run " << run;
  }
  EXPECT_EQ(stamp_of_state(), state);
  EXPECT_FALSE(fs::exists(sync_state_journal_path()));
  EXPECT_EQ(rest.store.last_seq(), seq);

  // A change is written; once the service's change position has passed it
  // too (the next run), the runs are at rest again.
  ASSERT_TRUE(session::set_session_title(ID, "Renomeada").ok());
  touch_later(session::record_path(ID).value());
  rest.a.sync();
  EXPECT_NE(stamp_of_state(), state);
  EXPECT_EQ(rest.store.get("meeting", ID)->payload["record"]["title"], "Renomeada");
  rest.a.sync();
  const std::string after = stamp_of_state();
  rest.a.sync();
  EXPECT_EQ(stamp_of_state(), after);
}

// A run the service fails, or that cannot reach it, as every minute with the
// network down, leaves sync.json and its last good copy as they are.
TEST(RestTest, ARunThatFailsWritesAndFlushesNothing) {
  // Bound and never listening: a connection to it is refused.
  const int closed = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(closed, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(closed, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(closed, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string unreachable = fmt::format("http://127.0.0.1:{}", ntohs(address.sin_port));
  struct Fault {
    const char* name;
    std::function<void(AtRest&)> make;
  };
  const Fault faults[] = {
      {"the service answers an error", [](AtRest& rest) { rest.store.fail_request(1); }},
      {"the service cannot be reached", [&](AtRest&) { service::set_api_base_for_tests(unreachable); }},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    AtRest rest;
    const std::string origin = service::api_base();
    const fs::path copy = fs::path(config::sync_state_path()) += ".bak";
    const auto stamps = [&] {
      return stamp_of_state() + " / " + std::to_string(fs::last_write_time(copy).time_since_epoch().count());
    };
    ASSERT_TRUE(fs::exists(copy));
    const std::string before = stamps();
    fault.make(rest);
    for (int run = 0; run < 2; ++run) {
      std::vector<std::string> written;
      WriteSteps steps([&](const fs::path& target, std::size_t) { written.push_back(target.filename().string()); });
      FileSystemFlushes flushes;
      LogCapture log;
      rest.a.sync();
      EXPECT_FALSE(log.lines().empty()) << "run " << run;
      EXPECT_EQ(written, std::vector<std::string>{}) << "run " << run;
      EXPECT_EQ(flushes.count, 0) << "run " << run;
      if (run == 0) rest.store.fail_request(1);
    }
    service::set_api_base_for_tests(origin);
    EXPECT_EQ(stamps(), before);
    EXPECT_FALSE(fs::exists(sync_state_journal_path()));
  }
  ::close(closed);
}

// The meetings the pushes since the `from`-th request carried.
std::vector<std::string> pushed_since(const FakeService& service, std::size_t from) {
  std::vector<std::string> ids;
  const auto requests = service.requests();
  for (std::size_t i = from; i < requests.size(); ++i) {
    if (requests[i].method != "POST" || requests[i].path != "/v1/sync/push") continue;
    const Json body = Json::parse(requests[i].body);
    for (const Json& item : body["items"]) {
      if (item["kind"] == "meeting") ids.push_back(item["id"].get<std::string>());
    }
  }
  return ids;
}

// A damaged sync.json gives way to its last good copy; the next run writes it
// whole again, and the runs after are at rest.
TEST(RestTest, ADamagedSyncJsonIsWrittenAnewByTheNextRun) {
  AtRest rest;
  // The copy holds the state as it is, so the run finds nothing new to do.
  const fs::path copy = fs::path(config::sync_state_path()) += ".bak";
  fs::copy_file(config::sync_state_path(), copy, fs::copy_options::overwrite_existing);
  write_file(config::sync_state_path(), "{\"account\": ");
  {
    LogCapture log;
    rest.a.sync();
    EXPECT_TRUE(log.contains("usada a última cópia boa"));
  }
  const auto text = read_text_file(config::sync_state_path());
  ASSERT_TRUE(text.ok());
  const auto state = parse_sync_state(*text);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->meetings.contains(ID));
  const std::string written = stamp_of_state();
  LogCapture log;
  rest.a.sync();
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
  EXPECT_EQ(stamp_of_state(), written);
}

// A change a run at rest must still find, made where no watch of the
// library's folders sees it, or while none was there.
struct Change {
  const char* name;
  // Before the device is at rest (the file's setting up).
  std::function<void()> before;
  // The change itself, made once the device is at rest.
  std::function<void(Device&)> change;
  // What the service then holds of the meeting's private notes.
  std::string notes;
  // The service already holds that version: it refuses it.
  bool refused = false;
};

TEST(RestTest, AChangeMadeWhereNoRunSeesItStillGoesOut) {
  const fs::path outside = fs::temp_directory_path() / fmt::format("orlavine-rest-{}", ::getpid());
  fs::create_directories(outside);
  const auto notes_path = [] { return session::private_notes_path(ID).value(); };
  const Change changes[] = {
      {"an edit by another program between two runs", [] {},
       [&](Device&) {
         write_file(notes_path(), "editada por fora");
         touch_later(notes_path());
       },
       "editada por fora"},
      {"an edit made while the program did not run", [] {},
       [&](Device&) {
         // The program ends, the edit is made, the program starts again.
         sync_state_forget();
         write_file(notes_path(), "editada com o programa fechado");
         touch_later(notes_path());
       },
       "editada com o programa fechado"},
      {"an edit of the file the user's link leads to",
       [&] {
         write_file(outside / "notas.md", "só minhas");
         fs::remove(notes_path());
         fs::create_symlink(outside / "notas.md", notes_path());
       },
       [&](Device&) {
         write_file(outside / "notas.md", "editada pelo link");
         touch_later(outside / "notas.md");
       },
       "editada pelo link"},
      {"an edit through a second name of the file, in place",
       [&] {
         fs::remove(outside / "outro-nome.md");
         fs::create_hard_link(notes_path(), outside / "outro-nome.md");
       },
       [&](Device&) {
         std::ofstream(outside / "outro-nome.md", std::ios::trunc) << "editada pelo outro nome";
         touch_later(outside / "outro-nome.md");
       },
       "editada pelo outro nome"},
      {"the notes folder put back from a copy holding an edit", [] {},
       [&](Device&) {
         const fs::path notes = config::notes_dir();
         fs::copy(notes, fs::path(notes) += ".copia", fs::copy_options::recursive);
         const fs::path copied = fs::path(notes) += ".copia";
         write_file(copied / notes_path().filename(), "editada na cópia");
         touch_later(copied / notes_path().filename());
         fs::rename(notes, fs::path(notes) += ".antiga");
         fs::rename(copied, notes);
       },
       "editada na cópia"},
      {"sync.json put back as it was before the meeting went out", [] {},
       [&](Device&) {
         SyncState state = sync_state_load();
         state.meetings[ID] = 1;
         write_file(config::sync_state_path(), sync_state_to_json(state));
       },
       "só minhas", true},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    FakeService service;
    FakeSync store{service};
    Device a{"a@x"};
    a.use();
    ASSERT_NO_FATAL_FAILURE(record_meeting(ID, "Reunião"));
    c.before();
    make_an_hour_old(ID);
    a.sync();
    a.sync();
    const std::int64_t seq = store.get("meeting", ID)->seq;
    const std::size_t requests = service.requests().size();
    c.change(a);
    a.sync();
    EXPECT_EQ(pushed_since(service, requests), std::vector<std::string>{ID});
    EXPECT_EQ(store.get("meeting", ID)->seq > seq, !c.refused);
    EXPECT_EQ(store.get("meeting", ID)->payload["private_notes"], c.notes);
  }
  fs::remove_all(outside);
}

// folders.json given another list under the time the state recorded for it.
TEST(RestTest, AFolderChangeThatKeepsTheFileTimeStillGoesOut) {
  AtRest rest;
  const fs::path folders = config::folders_path();
  const auto time = fs::last_write_time(folders);
  auto list = session::folders_load();
  ASSERT_EQ(list.size(), 1u);
  list[0].title = "Outra";
  write_file(folders, session::folders_to_json(list));
  fs::last_write_time(folders, time);
  rest.a.sync();
  EXPECT_EQ(rest.store.get("folders", "all")->payload[0]["title"], "Outra");
}

// What a run sent that did not arrive goes at the next run, with nothing
// changed since: a change the run was told of, and a meeting it found
// looking at every meeting, as the first run of a process does.
TEST(RestTest, AMeetingWhosePushFailedGoesAtTheNextRun) {
  constexpr const char* NEW = "20240103-100000-000";
  for (const bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "a meeting recorded while the program did not run" : "a rename while it ran");
    AtRest rest;
    std::string id = ID;
    if (restarted) {
      sync_state_forget();
      id = NEW;
      ASSERT_NO_FATAL_FAILURE(record_meeting(id, "Renomeada"));
    } else {
      ASSERT_TRUE(session::set_session_title(id, "Renomeada").ok());
      touch_later(session::record_path(id).value());
    }
    rest.store.fail_request(2);  // the pull goes through, the push fails
    {
      LogCapture log;
      rest.a.sync();
    }
    const auto title = [&] {
      const auto stored = rest.store.get("meeting", id);
      return stored ? stored->payload["record"]["title"].get<std::string>() : std::string();
    };
    EXPECT_NE(title(), "Renomeada");
    rest.a.sync();
    EXPECT_EQ(title(), "Renomeada");
  }
}

}  // namespace
}  // namespace orlavine::sync
