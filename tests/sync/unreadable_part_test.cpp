// A part of a meeting that is there but does not read is never sent as
// empty: the meeting stays out of the push, every run says why, and the
// other devices keep their good copy. Only a part that is absent goes as empty.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <unistd.h>

#include <functional>
#include <string>

#include "core/log.h"
#include "session/private_notes.h"
#include "sync/sync_run.h"
#include "sync/sync_state.h"
#include "sync/test_devices.h"

namespace orlavine::sync {
namespace {

using namespace orlavine::sync::testing;

constexpr const char* ID = "20240102-093000-123";

// A and B, both with the meeting A recorded an hour ago.
struct TwoDevices {
  void share_a_meeting() {
    a.use();
    ASSERT_NO_FATAL_FAILURE(record_meeting(ID, "Reunião"));
    make_an_hour_old(ID);
    a.sync();
    b.sync();
  }

  FakeService service;
  FakeSync store{service};
  Device a{"a@x"};
  Device b{"a@x"};
};

struct Case {
  const char* name;
  std::function<Result<fs::path>(const std::string&)> path;
  std::string bytes;
  bool other_users = false;  // the file is another user's: set aside, not read
};

TEST(UnreadablePartTest, AMeetingWithAPartThatDoesNotReadStaysOutOfThePushAndEveryRunSaysWhy) {
  const std::string bom = "\xEF\xBB\xBF";
  const Case cases[] = {
      {"private notes in Latin-1", session::private_notes_path, "reuni\xE3o s\xF3 minha"},
      {"segment file with a byte-order mark", session::transcript_json_path,
       bom + R"([{"start":0.0,"end":1.5,"speaker":"Você","source":"voce","text":"Olá"}])"},
      {"participants file with a byte-order mark", session::participants_path,
       bom + R"({"names":["Ana"],"spans":[]})"},
      {"note of another user", session::note_path, "# Nota de outro\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoDevices devices;
    ASSERT_NO_FATAL_FAILURE(devices.share_a_meeting());
    auto& [service, store, a, b] = devices;
    b.use();
    const MeetingFiles on_b = meeting_files(ID);
    const std::int64_t before = store.last_seq();

    // A's meeting is renamed, and one of its parts no longer reads.
    a.use();
    ASSERT_TRUE(session::set_session_title(ID, "Renomeada").ok());
    const fs::path part = c.path(ID).value();
    write_file(part, c.bytes);
    if (c.other_users) {
      ASSERT_EQ(::chown(part.c_str(), 65534, 65534), 0);
    }
    touch_later(session::record_path(ID).value());
    for (int run = 0; run < 2; ++run) {
      LogCapture log;
      a.sync();
      EXPECT_EQ(store.last_seq(), before) << "sent at run " << run;
      EXPECT_TRUE(log.contains(fmt::format("push: reunião {} não enviada: {} não se lê", ID,
                                           part.filename().string())))
          << "run " << run;
    }
    b.sync();
    b.use();
    EXPECT_EQ(meeting_files(ID), on_b);
  }
}

TEST(UnreadablePartTest, AbsentPartsGoAsEmpty) {
  TwoDevices devices;
  ASSERT_NO_FATAL_FAILURE(devices.share_a_meeting());
  auto& [service, store, a, b] = devices;
  a.use();
  for (const auto& path : {session::private_notes_path(ID), session::participants_path(ID)}) {
    ASSERT_TRUE(fs::remove(path.value()));
  }
  touch_later(session::record_path(ID).value());
  a.sync();
  b.sync();
  b.use();
  const MeetingFiles on_b = meeting_files(ID);
  EXPECT_EQ(on_b.private_notes, "");
  EXPECT_FALSE(on_b.participants.has_value());
  EXPECT_EQ(on_b.segments.size(), 1u);
}

}  // namespace
}  // namespace orlavine::sync
