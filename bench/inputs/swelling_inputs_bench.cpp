// Outside inputs shaped to cost the most memory for their size: JSON whose
// values are as small as they can be ([0,0,...]). For each, the peak resident
// memory (getrusage) of a fresh process that reads it the way the program
// does, and what that reading answered:
//  - an update notice of 40 MB, fetched and checked by the updater from a
//    local server (and a real notice, for the floor of a process that
//    fetched something);
//  - a 20 MB ".orla" package whose `segments` is [0,0,...], previewed; and
//    beside it, packages of 20 MB whose values are as many as a text of that
//    length may hold (one in eight bytes), and of real segments;
//  - packages whose weight is outside the segments, as dense as a package
//    may be: an object of members whose values are empty objects in
//    `participants`;
//  - a settings.local.json of 20 MB of the same members, read at start-up
//    (load_config) from a data folder of its own;
//  - the process doing nothing (its floor).
//
//   swelling_inputs_bench            both, one fresh process each
//   ORLAVINE_BENCH_SCALE=0.1 ...     everything ten times smaller

#include <fmt/core.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdlib.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "config/config.h"
#include "core/allocator.h"
#include "core/fs.h"
#include "fakes/fake_service.h"
#include "platform/linux/linux_updater.h"
#include "service/api_base.h"
#include "service/http.h"
#include "session/package.h"

namespace {

namespace fs = std::filesystem;
using namespace orlavine;

double scale() {
  const char* env = std::getenv("ORLAVINE_BENCH_SCALE");
  return env != nullptr ? std::max(0.001, std::atof(env)) : 1.0;
}

// "[0,0,...,0]" of about `bytes`, each item `width` bytes with its comma.
std::string zeros(std::size_t bytes, std::size_t width = 2) {
  const std::string item = "," + std::string(width - 2, ' ') + "0";
  std::string text = "[0";
  text.reserve(bytes + width);
  while (text.size() + width < bytes) text += item;
  return text + "]";
}

// Segments as a transcript holds them, about `bytes` of them.
std::string real_segments(std::size_t bytes) {
  std::string text = "[";
  text.reserve(bytes + 256);
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    if (i > 0) text += ",";
    text += fmt::format(R"({{"start":{}.0,"end":{}.5,"speaker":"Outros","channel":"outros",)"
                        R"("text":"Frase {} da reunião, com o texto que uma fala costuma ter."}})",
                        2 * i, 2 * i + 1, i);
  }
  return text + "]";
}

// An object of about `bytes` whose members' values are empty objects, each
// member padded to `width` bytes with its comma.
std::string empty_objects(std::size_t bytes, std::size_t width) {
  std::string text = "{";
  text.reserve(bytes + width);
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    if (i > 0) text += ",";
    const std::string member = fmt::format(R"("{}":{{}})", i);
    text += member;
    if (member.size() + 1 < width) text.append(width - 1 - member.size(), ' ');
  }
  return text + "}";
}

std::string package_with(const std::string& segments, const std::string& participants = "null") {
  return R"({"magic":"orlavine.meeting","version":1,"record":{"id":"20240101-100000-000","title":"Reunião",)"
         R"("state":"done","started_at":1704103200.0},"participants":)" +
         participants + R"(,"segments":)" + segments + "}";
}

// --settings HOME: the configuration read at start-up, with HOME as the home.
std::string load_settings(const std::string& home) {
  ::setenv("HOME", home.c_str(), 1);
  auto config = config::load_config();
  return config ? (config::mcp_enabled(**config) ? "read" : "read, assistant off") : config.error().full_text();
}

// --notice URL: one check for updates against the notice at URL.
std::string check_notice(const std::string& url) {
  platform::LinuxUpdaterOptions options;
  options.endpoint = url;
  options.target = "linux-x86_64";
  options.public_key = "unused";
  options.running_version = "0.1.0";
  options.fetch = service::fetch_file;
  platform::LinuxUpdater updater(std::move(options));
  auto checked = updater.check();
  return checked ? "no error" : checked.error().full_text();
}

// --package PATH: the preview of the package at PATH.
std::string preview(const std::string& path) {
  auto shown = session::preview_meeting_package(path);
  return shown ? fmt::format("{} segments", shown->segment_count) : shown.error().full_text();
}

struct Measured {
  long peak_kb = 0;
  std::string answer;
};

// This program again with `args`, its peak memory and the one line it printed.
Measured measure(const std::string& mode, const std::string& arg, const fs::path& scratch) {
  const fs::path report = scratch / "report.txt";
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    if (!std::freopen(report.c_str(), "w", stdout)) ::_exit(126);
    ::execl("/proc/self/exe", "swelling_inputs_bench", mode.c_str(), arg.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  Measured m;
  m.peak_kb = usage.ru_maxrss;
  std::ifstream in(report);
  std::getline(in, m.answer);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) m.answer = "(the reader died)";
  return m;
}

void print(const std::string& name, std::size_t bytes, const Measured& m) {
  std::string answer = m.answer.substr(0, 60);
  fmt::print("{:<34} {:>9.1f} {:>13.1f}  {}\n", name, static_cast<double>(bytes) / 1e6,
             static_cast<double>(m.peak_kb) / 1024.0, answer);
}

}  // namespace

int main(int argc, char** argv) {
  return_large_blocks_to_the_system();
  if (argc == 3 && std::string(argv[1]) == "--notice") {
    fmt::print("{}\n", check_notice(argv[2]));
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--nothing") {
    fmt::print("nothing\n");
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--package") {
    fmt::print("{}\n", preview(argv[2]));
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--settings") {
    fmt::print("{}\n", load_settings(argv[2]));
    return 0;
  }

  const double k = scale();
  const fs::path scratch = fs::temp_directory_path() / fmt::format("orlavine-swell-bench-{}", ::getpid());
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  fmt::print("{:<34} {:>9} {:>13}  {}\n", "input", "MB", "peak RSS MB", "answer");

  {
    const std::size_t bytes = static_cast<std::size_t>(40e6 * k);
    testing::FakeService service;
    testing::ScriptedReply notice;
    notice.body = zeros(bytes);
    service.set_default("GET", "/latest.json", std::move(notice));
    print("update notice [0,0,...]", bytes, measure("--notice", service.origin() + "/latest.json", scratch));
    testing::ScriptedReply real;
    real.body = R"({"version":"0.1.0","notes":"Notas","pub_date":"2026-12-01T00:00:00Z","platforms":{}})";
    service.set_default("GET", "/real.json", real);
    print("update notice, a real one", real.body.size(), measure("--notice", service.origin() + "/real.json", scratch));
  }
  print("nothing (the floor)", 0, measure("--nothing", "-", scratch));
  const std::size_t bytes = static_cast<std::size_t>(20e6 * k);
  const std::pair<std::string, std::string> packages[] = {
      {".orla package, segments [0,0,...]", package_with(zeros(bytes))},
      {".orla package, one value in 8 bytes", package_with(zeros(bytes, 8))},
      {".orla package, real segments", package_with(real_segments(bytes))},
      {".orla, {\"n\":{}} in 12 B, participants", package_with("[]", empty_objects(bytes, 12))},
      {".orla, {\"n\":{}} in 17 B, participants", package_with("[]", empty_objects(bytes, 17))},
  };
  for (const auto& [name, package] : packages) {
    const fs::path path = scratch / "pacote.orla";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << package;
    print(name, package.size(), measure("--package", path.string(), scratch));
  }
  for (const std::size_t width : {12, 17}) {
    const fs::path home = scratch / fmt::format("home-{}", width);
    fs::create_directories(home / ".orlavine");
    const std::string settings = empty_objects(bytes, width);
    std::ofstream(home / ".orlavine" / "settings.local.json", std::ios::binary | std::ios::trunc) << settings;
    print(fmt::format("settings.local.json, {{\"n\":{{}}}} in {} B", width), settings.size(),
          measure("--settings", home.string(), scratch));
  }
  fs::remove_all(scratch);
  return 0;
}
