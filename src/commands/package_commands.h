// The meeting-package commands: the hand-over of a package the program was
// asked to open, its preview, its import and the export of a meeting.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_result.h"
#include "core/error.h"

namespace orlavine::commands {

// Empties the pending-package slot through `take`: the path as a JSON string,
// or null when none waited or the slot's lock is broken.
CommandResult take_pending_package(const std::function<Result<std::optional<std::string>>()>& take);

// The package's summary for the confirmation screen; writes nothing. A package
// that doesn't read gives the reader's outer message.
CommandResult preview_meeting_package(std::string_view path);

// Adds the package's meeting to the library under a new id, wakes the sync and
// answers the new record. A failure gives its outer message.
CommandResult import_meeting(std::string_view path);

// Writes meeting `id` as a package at `path`. An id that can't name a meeting
// gets the meeting not-found text before anything is read; other failures give
// their outer message.
CommandResult export_meeting(std::string_view id, std::string_view path);

}  // namespace orlavine::commands
