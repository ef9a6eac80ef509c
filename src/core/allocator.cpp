#include "core/allocator.h"

#include <malloc.h>

namespace orlavine {

void return_large_blocks_to_the_system() {
  // Setting the threshold (here to glibc's own starting value) is what turns
  // its raising off.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

void give_free_memory_back() { ::malloc_trim(0); }

}  // namespace orlavine
