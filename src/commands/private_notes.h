// The user's private notes of a meeting, notes/{id}.private.md.
#pragma once

#include "core/poisonable_mutex.h"

namespace orlavine::commands {

// Held around every write of a private-notes file by the command and around
// the assistant tool's read-modify-write of the same file. Guards the file,
// not memory: a holder that failed leaves nothing half-changed in memory, so
// later users take it even when broken (`lock_even_if_poisoned`).
struct PrivateNotesFiles {};
extern PoisonableMutex<PrivateNotesFiles> PRIVATE_NOTES_LOCK;

}  // namespace orlavine::commands
