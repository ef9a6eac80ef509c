// Page-side shell operations (window.*, emit, dialog.save, app.getVersion,
// updater.*, process.relaunch): one router shared by every backend, so each
// operation is checked against the grant the same way everywhere.
#pragma once

#include <string>

#include "core/json.h"
#include "platform/reply.h"
#include "platform/shell.h"
#include "platform/shell_config.h"

namespace orlavine::platform {

struct PageOp {
  std::string name;    // "window.show", "event.emit", ...
  Json args;           // an object
  std::string window;  // label of the calling window
  bool app_origin = false;
};

// Event names the shell delivers itself; pages may not emit them.
inline constexpr std::string_view kResizedEvent = "orlavine://resized";
inline constexpr std::string_view kFocusEvent = "orlavine://focus";

// Answers `reply` exactly once (the save dialog and `extension` may answer
// later). `extension` handles operations the shell leaves to others (the
// updater's); without one, a check finds no update.
void handle_page_op(Shell& shell, const ShellConfig& config, const PageOp& op, Reply reply,
                    const CommandHandler& extension);

}  // namespace orlavine::platform
