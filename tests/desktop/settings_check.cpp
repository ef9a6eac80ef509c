// The settings page of the application on the GTK shell under a virtual
// display, signed in against the fake service: the page lies below the title
// bar, whose drag area and window controls stay on top, in both interface
// languages and both themes. A picture of each goes to the folder given as the
// first argument. Exit code 0 when every check passed.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "app/app.h"
#include "app/run.h"
#include "app/startup.h"
#include "config/config.h"
#include "context/context.h"
#include "desktop/app_on_desktop.h"
#include "desktop/check_report.h"
#include "fakes/fake_service.h"
#include "platform/fake/fake_credential_store.h"
#include "service/api_base.h"
#include "support/eventually.h"

using namespace orlavine;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using orlavine::testing::check;
using orlavine::testing::eventually;
using orlavine::testing::failures;
using orlavine::testing::in_page;
using orlavine::testing::page_shows;
using orlavine::testing::on_window_thread;

namespace {

constexpr auto kPatience = 90s;

// A page function's JSON text, or nothing when the page did not answer.
std::string page_value(platform::GtkShell& shell, const std::string& body) { return in_page(shell, body).value_or(""); }

}  // namespace

int main(int argc, char** argv) {
  const fs::path shots = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const fs::path home = orlavine::testing::desktop_home("orlavine-settings");
  if (std::FILE* overlay = std::fopen((home / ".orlavine" / "settings.local.json").c_str(), "w")) {
    std::fputs(R"({"account": {"email": "ana@example.com"}})", overlay);
    std::fclose(overlay);
  }
  // The account check of a signed-in window answers, so the page shows no account error.
  testing::FakeService service;
  testing::ScriptedReply account;
  account.body = R"({"email": "ana@example.com"})";
  service.set_default("GET", "/v1/account", account);

  platform::ShellConfig shell_config = context::app_context().shell_config();
  shell_config.service_origin = service::api_base();
  platform::GtkShell shell(std::move(shell_config), orlavine::testing::embedded_ui_options());
  app::App application(shell, app::prepare_startup(), {"orlavine"});
  auto credentials = std::make_shared<platform::FakeCredentialStore>();
  (void)credentials->write(config::ACCOUNT_CREDENTIAL, "token");
  application.set_credentials(credentials);
  app::install(application);

  std::thread driver([&]() {
    auto shows = [&](const std::string& selector) { return page_shows(shell, "document.querySelector('" + selector + "')"); };
    check(eventually([&]() { return on_window_thread<bool>(shell, [&]() { return shell.is_visible("main").value_or(false); }); },
                     kPatience),
          "the main window is shown");
    check(shows("[data-home]"), "the signed-in home screen shows");

    const std::pair<const char*, const char*> looks[] = {{"pt", "light"}, {"pt", "dark"}, {"en", "light"}, {"en", "dark"}};
    for (const auto& [language, theme] : looks) {
      const std::string look = std::string(language) + "-" + theme;
      (void)page_value(shell, std::string("localStorage.setItem('orlavine.language', '") + language +
                                  "'); localStorage.setItem('orlavine.theme', '" + theme +
                                  "'); window.reloading = true; setTimeout(() => location.reload(), 0); return true;");
      check(page_shows(shell, "!window.reloading && document.querySelector('[data-home]')"),
            look + ": the home screen shows again");
      shell.post([&]() { application.events().emit("tray:open-settings", Json()); });
      check(shows("[data-testid=settings-page]"), look + ": the tray's request opens the settings page");
      // What lies under a point is read once the entrance is over: while a view transition runs,
      // its snapshot covers the whole page.
      check(page_shows(shell, orlavine::testing::kPageAtRest), look + ": the settings page's entrance ends");
      check(page_value(shell, "const at = document.elementFromPoint(innerWidth / 2, 20); return !!(at && at.closest('.titlebar'));") ==
                "true",
            look + ": the title bar's drag area is on top");
      check(page_value(shell,
                       "return [...document.querySelectorAll('.titlebar-btn')].every((b) => { const r = b.getBoundingClientRect();"
                       " return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)?.closest('.titlebar-btn') === b; });") ==
                "true",
            look + ": the window controls are on top");
      // The window's own picture: without a compositor the screen shows a transparent window as black.
      const fs::path shot = shots / ("settings-" + look + ".png");
      auto pictured = std::make_shared<std::promise<bool>>();
      auto taken = pictured->get_future();
      shell.post([&shell, shot, pictured]() {
        shell.snapshot("main", shot, [pictured](Result<int> colours) { pictured->set_value(colours && *colours >= 2); });
      });
      check(taken.wait_for(60s) == std::future_status::ready && taken.get(), "a picture of the window: " + shot.string());
      (void)page_value(shell, "window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })); return true;");
      check(page_shows(shell, "!document.querySelector('[data-testid=settings-page]')"),
            look + ": Escape closes the settings page");
    }
    shell.exit(0);
  });

  const int code = shell.run({"orlavine"});
  driver.join();
  check(code == 0, "the event loop ended when asked");
  std::error_code ec;
  fs::remove_all(home, ec);
  return failures == 0 ? 0 : 1;
}
