// A second launch of the program, forwarded by the single-instance guard to
// the running process: deep links, meeting packages, the main window.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/file_lock.h"

namespace orlavine::app {

// Who holds the data folder: its process and the id of its session bus
// (empty without one). Written into the folder's lock file by the holder, so
// that a later launch can tell another login (a bus of its own) from an
// instance on its own bus that has not yet taken its name there.
struct InstanceHolder {
  long pid = 0;
  std::string bus;

  bool operator==(const InstanceHolder&) const = default;
};

// "<pid> <bus>\n"; a text without its final newline is not yet whole.
std::string instance_holder_text(const InstanceHolder& holder);
std::optional<InstanceHolder> parse_instance_holder(std::string_view text);
// Replaces the lock file's text with the holder's.
Status note_instance_holder(const FileLock& lock, const InstanceHolder& holder);

// How long a launch that finds the data folder held waits for the holder on
// its own bus to take its name, and how often it looks.
inline constexpr std::chrono::seconds HAND_OVER_LIMIT{10};
inline constexpr std::chrono::milliseconds HAND_OVER_POLL{50};

// What a launch that finds the data folder held knows of its session bus.
struct SessionBusView {
  std::string own_bus;                          // this process's bus id; empty without a bus
  std::function<bool()> instance_named;         // whether the instance's name is taken on it
  std::function<std::optional<int>()> forward;  // hands the command line over; none when nobody took it
  std::function<bool(long)> alive;              // whether a process id names a running process
};

// Hands this launch's command line to the instance that holds the data folder
// (its lock file at `lock_path`) and gives that instance's answer. An
// instance already named on this bus takes it at once. A holder on another
// bus never will: none at once. A holder on this bus (or one that has not yet
// said where it is) that has not yet taken its name is waited for, up to
// HAND_OVER_LIMIT on `clock`; this launch never takes the name itself, which
// would leave the starting instance a second launch of a process that is
// about to end.
std::optional<int> hand_over_to_running_instance(const std::filesystem::path& lock_path, const SessionBusView& bus,
                                                 Clock& clock);

// Runs on the window thread with the second launch's arguments (the program
// path first) and the folder it was launched from:
// 1. exactly one argument that is an `orlavine` URL becomes the event
//    "deep-link://new-url" with that one URL;
// 2. the first package argument, resolved against the launch's folder when it
//    is relative, is offered to the web interface;
// 3. the main window comes forward.
void single_instance_callback(App& app, const std::vector<std::string>& args, const std::string& working_dir);

// The application-side listener of "deep-link://new-url": one sign-in
// completion task per URL of the payload.
void deep_link_listener(App& app, const std::string& payload);

}  // namespace orlavine::app
