/*
 * Prepares the meeting text for the model and lays out the note file made from its answer.
 * generate_note builds the input with note_input_text, and ask_model cuts that input with
 * split_note_chunks, so in a long meeting the participants line sits at the start of the first
 * chunk only. After the answer, note_file_text writes the heading with the help of note_date and
 * note_minutes. The functions share no state.
 */
#include "summarize/note_text.h"

#include <fmt/core.h>

#include <cmath>

#include "core/text.h"

namespace orlavine::summarize {
namespace {

// The value of `count` decimal digits at `pos`, or -1 when one is not a digit.
int digits_at(std::string_view text, std::size_t pos, std::size_t count) {
  int value = 0;
  // Nothing here checks the bounds: parse_id_time settles the id's length before it reads any
  // digits.
  for (std::size_t i = pos; i < pos + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : DAYS[month - 1];
}

struct IdTime {
  int year, month, day, hour, minute;
};

// "%Y%m%d-%H%M%S", optionally followed by "-" and exactly three digits of
// milliseconds; the whole id must match and name a real date and time.
std::optional<IdTime> parse_id_time(std::string_view id) {
  if (id.size() != 15 && id.size() != 19) return std::nullopt;
  if (id[8] != '-') return std::nullopt;
  if (id.size() == 19 && (id[15] != '-' || digits_at(id, 16, 3) < 0)) return std::nullopt;
  const int year = digits_at(id, 0, 4), month = digits_at(id, 4, 2), day = digits_at(id, 6, 2);
  const int hour = digits_at(id, 9, 2), minute = digits_at(id, 11, 2), second = digits_at(id, 13, 2);
  // The order matters: days_in_month indexes its table with month - 1, so the month must be known
  // to be 1 to 12 first. The -1 of a failed digits_at falls below each lower bound.
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  // A leap second (60) reads as a valid time too.
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) return std::nullopt;
  return IdTime{year, month, day, hour, minute};
}

}  // namespace

std::string note_input_text(std::string_view transcript, const std::optional<session::Participants>& participants) {
  if (!participants || participants->roster.empty()) return std::string(transcript);
  std::string names;
  for (std::size_t i = 0; i < participants->roster.size(); ++i) {
    if (i > 0) names += ", ";
    names += participants->roster[i];
  }
  return fmt::format("Participantes: {}\n\n{}", names, transcript);
}

std::vector<std::string> split_note_chunks(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return {std::string(text)};
  std::vector<std::string> chunks;
  std::string current;
  // Tells a chunk with no line yet from one whose only line is empty, which `current` alone can't.
  bool has_line = false;
  std::size_t size = 0;
  auto close = [&] {
    chunks.push_back(std::move(current));
    current.clear();
    has_line = false;
    size = 0;
  };
  std::size_t pos = 0;
  while (true) {
    const std::size_t newline = text.find('\n', pos);
    const std::string_view line =
        text.substr(pos, newline == std::string_view::npos ? std::string_view::npos : newline - pos);
    // `size` already counts a line feed for each line. With limit 10, "aaaa\nbbb\ncc" joins the
    // first two lines (3 + 5 + 1 = 9), then closes before "cc" (2 + 9 + 1 = 12). Without has_line,
    // an overlong line would first push an empty chunk.
    if (has_line && line.size() + size + 1 > limit) close();
    if (has_line) current += '\n';
    current.append(line);
    has_line = true;
    size += line.size() + 1;
    if (newline == std::string_view::npos) break;
    pos = newline + 1;
  }
  close();
  return chunks;
}

std::string note_date(std::string_view id) {
  const auto t = parse_id_time(id);
  if (!t) return std::string(id);
  return fmt::format("{:02}/{:02}/{:04} às {:02}:{:02}", t->day, t->month, t->year, t->hour, t->minute);
}

long long note_minutes(double duration_seconds) {
  const double minutes = std::round(duration_seconds / 60.0);
  // Written as a negation so that NaN, which fails every comparison, gives 1 too. 150 s is 2.5
  // minutes and rounds to 3.
  if (!(minutes >= 2.0)) return 1;
  // Casting a double outside the range of long long is undefined behaviour, so huge values and
  // infinity stop here.
  if (minutes >= 9.2e18) return 9'200'000'000'000'000'000LL;
  return static_cast<long long>(minutes);
}

std::string note_file_text(const session::SessionRecord& record, std::string_view body) {
  return fmt::format("# {}\n\n> {} · {} min · gravado com orlavine\n\n{}\n", record.title, note_date(record.id),
                     note_minutes(record.duration_seconds), trim(body));
}

}  // namespace orlavine::summarize
