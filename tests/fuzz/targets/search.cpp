// What a search is given: date bounds and keywords, folded and matched.
#include <optional>
#include <string>
#include <vector>

#include "fuzz_target.h"
#include "search/dates.h"
#include "search/fold.h"

ORLAVINE_FUZZ_TARGET(search) {
  using namespace orlavine;
  (void)search::parse_date_argument(std::string(input));
  (void)search::meeting_time(input);
  // Keywords are the lines of the input, matched against the whole input folded.
  std::vector<std::string> entries;
  for (size_t from = 0; from <= input.size();) {
    const size_t line = input.find('\n', from);
    entries.emplace_back(input.substr(from, line == std::string_view::npos ? std::string_view::npos : line - from));
    if (line == std::string_view::npos) break;
    from = line + 1;
  }
  const std::string folded = search::fold_text(input);
  const auto groups = search::keyword_groups(entries);
  ORLAVINE_FUZZ_CHECK(search::count_matched_groups(folded, groups) <= groups.size());
}
