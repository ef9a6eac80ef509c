// Work that takes only the machine's spare time.
#pragma once

namespace orlavine {

// From now on the calling thread runs at the lowest priority, and the disk
// serves its reads only when nothing else waits (the idle I/O class): work
// that nobody waits for, such as the making of the library's indexes.
void lower_this_threads_priority();

}  // namespace orlavine
