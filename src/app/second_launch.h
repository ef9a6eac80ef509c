// A second launch of the program, forwarded by the single-instance guard to
// the running process: deep links, meeting packages, the main window.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"

namespace orlavine::app {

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
