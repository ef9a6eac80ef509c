// How the process's memory allocator hands memory back to the system.
#pragma once

namespace orlavine {

// Blocks of 128 KiB and more are mapped on their own from then on and given
// back to the system as soon as they are freed. By default glibc raises that
// limit to the largest block freed so far; such blocks then come from the
// per-thread heaps, whose freed holes stay resident and pile up with the
// amount of work done (each encoder of a long recording's chunks, say), so the
// resident memory would grow with the length of what the program handles.
// Called once, at the start of the process.
void return_large_blocks_to_the_system();

// Gives back to the system the free memory every heap holds, after a piece of
// work whose temporaries were spread over the heaps of many threads (the
// library's warm-up); without it the process keeps that work's peak.
void give_free_memory_back();

}  // namespace orlavine
