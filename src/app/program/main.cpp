// The program's entry.
#include <string>
#include <vector>

#include "app/run.h"
#include "core/allocator.h"

int main(int argc, char** argv) {
  orlavine::return_large_blocks_to_the_system();
  std::vector<std::string> args(argv, argv + argc);
  return orlavine::app::run(args);
}
