/*
 * Checks the text helpers around note generation: the participants line put before a transcript,
 * the splitting into chunks, and the date, minutes and layout of the finished note. Splitting cuts
 * only at line feeds, so a chunk can exceed the limit when a single line does. The date and
 * minutes helpers fall back to the id itself and to 1 instead of failing, and the note file is
 * composed from the same values.
 */
#include "summarize/note_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orlavine::summarize {
namespace {

TEST(NoteText, ParticipantsLineOnlyWithARoster) {
  session::Participants two{{"Ana Lima", "Bruno"}, {}};
  EXPECT_EQ(note_input_text("t", two), "Participantes: Ana Lima, Bruno\n\nt");
  EXPECT_EQ(note_input_text("t", session::Participants{}), "t");
  EXPECT_EQ(note_input_text("t", std::nullopt), "t");
}

TEST(NoteText, ChunkLimitIsInclusive) {
  const std::string exact(NOTE_CHUNK_LIMIT, 'a');
  EXPECT_EQ(split_note_chunks(exact).size(), 1u);
  // Over the limit without a line feed: still one chunk, the whole text.
  const std::string longer(NOTE_CHUNK_LIMIT + 1, 'a');
  const auto one = split_note_chunks(longer);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], longer);
}

TEST(NoteText, ChunksCloseBeforeTheLimitAndDropTheirLineFeeds) {
  // Lines of 9 bytes count 10 each: three fit in 30, the fourth starts a chunk.
  EXPECT_EQ(split_note_chunks("aaaaaaaaa\nbbbbbbbbb\nccccccccc\nddddddddd", 30),
            (std::vector<std::string>{"aaaaaaaaa\nbbbbbbbbb\nccccccccc", "ddddddddd"}));
  // A line longer than the limit is a chunk of its own; a final line feed
  // leaves an empty last line.
  EXPECT_EQ(split_note_chunks("ab\n" + std::string(40, 'x') + "\ncd\n", 30),
            (std::vector<std::string>{"ab", std::string(40, 'x'), "cd\n"}));
}

TEST(NoteText, ChunksOfTheRealLimitJoinBackToTheText) {
  std::string text;
  const std::string line = std::string(999, 'z');
  while (text.size() <= 2 * NOTE_CHUNK_LIMIT) text += line + "\n";
  // The loop stops at 401 lines of 1,000 bytes; dropping the last line feed leaves 400,999 bytes
  // and no empty final line.
  text.pop_back();
  const auto chunks = split_note_chunks(text);
  // 200 lines fill the limit exactly, so the chunks hold 200, 200 and 1 lines.
  ASSERT_EQ(chunks.size(), 3u);
  std::string joined;
  for (const auto& c : chunks) {
    // The extra 1 is the last line's feed, which counts towards the limit though the chunk drops
    // it: 199,999 + 1.
    EXPECT_LE(c.size() + 1, NOTE_CHUNK_LIMIT);
    joined += (joined.empty() ? "" : "\n") + c;
  }
  EXPECT_EQ(joined, text);
}

TEST(NoteText, MeetingDate) {
  EXPECT_EQ(note_date("20260307-140512-123"), "07/03/2026 às 14:05");
  EXPECT_EQ(note_date("20260307-140512"), "07/03/2026 às 14:05");
  EXPECT_EQ(note_date("20240229-235960"), "29/02/2024 às 23:59");
  // An impossible date or hour, a suffix that is not three digits or a wrong separator returns the
  // id unchanged.
  for (std::string_view id : {"reuniao-importada", "20250229-100000", "20261301-100000", "20260307-250000",
                              "20260307-140512-12", "20260307-140512-1234", "20260307_140512"}) {
    EXPECT_EQ(note_date(id), id);
  }
}

TEST(NoteText, Minutes) {
  // Halves round up, so 150 s (2.5) gives 3 while 149 s gives 2. Zero, negative and NaN lengths
  // give the minimum of 1.
  const std::pair<double, long long> cases[] = {
      {29, 1}, {90, 2}, {149, 2}, {150, 3}, {0, 1}, {-600, 1}, {3600, 60},
      {std::numeric_limits<double>::quiet_NaN(), 1}, {89, 1}};
  for (auto [seconds, minutes] : cases) EXPECT_EQ(note_minutes(seconds), minutes) << seconds;
}

TEST(NoteText, NoteFile) {
  session::SessionRecord record;
  record.id = "20260307-140500-000";
  record.title = "Cronograma";
  record.duration_seconds = 1805;
  // White space around the body is trimmed and one line feed ends the file.
  EXPECT_EQ(note_file_text(record, "\n  ## A\n- b  \n"),
            "# Cronograma\n\n> 07/03/2026 às 14:05 · 30 min · gravado com orlavine\n\n## A\n- b\n");
}

}  // namespace
}  // namespace orlavine::summarize
