// Work that takes only the machine's spare time.
#pragma once

namespace orlavine {

// From now on the calling thread runs at the lowest priority, and the disk
// serves its reads only when nothing else waits (the idle I/O class): work
// that nobody waits for, such as the making of the library's indexes.
void lower_this_threads_priority();
// Lower still, for work that no caller ever waits for (the words index's
// keeper): the calling thread runs only in the time no other thread of the
// machine wants (the idle scheduling class, else the lowest priority), and
// its reads are served in the idle I/O class.
void idle_this_thread();

}  // namespace orlavine
