// What a launch needs to know of its session bus to tell whether the running
// instance shares it, and whether that instance has taken its name there yet.
#pragma once

#include <string>

namespace orlavine::platform {

// The session bus's own id (the server's GUID), the same for every process
// on that bus and different on another login's; empty without a bus.
std::string session_bus_id();

// Whether some process owns `name` on the session bus; false without a bus.
bool session_bus_name_owned(const std::string& name);

}  // namespace orlavine::platform
