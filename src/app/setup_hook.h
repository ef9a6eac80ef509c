// What runs once the window event loop is ready and the windows exist (still
// hidden): the running application is wired together here.
#pragma once

#include <atomic>

#include "app/app.h"
#include "core/error.h"

namespace orlavine::app {

// In this order: the package named on the command line, the deep-link
// listener, the worker, the removal of scratch folders left by killed runs,
// the playback-copy backfill, the synchronisation loop (whose runs wait for
// the library gate), the tray, and the main window (shown unless
// "--autostart" was given). Window thread.
Status setup_hook(App& app);

// Gives back the disk room killed runs left set aside, then starts crash
// recovery in a task of its own (requeue_interrupted_meetings). Called as the
// event loop starts, before the assistant server, the windows and the tray:
// nothing of this process can record yet.
void start_recovery(App& app);

// True while the start reads what the listings keep of the whole library
// (run.cpp's warm-up); a walk over every record would wait for that reading.
inline std::atomic<bool> LIBRARY_WARMING{false};

// The MCP server (unless the configuration turns it off). It starts as the
// event loop starts, before the windows exist, so an assistant is answered
// while the web views are still loading; the calls of tools that touch
// meetings wait (at most LIBRARY_WAIT_LIMIT) for the library gate, which
// crash recovery opens; the others are answered at once.
void start_mcp(App& app);

// Hands the worker queue's receiver to the transcription worker.
void start_worker(App& app);

// Crash recovery, then one task per recovered meeting that queues its job;
// the library gate opens once the last of them has.
void requeue_interrupted_meetings(App& app);

// Sets the process-wide wake signal SYNC_NOTIFY (unless set already) and starts
// the synchronisation loop on it.
void start_synchronisation(App& app);

// Whether one argument is exactly "--autostart".
bool started_at_login(const std::vector<std::string>& args);

}  // namespace orlavine::app
