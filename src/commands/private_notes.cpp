/*
 * Defines the one mutex a command holds while writing private notes.
 */
#include "commands/private_notes.h"

namespace orlavine::commands {

PoisonableMutex<PrivateNotesFiles> PRIVATE_NOTES_LOCK;

}  // namespace orlavine::commands
