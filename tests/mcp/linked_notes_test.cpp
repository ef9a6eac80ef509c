// Private notes kept behind the user's own links, read and changed by the
// assistant's tools while someone changes where the links lead: another user
// whose folder is on the way, and the user switching between two copies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/fs.h"
#include "core/i18n.h"
#include "fixture_library.h"
#include "mcp/tools_edit.h"
#include "mcp/tools_meetings.h"
#include "session/files.h"
#include "session/store.h"
#include "support/other_user.h"
#include "support/temp_home.h"

namespace orlavine::mcp {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class LinkedNotesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UI_ENGLISH = true;
    context_.config = std::make_shared<config::Config>();
    context_.events = std::make_shared<platform::RecordingEventSink>();
    context_.sessions = session::create_session_manager().manager;
  }
  void TearDown() override { UI_ENGLISH = false; }

  static void meeting(const std::string& id) { testing::write_meeting({id, "Reunião"}); }
  static fs::path notes_at(const std::string& id) { return *session::private_notes_path(id); }

  // The notes get_meetings shows for `id`.
  std::string shown_notes(const std::string& id) {
    const auto got = get_meetings(context_, GetMeetingsParams{{id}}, {});
    EXPECT_FALSE(got.is_error) << got.text;
    return Json::parse(got.text)["meetings"][0]["private_notes"];
  }
  // update_private_notes appending `text`; whether the tool said it was done.
  bool append(const std::string& id, const std::string& text) {
    const Json arguments = {{"meeting_id", id}, {"operations", Json::array({{{"op", "append"}, {"text", text}}})}};
    return !update_private_notes(context_, *read_params<UpdatePrivateNotesParams>(arguments), {}).is_error;
  }

  testing::TempHome home_;
  McpContext context_;
};

// The user's notes lead, through a link of the user's own, to a file of theirs
// in a folder of another user's. That user swaps their folder for a link to a
// folder of the user's that holds an unrelated file of the same name: it is
// never shown as the meeting's notes, nor rewritten, whether the swap comes
// before the first read or between reads and saves. A way through a folder
// another user can change is not the user's to trust, so the link is set
// aside unread from the first use, as another user's link is.
TEST_F(LinkedNotesTest, AFolderSwappedForALinkInsideALinksTargetNeverLeadsToTheUsersOtherFiles) {
  if (!testing::can_become_other_user()) GTEST_SKIP() << testing::NOT_ROOT;
  testing::TempDir shared;
  fs::permissions(shared.path(), fs::perms(01777));
  const fs::path victim = home_.path() / "victim";
  write_file(victim / "p.md", "segredo do usuário");
  struct Case {
    const char* id;
    bool read_before_the_swap;  // else the first use after it is a save
  };
  const Case cases[] = {{"20250101-090000-000", true}, {"20250101-100000-000", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const fs::path their = shared.path() / c.id, hop = home_.path() / (std::string("compartilhadas-") + c.id);
    ASSERT_EQ(testing::run_as_other_user([&] { return ::mkdir(their.c_str(), 0777) == 0 ? 0 : 1; }), 0);
    write_file(their / "p.md", "notas do usuário, na pasta deles");
    fs::create_directory_symlink(their, hop);  // the user's own link
    meeting(c.id);
    fs::create_symlink(hop / "p.md", notes_at(c.id));
    const auto swap = [&] {
      ASSERT_EQ(testing::run_as_other_user([&] {
                  const fs::path moved = fs::path(their) += ".old";
                  return ::rename(their.c_str(), moved.c_str()) == 0 && ::symlink(victim.c_str(), their.c_str()) == 0
                             ? 0
                             : 1;
                }),
                0);
    };
    if (c.read_before_the_swap) {
      EXPECT_EQ(shown_notes(c.id), "");
    }
    swap();
    EXPECT_TRUE(append(c.id, "nova linha"));
    EXPECT_EQ(shown_notes(c.id), "nova linha");
    EXPECT_EQ(read_file(victim / "p.md"), "segredo do usuário");
    EXPECT_EQ(read_file(fs::path(their) += ".old/p.md"), "notas do usuário, na pasta deles");
    // The user's link is kept aside, as it was.
    EXPECT_EQ(fs::read_symlink(fs::path(notes_at(c.id)) += ".alheio"), hop / "p.md");
  }
}

// Re-aims the user's link `dots` to the other copy at one step of a write of
// the notes (1: before its temporary file; 2: before its rename).
struct Switch {
  fs::path dots, a, b;
  int at_step = 0;
  int steps = 0;
};
Switch SWITCH;
void switch_at_step(const fs::path& target) {
  if (target.filename().string().find(".private.md") == std::string::npos) return;
  if (++SWITCH.steps != SWITCH.at_step) return;
  const fs::path fresh = fs::path(SWITCH.dots) += ".new";
  fs::create_directory_symlink(fs::read_symlink(SWITCH.dots) == SWITCH.a ? SWITCH.b : SWITCH.a, fresh);
  fs::rename(fresh, SWITCH.dots);  // in one step, as `ln -sfn` does
}

// The notes kept in the user's dotfiles, whose folder is a link of theirs to
// one of two copies, switched while the assistant appends (at each append,
// between its read and its save, or before its rename): every append the
// tool said it made is in one of the copies, once, and none is lost.
TEST_F(LinkedNotesTest, EveryAcknowledgedAppendLandsInOneOfTheCopiesWhenTheLinkIsSwitched) {
  const std::string id = "20250101-090000-000";
  meeting(id);
  const fs::path a = home_.path() / "dots-a", b = home_.path() / "dots-b", dots = home_.path() / "dots";
  write_file(a / "notas.md", "");
  write_file(b / "notas.md", "");
  fs::create_directory_symlink(a, dots);
  fs::create_symlink(dots / "notas.md", notes_at(id));

  std::vector<std::string> acknowledged;
  set_write_step_hook(&switch_at_step);
  for (int n = 1; n <= 12; ++n) {
    SWITCH = {dots, a, b, n % 2 == 1 ? 1 : 2, 0};
    const std::string line = fmt::format("nota {}", n);
    if (append(id, line)) acknowledged.push_back(line);
  }
  set_write_step_hook(nullptr);

  EXPECT_EQ(acknowledged.size(), 12u);
  std::vector<std::string> kept;
  for (const fs::path& folder : {a, b}) {
    std::istringstream lines(read_file(folder / "notas.md"));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) kept.push_back(line);
    }
  }
  for (const std::string& line : acknowledged) EXPECT_EQ(std::count(kept.begin(), kept.end(), line), 1) << line;
  for (const fs::path& folder : {a, b}) EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "notas.md.tmp"))) << folder;
}

}  // namespace
}  // namespace orlavine::mcp
