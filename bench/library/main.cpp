// bench_library PROFILE COUNT [UTTERANCES]: writes a generated library of
// COUNT one-hour meetings into PROFILE/.orlavine (kept when one of the same
// size is already there), for a run of the real program with HOME=PROFILE.
#include <fmt/core.h>

#include <cstdlib>
#include <string>

#include "heavy_library.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    fmt::print(stderr, "usage: {} PROFILE COUNT [UTTERANCES]\n", argv[0]);
    return 2;
  }
  orlavine::bench::LibraryShape shape;
  shape.meetings = std::stoul(argv[2]);
  if (argc > 3) shape.utterances = std::stoul(argv[3]);
  const bool wrote = orlavine::bench::ensure_library(argv[1], shape);
  fmt::print("{} meetings in {}/.orlavine ({})\n", shape.meetings, argv[1], wrote ? "written" : "already there");
  return 0;
}
