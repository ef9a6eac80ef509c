// words_index_state PROFILE: how many of the meetings of the library in
// PROFILE/.orlavine the words index covers now, and its size, for the
// benchmarks that wait for a build of the real program: one line
// "<covered> <transcripts> <index bytes>". Reads the index and looks at the
// transcripts' stamps; parses no meeting and writes nothing.
#include <fmt/core.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/paths.h"
#include "search/words_index.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc < 2) {
    fmt::print(stderr, "usage: {} PROFILE\n", argv[0]);
    return 2;
  }
  orlavine::config::set_profile_dir_override(fs::path(argv[1]));
  std::vector<std::string> ids;
  std::error_code ec;
  for (const auto& file : fs::directory_iterator(orlavine::config::transcripts_dir(), ec)) {
    const std::string name = file.path().filename();
    if (name.ends_with(".json") && !name.ends_with(".participants.json")) ids.push_back(name.substr(0, name.size() - 5));
  }
  const std::vector<std::string_view> views(ids.begin(), ids.end());
  // A word said nowhere: every meeting the index covers is ruled out.
  const auto verdict = orlavine::search::consult_words_index(orlavine::search::words_index_path(),
                                                             orlavine::search::keyword_groups({"xilofone"}), views);
  std::size_t covered = 0;
  for (const bool out : verdict.ruled_out) covered += out ? 1 : 0;
  std::uintmax_t bytes = 0;
  for (const auto& file : fs::directory_iterator(orlavine::search::words_index_path(), ec)) bytes += file.file_size(ec);
  fmt::print("{} {} {}\n", covered, ids.size(), bytes);
  return 0;
}
