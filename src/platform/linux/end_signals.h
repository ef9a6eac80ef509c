// The signals that ask a desktop program to end: SIGTERM (a logout, a system
// shutdown), SIGINT (Ctrl+C in a terminal) and SIGHUP (the terminal closed).
#pragma once

#include <functional>

namespace orlavine::platform {

// From now on, each of these signals calls `handler` with its number on the
// window thread (once the event loop runs) instead of ending the process.
void on_end_signals(std::function<void(int signal)> handler);

}  // namespace orlavine::platform
