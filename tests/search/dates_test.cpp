/*
 * Checks how text becomes dates and how a list is cut into pages. Date arguments from a caller may
 * be blank, a date, or a date with a time after it; meeting ids carry their local start in the id
 * itself. Paging takes an offset and a limit and reports where the next page starts.
 */
#include "search/dates.h"

#include <gtest/gtest.h>

#include "search/paginate.h"

namespace orlavine::search {
namespace {

using namespace std::chrono;

TEST(DateArguments, BlankSetsNoBoundAndAnythingElseMustStartWithADate) {
  struct Case {
    std::optional<std::string> argument;
    std::optional<CalendarDate> bound;
    bool fails = false;
  };
  // A longer text counts by its first ten bytes, so a time after the date is dropped. 2024 is a
  // leap year and 2023 is not, hence the two answers for 29 February.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t", std::nullopt},
      {"2024-05-01", 2024y / May / 1},
      {"2024-05-01T10:00", 2024y / May / 1},
      {"2024-05-01T09:30:00", 2024y / May / 1},
      {"2024-5-1", 2024y / May / 1},
      {"2024-02-29", 2024y / February / 29},
      {"2024-02-30", std::nullopt, true},
      {"2023-02-29", std::nullopt, true},
      {"2024-13-01", std::nullopt, true},
      {" 2024-05-01", std::nullopt, true},
      {"01/05/2024", std::nullopt, true},
      {"2024-05-0é", std::nullopt, true},  // byte 10 inside a character: the whole text is parsed
  };
  for (const Case& c : cases) {
    const auto r = parse_date_argument(c.argument);
    const std::string shown = c.argument.value_or("<absent>");
    if (c.fails) {
      ASSERT_FALSE(r.ok()) << shown;
      EXPECT_EQ(r.error().short_text(), "Invalid date '" + *c.argument + "'. Use YYYY-MM-DD.");
    } else {
      ASSERT_TRUE(r.ok()) << shown;
      EXPECT_EQ(*r, c.bound) << shown;
    }
  }
}

// The milliseconds may be left out, but when present they must be three digits. The day and hour
// must exist too: 30 February and hour 25 give nothing. Seconds are dropped from the result.
TEST(MeetingIds, GiveTheLocalStartInBothForms) {
  EXPECT_EQ(session_local_date("20250314-093005-123"), "2025-03-14T09:30");
  EXPECT_EQ(session_local_date("20250314-093005"), "2025-03-14T09:30");
  for (const char* not_a_date : {"", "notes", "20250314-093005-12", "20250314-093005-1234", "20250230-093005",
                                 "20250314-253005", "x20250314-093005", "20250314_093005"}) {
    EXPECT_EQ(session_local_date(not_a_date), std::nullopt) << not_a_date;
  }
  EXPECT_EQ(meeting_date("20241231-235959-999"), 2024y / December / 31);
}

// The next offset is the one asked for plus the number of items kept: 4 + 1 = 5, 9 + 0 = 9, 1 + 2
// = 3. More remain while it is below the total.
TEST(Paginate, KeepsTheWindowAndSaysWhereTheNextPageStarts) {
  const std::vector<int> five = {1, 2, 3, 4, 5};
  auto tail = paginate(five, 4, 30);
  EXPECT_EQ(tail.meetings, std::vector<int>{5});
  EXPECT_EQ(tail.total, 5u);
  EXPECT_FALSE(tail.has_more);
  EXPECT_EQ(tail.next_offset, 5u);

  auto past = paginate(five, 9, 30);
  EXPECT_TRUE(past.meetings.empty());
  EXPECT_FALSE(past.has_more);
  EXPECT_EQ(past.next_offset, 9u);

  auto middle = paginate(five, 1, 2);
  EXPECT_EQ(middle.meetings, (std::vector<int>{2, 3}));
  EXPECT_TRUE(middle.has_more);
  EXPECT_EQ(middle.next_offset, 3u);

  // The largest offset plus a limit of 1 would wrap round to 0 and look like the first page.
  auto huge = paginate(five, UINT64_MAX, 1);
  EXPECT_TRUE(huge.meetings.empty());
  EXPECT_EQ(huge.next_offset, UINT64_MAX);
}

}  // namespace
}  // namespace orlavine::search
