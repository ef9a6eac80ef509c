// The window probe and the roster poll against a real accessibility tree:
// Chromium on the display and session bus that run_desktop.sh gives this
// test, with accessibility switched on for the bus, showing small pages
// titled like a Teams meeting. Each Chromium is ended by its process id.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "core/log.h"
#include "detect/detector.h"
#include "detect/roster.h"
#include "detect/step_clock.h"
#include "detect/teams.h"
#include "platform/linux/atspi_tree.h"
#include "support/child_process.h"
#include "support/temp_home.h"

namespace orlavine::detect {
namespace {

using namespace std::chrono_literals;
using orlavine::testing::Child;

// Two rows that differ on purpose: Ana's has an aria-label and a tile with the vdi-frame-occlusion
// class, and the test expects her first flag to be true. Bruno's name comes from the text alone,
// and the expected name leaves out the "Convidado" after it.
constexpr const char* ROSTER = R"(<div role="menu">
<div role="menuitem" class="roster-row" aria-label="Ana Souza, Em reunião">
<div class="tile vdi-frame-occlusion">.</div><span>Ana Souza</span></div>
<div role="menuitem" class="roster-row"><span>Bruno Lima</span> <span>Convidado</span></div>
</div>)";

class AtspiChromiumTest : public ::testing::Test {
 protected:
  // Runs once, before the first test's fixture. The switch belongs to the session bus, so it has
  // to be on before a Chromium starts there; --print-reply makes dbus-send wait for the answer, so
  // its exit code tells whether the property was set.
  static void SetUpTestSuite() {
    Child enable({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                  "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
                  "variant:boolean:true"},
                 {}, "/dev/null");
    ASSERT_EQ(enable.wait(), 0);
  }

  void SetUp() override {
    // The factory is called on the spot for the fixture's own tree. The detector in the test below
    // is handed the factory itself and connects on its own.
    auto connected = platform::make_atspi_connect()();
    ASSERT_TRUE(connected) << connected.error().full_text();
    tree_ = *connected;
  }

  // Opens a fresh Chromium on a page with `body`, titled like a meeting.
  std::unique_ptr<Child> show(const std::string& name, const std::string& body) {
    const auto page = dir_.path() / (name + ".html");
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before Chromium opens it.
    std::ofstream(page) << "<!doctype html><html><head><meta charset=\"utf-8\"><title>Reunião | Microsoft Teams"
                        << "</title></head><body>" << body << "</body></html>";
    // Each page name gets its own profile folder. A Chromium started on a profile in use passes
    // the page to the running process and exits, and the Child would then no longer stand for the
    // window.
    return std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/chromium", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                 "--password-store=basic", "--disable-background-networking",
                                 "--disable-component-update", "--disable-sync", "--force-renderer-accessibility",
                                 "--user-data-dir=" + (dir_.path() / ("ud-" + name)).string(),
                                 "file://" + page.string()},
        std::vector<std::string>{}, dir_.path() / ("chromium-" + name + ".log"));
  }

  // Waits (real time, two minutes at most) until the call windows hold
  // `buttons` call buttons and `items` menu items: the page is loaded.
  bool loaded(std::size_t buttons, std::size_t items) {
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < until) {
      auto windows = tree_->call_app_windows();
      // Exactly one window: while a Chromium from an earlier block is still listed beside the new
      // one, the wait goes on. A failed listing or search is also just tried again.
      if (windows && windows->size() == 1) {
        auto found = find_all_cached(*(*windows)[0], platform::ElementQuery::Roster);
        if (found) {
          std::size_t b = 0, m = 0;
          for (const auto& e : *found) {
            if (e.automation_id == "hangup-button" || e.automation_id == "resume-button") ++b;
            if (e.control_type == platform::ControlType::MenuItem) ++m;
          }
          // The counts must match exactly, since a half-loaded page shows fewer elements. The hold
          // page has one hangup and one resume button, so b is 2, and its two roster rows make m
          // 2.
          if (b == buttons && m == items) return true;
        }
      }
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  // One detector cycle; the flag afterwards.
  bool cycle(CallDetector& detector) {
    // The detector's period passes on the manual clock, not in real time, and the flag is read
    // only after the clock has settled. That is why loaded() must have succeeded first: a cycle
    // does not wait for a page.
    clock_.manual.advance(DETECT_PERIOD);
    EXPECT_TRUE(clock_.settle(1, [] { return false; }));
    return detector.call_window();
  }

  orlavine::testing::TempDir dir_;
  std::shared_ptr<platform::AutomationTree> tree_;
  testing::StepClock clock_;
};

TEST_F(AtspiChromiumTest, TheCallFlagFollowsTheButtonsAndTheRosterIsRead) {
  LogCapture log(LogCapture::Echo::On);
  CallDetector detector(DetectorBackends{platform::make_atspi_connect(), nullptr, nullptr}, clock_);
  detector.ensure_started();
  // The first pass runs before any Chromium is started, which gives the inactive starting point
  // for the steps below.
  ASSERT_TRUE(clock_.settle(1, [] { return false; }));
  EXPECT_FALSE(detector.call_window());

  {
    // Each Chromium is owned by its block, so it is released before the next page opens.
    auto chromium = show("call", std::string(R"(<button id="hangup-button">Sair</button>)") + ROSTER);
    ASSERT_TRUE(loaded(1, 2)) << "the call page never showed in the accessibility tree";
    EXPECT_TRUE(cycle(detector));
    auto items = poll_roster(*tree_);
    ASSERT_TRUE(items) << items.error().full_text();
    EXPECT_EQ(*items, (std::vector<RosterItem>{{"Ana Souza", true, false}, {"Bruno Lima", false, false}}));
  }
  {
    auto chromium = show("hold", std::string(R"(<button id="hangup-button">Sair</button>)"
                                             R"(<button id="resume-button">Retomar</button>)") +
                                     ROSTER);
    ASSERT_TRUE(loaded(2, 2));
    // The hangup button is still there, but the resume button beside it marks a call on hold, so
    // the flag drops. The roster poll then succeeds with an empty list, although both rows are in
    // the tree.
    EXPECT_FALSE(cycle(detector));
    auto items = poll_roster(*tree_);
    ASSERT_TRUE(items);
    EXPECT_TRUE(items->empty());
  }
  {
    // Roster rows without either call button: menu items alone must not raise the flag.
    auto chromium = show("lobby", ROSTER);
    ASSERT_TRUE(loaded(0, 2));
    EXPECT_FALSE(cycle(detector));
  }
  // Both changes must have been logged at some point; neither order nor number is checked here.
  EXPECT_TRUE(log.contains("[detect] janela de chamada do Teams: ativo"));
  EXPECT_TRUE(log.contains("[detect] janela de chamada do Teams: inativo"));
}


// Whether the accessibility bus lists an application of this process yet.
bool registered_here() {
  // Goes from the session bus to the accessibility bus's address, then asks the registry root for
  // its children and compares each one's process id with ours. Any call that fails or runs into
  // its 5 s limit counts as "not yet", and the caller asks again.
  GError* e = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (session == nullptr) return false;
  GVariant* address = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                  "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  g_object_unref(session);
  if (address == nullptr) return false;
  const gchar* text = nullptr;
  // "&s" borrows the text from the variant, so address is released only after the connection has
  // been opened with it.
  g_variant_get(address, "(&s)", &text);
  GDBusConnection* a11y = g_dbus_connection_new_for_address_sync(
      text, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_variant_unref(address);
  if (a11y == nullptr) return false;
  bool found = false;
  if (GVariant* apps = g_dbus_connection_call_sync(a11y, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                                                   "org.a11y.atspi.Accessible", "GetChildren", nullptr,
                                                   G_VARIANT_TYPE("(a(so))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                   nullptr)) {
    GVariantIter* it = nullptr;
    g_variant_get(apps, "(a(so))", &it);
    const gchar* bus = nullptr;
    const gchar* path = nullptr;
    // The bus names and paths are borrowed too and stay valid because apps is released after the
    // loop. The loop stops at the first match, so a later application cannot overwrite found.
    while (!found && g_variant_iter_next(it, "(&s&o)", &bus, &path)) {
      GVariant* pid = g_dbus_connection_call_sync(a11y, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", bus), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      // An application may leave the bus between the listing and this question; it is skipped.
      if (pid == nullptr) continue;
      guint32 value = 0;
      g_variant_get(pid, "(u)", &value);
      g_variant_unref(pid);
      found = value == static_cast<guint32>(::getpid());
    }
    g_variant_iter_free(it);
    g_variant_unref(apps);
  }
  g_object_unref(a11y);
  return found;
}

// A window of this program titled like a meeting (a meeting's own title can
// read so) is never taken for a call window, and the listing leaves this
// program's window thread alone.
TEST_F(AtspiChromiumTest, ThisProgramsOwnWindowsAreNotListed) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Planejamento | Microsoft Teams");
  gtk_widget_show_all(window);
  // The window thread answers the bus while another thread lists.
  std::atomic<bool> done = false;
  std::atomic<bool> registered = false;
  // Listing runs on a second thread while this one keeps turning the main context, because GTK
  // answers accessibility requests from there. Without that loop, requests to this process would
  // go unanswered.
  auto listed = std::async(std::launch::async, [&]() -> Result<std::size_t> {
    const auto until = std::chrono::steady_clock::now() + 120s;
    // The lookup comes before the time check, so it is tried at least once. When time runs out the
    // listing still happens, and the assertion on registered reports the failure.
    while (!(registered = registered_here()) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(100ms);
    }
    auto windows = tree_->call_app_windows();
    // Set before the error is looked at, so the window thread's loop ends whether the listing
    // worked or not.
    done = true;
    if (!windows) return Err(windows.error());
    return windows->size();
  });
  while (!done) g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(5ms);
  auto count = listed.get();
  // Destroyed ahead of the assertions, which leave the test at once when they fail.
  gtk_widget_destroy(window);
  // Checked before the count: zero windows would prove nothing if the bus did not list this
  // program yet.
  ASSERT_TRUE(registered) << "this program never showed on the accessibility bus";
  ASSERT_TRUE(count) << count.error().full_text();
  EXPECT_EQ(*count, 0u);
}

}  // namespace
}  // namespace orlavine::detect
