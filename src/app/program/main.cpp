// The program's entry.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/run.h"
#include "core/allocator.h"

int main(int argc, char** argv) {
  orlavine::return_large_blocks_to_the_system();
  const int code = orlavine::app::run(std::vector<std::string>(argv, argv + argc));
  // The application has stopped its tasks, but the threads that run until the
  // process ends (the library's warm-up, the words index's keeper) may still
  // be at work, on objects that a normal exit would destroy under them: a
  // launch that hands its command line to a running instance ends moments
  // after it started them. So the process ends here, with nothing destroyed.
  std::fflush(nullptr);
  std::_Exit(code);
}
