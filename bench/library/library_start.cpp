// bench_library_start PROFILE COUNT: what the start of the program reads of a
// generated library (bench/library) of COUNT one-hour meetings in PROFILE:
// the data folder made the user's (and held, where start-up holds it), then,
// with no library index (a first start, or one after the index was lost),
// every meeting's record, roster, transcript speakers and private notes, as
// the first calls of the assistant's tools read them. Prints the CPU time
// (user + system, getrusage) and the files read; beside it, in the same run
// and the same state of the disk cache, `cat` of the same files, whose cost
// is the floor of reading them. Run it under `strace -f -c -o FILE` for a
// count of the system calls.
#include <fmt/core.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/startup.h"
#include "config/paths.h"
#include "heavy_library.h"
#include "session/file_caches.h"
#include "session/files.h"

namespace {

namespace fs = std::filesystem;

double cpu_seconds(int who) {
  rusage use{};
  ::getrusage(who, &use);
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orlavine;
  if (argc < 3) {
    fmt::print(stderr, "usage: {} PROFILE COUNT\n", argv[0]);
    return 2;
  }
  bench::LibraryShape shape;
  shape.meetings = std::stoul(argv[2]);
  bench::ensure_library(argv[1], shape);
  const fs::path data = config::data_dir();
  fs::remove(data / ".indice-biblioteca");

  // The anchor: every record, roster and private notes file, and every
  // transcript, read whole by cat.
  std::vector<std::string> files;
  for (const fs::path& folder : {config::notes_dir(), config::transcripts_dir()}) {
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().string());
  }
  const std::string list = (fs::temp_directory_path() / "bench-library-start-files").string();
  {
    std::string all;
    for (const std::string& f : files) all += f + '\0';
    FILE* out = std::fopen(list.c_str(), "wb");
    std::fwrite(all.data(), 1, all.size(), out);
    std::fclose(out);
  }
  const double children_before = cpu_seconds(RUSAGE_CHILDREN);
  if (std::system(fmt::format("xargs -0 cat < '{}' > /dev/null", list).c_str()) != 0) return 1;
  const double cat_cpu = cpu_seconds(RUSAGE_CHILDREN) - children_before;
  fs::remove(list);

  const double before = cpu_seconds(RUSAGE_SELF);
  if (auto made = app::make_data_dir_private(); !made) {
    fmt::print(stderr, "{}\n", made.error().full_text());
    return 1;
  }
  session::warm_library();
  const auto records = session::library_records();
  std::vector<std::string_view> ids;
  for (const auto& record : records) ids.push_back(record->id);
  const auto rosters = session::library_rosters(ids);
  const auto speakers = session::library_speakers(ids);
  const auto notes = session::library_private_notes(ids);
  const double cpu = cpu_seconds(RUSAGE_SELF) - before;

  fmt::print("{} meetings, {} files read: {:.3f} s CPU; cat of the {} files: {:.3f} s CPU (x{:.2f})\n",
             records.size(), session::library_file_reads(), cpu, files.size(), cat_cpu, cpu / cat_cpu);
  return rosters.size() == ids.size() && speakers.size() == ids.size() && notes.size() == ids.size() ? 0 : 1;
}
