#include <fmt/format.h>

#include "core/log.h"
#include "tray/tray.h"

namespace orlavine::tray {

void tray_update(TrayApp& app, std::stop_token stop) {
  std::optional<platform::UpdateDescription> install;
  {
    auto state = app.state.update_state.lock();
    if (!state) return;
    switch ((*state)->kind) {
      case UpdateState::Kind::Checking:
      case UpdateState::Kind::Installing:
        return;
      case UpdateState::Kind::Available:
        install = (*state)->offered;
        break;
      default:
        break;
    }
  }

  if (!install) {
    set_update_state(app, UpdateState::checking());
    auto checked = [&]() -> Result<std::optional<platform::UpdateDescription>> {
      auto updater = TRY(app.make_updater());
      return updater->check(stop);
    }();
    if (!checked) {
      logf(LOG_AREA, fmt::runtime(LOG_CHECK), checked.error().full_text());
      set_update_state(app, UpdateState::failed());
    } else if (*checked) {
      set_update_state(app, UpdateState::available(std::move(**checked)));
    } else {
      set_update_state(app, UpdateState::up_to_date());
    }
    return;
  }

  set_update_state(app, UpdateState::installing_version(install->version));
  auto updater = app.make_updater();
  Status installed = updater ? (*updater)->download_and_install(
                                   *install, [](std::uint64_t, std::optional<std::uint64_t>) {}, [] {}, stop)
                             : Status(Err(updater.error()));
  if (installed) {
    // The new version starts in place of this process: the recording is
    // stopped and kept first, as a quit keeps it, so it is transcribed rather
    // than found interrupted.
    wind_down(app);
    return (*updater)->restart();
  }
  logf(LOG_AREA, fmt::runtime(LOG_INSTALL), installed.error().full_text());
  // The description goes with the failure: the next click checks again.
  set_update_state(app, UpdateState::failed());
}

}  // namespace orlavine::tray
