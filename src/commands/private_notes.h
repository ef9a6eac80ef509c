// The user's private notes of a meeting, notes/{id}.private.md.
#pragma once

#include "session/private_notes.h"

namespace orlavine::commands {

// The store's lock, held by the command around its write.
using session::PRIVATE_NOTES_LOCK;

}  // namespace orlavine::commands
