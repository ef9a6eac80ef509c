// The call app's window tree over AT-SPI 2, the Linux accessibility bus.
// Chromium-based call apps expose an element's HTML id and class as the
// object attributes "id" and "class"; the searches run on the application's
// side through its Collection interface.
#pragma once

#include "platform/automation_tree.h"

namespace orlavine::platform {

// Opens a reader; fails when no accessibility bus answers. Every call to the
// bus is time-limited, and so is each listing and each search as a whole.
AutomationConnect make_atspi_connect();

}  // namespace orlavine::platform
