// Which windows show a call, which processes are the call app's, and how the
// roster entries of a call window are read.
#include <gtest/gtest.h>

#include "detect/roster.h"
#include "detect/teams.h"
#include "platform/fake/fake_detect.h"

namespace orlavine::detect {
namespace {

using platform::CachedElement;
using platform::ControlType;
using namespace platform::fake;

// Checks, on hand-built cached elements, the way from a window's contents to its list of
// participants. is_call_window decides whether a window counts, longest_name_text finds a display
// name in a subtree, roster_item turns one entry into a participant, and poll_roster gives the
// result for all windows of a fake tree. A property that could not be read is an empty optional,
// and the tables expect such an element to be passed over without an error. A window that fails as
// a whole fails the poll.
TEST(IsCallWindow, TheHangUpButtonWithoutTheResumeButton) {
  CachedElement no_id = button("x");
  no_id.automation_id.reset();
  struct Case {
    const char* what;
    std::vector<CachedElement> elements;
    bool call;
  };
  // A call on hold shows both buttons, so the resume button must rule the window out wherever it
  // stands. Stopping at the first hang-up button would take the "both (on hold)" case for a
  // running call.
  const Case cases[] = {
      {"nothing", {}, false},
      {"hang-up only", {button("hangup-button")}, true},
      {"resume only", {button("resume-button")}, false},
      {"both (on hold)", {button("hangup-button"), button("resume-button")}, false},
      {"resume first", {button("resume-button"), button("hangup-button")}, false},
      {"case differs", {button("Hangup-Button")}, false},
      {"an unreadable id is skipped", {no_id, button("hangup-button")}, true},
      {"other buttons only", {button("mute-button")}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_call_window(c.elements), c.call) << c.what;
}

TEST(IsTeamsExecutable, WindowsAndLinuxNamesExactly) {
  for (const char* yes : {"ms-teams.exe", "teams.exe", "teams", "teams-for-linux", "ms-teams"}) {
    EXPECT_TRUE(is_teams_executable(yes)) << yes;
  }
  // A cut-off name, a trailing space and a mix such as teams-for-linux.exe must all fail. Capital
  // letters fail here too, although probe_teams_mic accepts "MS-Teams.EXE", so the name has to be
  // in lower case before it is compared.
  for (const char* no : {"Teams", "ms-teams.ex", "msteams.exe", "teams.exe ", "teams-for-linux.exe", "chromium", ""}) {
    EXPECT_FALSE(is_teams_executable(no)) << no;
  }
}

TEST(FindAllCached, UnreadableSlotsAreLeftOut) {
  FakeWindowScript script{{button("hangup-button"), unreadable_slot(), menu_item("Ana", {text_element("Ana")})}, {}};
  auto tree = std::make_shared<FakeAutomationTree>();
  tree->set_windows({script});
  auto windows = tree->call_app_windows();
  ASSERT_TRUE(windows);
  auto found = find_all_cached(*(*windows)[0], platform::ElementQuery::Roster);
  ASSERT_TRUE(found);
  // Three slots go in and two come out, so positions shift: Ana stood at index 2 and is found at
  // index 1. An index into the result does not fit the window's own slots.
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[1].name, "Ana");

  CachedElement parent = menu_item("P", {text_element("a"), unreadable_slot(), text_element("b")});
  auto children = cached_children(parent);
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[1].name, "b");
  // Children that could not be read give an empty list, the same as an element that has none.
  parent.children.reset();
  EXPECT_TRUE(cached_children(parent).empty());
}

// Gives a text element a subtree, so that a parent's own text can compete with that of its
// children.
CachedElement text_with_children(std::string text, std::vector<CachedElement> children) {
  CachedElement e = text_element(std::move(text));
  e.children = std::move(children);
  return e;
}

TEST(LongestNameText, TheLongestTextOfTheSubtreeFoundInTheName) {
  // Apart from the missing property, both elements match the name their case gives, so that
  // property alone explains the empty result.
  CachedElement unreadable_type = text_element("Ana Souza");
  unreadable_type.control_type.reset();
  CachedElement unreadable_name = text_element("x");
  unreadable_name.name.reset();
  struct Case {
    const char* what;
    CachedElement element;
    const char* name;
    std::optional<std::string> expected;
  };
  // A candidate is trimmed and must occur in the given name; of those that do, the one with the
  // most bytes wins. On a tie the parent beats its child and the later sibling beats the earlier.
  // In the last case "Zoë" has 4 bytes in UTF-8 and "Joe" 3, so "Zoë" wins; counted in characters
  // they would tie and the later "Joe" would be taken. Blank text trims to nothing, which occurs
  // in every name, so it has to be refused on its own.
  const Case cases[] = {
      {"own text, trimmed", text_element("  Ana Souza \n"), "Ana Souza, organizadora", "Ana Souza"},
      {"not in the name", text_element("Bruno"), "Ana Souza", std::nullopt},
      {"case-sensitive", text_element("ana souza"), "Ana Souza", std::nullopt},
      {"blank text", text_element("   "), "Ana", std::nullopt},
      {"not a text element", element_with_class("", {}), "", std::nullopt},
      {"control type unreadable", unreadable_type, "Ana Souza", std::nullopt},
      {"name unreadable", unreadable_name, "x", std::nullopt},
      {"the longer of two children",
       element_with_class("", {text_element("Ana"), text_element("Ana Souza")}),
       "Ana Souza (Convidada)",
       "Ana Souza"},
      {"equal siblings: the later",
       element_with_class("", {element_with_class("", {text_element("Ana")}), text_element("Bia")}),
       "Ana e Bia",
       "Bia"},
      {"equal nesting: the upper", text_with_children("Ana", {text_element("Bia")}), "Ana e Bia", "Ana"},
      {"a longer child beats the parent", text_with_children("Ana", {text_element("Ana Souza")}), "Ana Souza",
       "Ana Souza"},
      {"lengths are bytes", element_with_class("", {text_element("Zoë"), text_element("Joe")}), "Zoë Joe", "Zoë"},
  };
  for (const Case& c : cases) EXPECT_EQ(longest_name_text(c.element, c.name), c.expected) << c.what;
}

TEST(RosterItem, MenuItemsWithANameTextAndTheirIndicators) {
  // Both copies would otherwise read as the participant Ana. Without a class, an entry cannot be
  // told from the app's own menus, so it yields no participant.
  CachedElement no_class = menu_item("Ana", {text_element("Ana")});
  no_class.class_name.reset();
  CachedElement no_name = menu_item("Ana", {text_element("Ana")});
  no_name.name.reset();
  struct Case {
    const char* what;
    CachedElement element;
    std::optional<RosterItem> expected;
  };
  // Speaking is a whole class token, split at spaces and tabs, on an element below the entry; a
  // longer class that starts the same way does not count. The raised hand is read from the entry's
  // name in English or Portuguese, and "MÃO" shows that letter case is ignored outside ASCII too.
  // The display name must be a text below the entry that occurs in the entry's name, so
  // "Convidado" under "Ana Souza" gives nothing.
  const Case cases[] = {
      {"a participant", menu_item("Ana Souza, em reunião", {text_element("Ana Souza")}), RosterItem{"Ana Souza"}},
      {"speaking",
       menu_item("Ana", {element_with_class("x  vdi-frame-occlusion\tfoo"), text_element("Ana")}),
       RosterItem{"Ana", true, false}},
      {"a class that only contains the token",
       menu_item("Ana", {element_with_class("vdi-frame-occlusion-off"), text_element("Ana")}),
       RosterItem{"Ana"}},
      {"the indicator on the entry itself does not count",
       menu_item("Ana", {text_element("Ana")}, "vdi-frame-occlusion"),
       RosterItem{"Ana"}},
      {"hand raised", menu_item("Bruno, Hand raised", {text_element("Bruno")}), RosterItem{"Bruno", false, true}},
      {"mão levantada", menu_item("Bruno, MÃO LEVANTADA", {text_element("Bruno")}), RosterItem{"Bruno", false, true}},
      {"mão erguida", menu_item("Bruno (mão erguida)", {text_element("Bruno")}), RosterItem{"Bruno", false, true}},
      {"no text in the name", menu_item("Ana Souza", {text_element("Convidado")}), std::nullopt},
      {"the entry's own text is not a candidate", menu_item("Ana", {}), std::nullopt},
      {"a menu of the app's own", menu_item("Ana", {text_element("Ana")}, "fui-MenuItem r1"), std::nullopt},
      {"not a menu item", text_with_children("Ana", {text_element("Ana")}), std::nullopt},
      {"class unreadable", no_class, std::nullopt},
      {"name unreadable", no_name, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(roster_item(c.element), c.expected) << c.what;
}

TEST(PollRoster, ReadsCallWindowsOnlyAndFailsWithAWindow) {
  auto tree = std::make_shared<FakeAutomationTree>();
  // The window without a call and the one on hold both carry a valid entry, so Carla or Dora in
  // the result would mean that their window was not ruled out first.
  tree->set_windows({
      {{menu_item("Carla", {text_element("Carla")})}, {}},  // no call
      {{button("hangup-button"), menu_item("Ana", {text_element("Ana")}), menu_item("Bruno", {text_element("Bruno")})},
       {}},
      {{button("hangup-button"), button("resume-button"), menu_item("Dora", {text_element("Dora")})}, {}},  // on hold
  });
  auto items = poll_roster(*tree);
  ASSERT_TRUE(items);
  EXPECT_EQ(*items, (std::vector<RosterItem>{{"Ana"}, {"Bruno"}}));

  // The first window alone would give Ana, but the second one's failure fails the whole poll, so a
  // caller gets no partial roster. probe_call_window differs: it can answer before it comes to a
  // failing window.
  tree->set_windows({{{button("hangup-button"), menu_item("Ana", {text_element("Ana")})}, {}},
                     {{}, std::string("janela sumiu")}});
  auto failed = poll_roster(*tree);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().full_text(), "janela sumiu");
}

}  // namespace
}  // namespace orlavine::detect
