// The program's entry.
#include <string>
#include <vector>

#include "app/run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return orlavine::app::run(args);
}
