// Work that takes only the machine's spare time.
#pragma once

namespace orlavine {

// From now on the calling thread runs at the lowest priority, and the disk
// serves its reads only when nothing else waits (the idle I/O class): work
// that nobody waits for, such as the making of the library's indexes.
void lower_this_threads_priority();

// For work that no caller waits for but that is to be done soon (the words
// index's keeper): the calling thread runs as batch work (when it wakes, it
// takes no core from a running thread, such as the window's or the
// assistant's) at a mild nice, and its reads are served at the lowest
// best-effort I/O level.
// The idle classes would be gentler still, but where a busy build shares the
// cores with the program as equals (no grouping by session, or both started
// from one terminal) they give it nothing for as long as the build runs. At
// a nice of 2 a build beside three compilers on two cores took as long as at
// 0, with a smaller share of them; at 5, half as long again.
void batch_this_thread();

// What batch_this_thread gives the calling thread.
inline constexpr int BATCH_NICE = 2;
inline constexpr int BATCH_IO_LEVEL = 7;

}  // namespace orlavine
