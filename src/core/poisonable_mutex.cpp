/*
 * Builds the error that lock() and read() return once poisoned.
 */
#include "core/poisonable_mutex.h"

namespace orlavine {

Error poisoned_lock_error() { return Error(kPoisonedLockText, ErrorKind::Poisoned); }

}  // namespace orlavine
