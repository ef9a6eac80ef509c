// A temporary library for the command tests, with the sync's wake signal
// installed so a test can tell whether a command woke it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "config/paths.h"
#include "core/clock.h"
#include "core/i18n.h"
#include "core/notify.h"
#include "platform/event_sink.h"
#include "session/record.h"
#include "session/store.h"
#include "support/temp_home.h"
#include "sync/sync_loop.h"

namespace orlavine::commands::testing {

class CommandTest : public orlavine::testing::TempHomeTest {
 protected:
  CommandTest() : wake_(sync::SYNC_NOTIFY.set(std::make_shared<Notify>())), english_(UI_ENGLISH.exchange(false)) {
    (void)kicked();  // a permit left by an earlier test of this process
  }
  ~CommandTest() override { UI_ENGLISH = english_; }

  // Whether the sync was woken since the last call.
  bool kicked() {
    ManualClock clock;
    return wake_->wait_until(clock, {}, clock.now());
  }

  // A finished meeting with the given title, saved as notes/{id}.json.
  session::SessionRecord save_meeting(const std::string& id, const std::string& title = "Reunião") {
    session::SessionRecord record;
    record.id = id;
    record.title = title;
    record.state = session::SessionState::Done;
    record.started_at = 1772892300.25;
    record.ended_at = 1772894100.5;
    record.duration_seconds = 1800.25;
    EXPECT_TRUE(session::save_session_record(record));
    return record;
  }

  // Every file under the data folder with its bytes.
  std::map<std::string, std::string> library() const {
    std::map<std::string, std::string> tree;
    const auto root = config::data_dir();
    if (!std::filesystem::exists(root)) return tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (entry.is_directory()) continue;
      tree[std::filesystem::relative(entry.path(), root).string()] = orlavine::testing::read_file(entry.path());
    }
    return tree;
  }

  std::shared_ptr<Notify> wake_;
  platform::RecordingEventSink events_;
  ManualClock clock_;

 private:
  bool english_;
};

}  // namespace orlavine::commands::testing
