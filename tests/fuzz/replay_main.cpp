// Runs every committed input of every fuzz target through it, without fuzzing:
// the seed corpus (tests/fuzz/corpus/<target>/) and the inputs that once made
// a target fail (tests/fuzz/regressions/<target>/). A crash or a broken
// invariant ends the program; a target without seeds, or a folder naming no
// target, fails the run.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz_target.h"

namespace orlavine::fuzz {

namespace {

std::map<std::string, TargetFunction>& targets() {
  static std::map<std::string, TargetFunction> table;
  return table;
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.is_regular_file()) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

bool register_target(const char* name, TargetFunction run) {
  targets().emplace(name, run);
  return true;
}

}  // namespace orlavine::fuzz

int main(int argc, char** argv) {
  using namespace orlavine::fuzz;
  namespace fs = std::filesystem;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s TESTS_FUZZ_DIR\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  int problems = 0;
  for (const char* kind : {"corpus", "regressions"}) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root / kind, ec)) {
      if (entry.is_directory() && !targets().contains(entry.path().filename().string())) {
        std::printf("FAIL %s names no target\n", entry.path().c_str());
        ++problems;
      }
    }
  }
  for (const auto& [name, run] : targets()) {
    size_t replayed = 0;
    for (const char* kind : {"corpus", "regressions"}) {
      for (const fs::path& file : files_in(root / kind / name)) {
        std::printf("%s: %s/%s\n", name.c_str(), kind, file.filename().c_str());
        std::fflush(stdout);
        run(read_all(file));
        ++replayed;
      }
    }
    if (files_in(root / "corpus" / name).empty()) {
      std::printf("FAIL %s has no seed corpus\n", name.c_str());
      ++problems;
    }
    std::printf("ok   %s: %zu inputs\n", name.c_str(), replayed);
  }
  return problems == 0 ? 0 : 1;
}
