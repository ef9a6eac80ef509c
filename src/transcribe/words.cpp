/*
 * Turns a transcription reply into timed words, then into utterances on the recording's time line.
 * `parse_verbose_json` takes the text from the reply's segments and matches it with the separately
 * listed word times. `group_utterances` then maps each word through the index map, which links
 * sample offsets in the chunk to sample positions in the recording, and joins words until a pause,
 * the length limit or a sentence end.
 */
#include "transcribe/words.h"

#include <unicode/uchar.h>

#include <cmath>
#include <limits>
#include <optional>

#include "core/text.h"

namespace orlavine::transcribe {
namespace {

// A segment is dropped only when it passes both limits: 0.7 with -1.2 goes, 0.7 with -0.5 stays,
// and so does one lacking either value.
constexpr double NO_SPEECH_PROB_LIMIT = 0.6;
constexpr double AVG_LOGPROB_LIMIT = -1.0;
constexpr double UTTERANCE_GAP = 2.0;
constexpr double UTTERANCE_MAX = 20.0;

std::optional<double> number(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

bool is_numeric(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER: return true;
    default: return false;
  }
}

bool has_letter_or_digit(std::string_view text) {
  for (char32_t c : to_utf32(text)) {
    if (is_alphabetic(c) || is_numeric(c)) return true;
  }
  return false;
}

bool ends_sentence(std::string_view text) {
  std::string_view t = trim_end(text);
  if (t.empty()) return false;
  char last = t.back();
  if (last == '.' || last == '!' || last == '?') return true;
  // The ellipsis character takes three bytes in UTF-8, so the last three are compared.
  return t.size() >= 3 && t.substr(t.size() - 3) == "\u2026";
}

// Converting NaN or a value of 2^64 and up to an integer is undefined, so these give 0 and the
// maximum. Negative times count as 0.
uint64_t sample_offset(double seconds) {
  double x = std::max(seconds, 0.0) * 16000.0;
  if (std::isnan(x)) return 0;
  if (x >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(x);
}

// The index of the map entry whose run holds sample `x` of the chunk.
size_t piece_of(std::span<const IndexEntry> map, uint64_t x) {
  // Offsets must ascend, as the scan stops at the first one past `x`. An empty map gives 0, which
  // `entry` accepts.
  size_t found = 0;
  for (size_t i = 0; i < map.size() && map[i].offset <= x; ++i) found = i;
  return found;
}

IndexEntry entry(std::span<const IndexEntry> map, size_t i) { return map.empty() ? IndexEntry{} : map[i]; }

void words_of_segment(const Json& seg, const std::vector<std::pair<double, double>>& timings,
                      std::vector<TimedWord>& out) {
  if (!seg.is_object()) return;
  auto text = seg.find("text");
  auto start = number(seg, "start");
  auto end = number(seg, "end");
  if (text == seg.end() || !text->is_string() || !start || !end) return;
  auto no_speech = number(seg, "no_speech_prob");
  auto logprob = number(seg, "avg_logprob");
  if (no_speech && logprob && *no_speech > NO_SPEECH_PROB_LIMIT && *logprob < AVG_LOGPROB_LIMIT) return;

  const std::string& body = text->get_ref<const std::string&>();
  const std::vector<std::string_view> tokens = split_whitespace(body);
  if (tokens.empty()) return;
  std::vector<std::pair<double, double>> selected;
  for (const auto& t : timings) {
    // The midpoint puts a word that crosses a boundary in one of two adjoining segments: 4.8 to
    // 5.4 has midpoint 5.1 and belongs to the segment starting at 5.0.
    double mid = (t.first + t.second) * 0.5;
    if (*start <= mid && mid < *end) selected.push_back(t);
  }
  const size_t n = tokens.size();
  if (selected.size() == n) {
    for (size_t i = 0; i < n; ++i) out.push_back({" " + std::string(tokens[i]), selected[i].first, selected[i].second});
    return;
  }
  // When the counts differ, the tokens share the span evenly. Three tokens over timings 1.0–1.4
  // and 1.6–2.5 get 0.5 s each, from 1.0 to 2.5.
  const double span_start = selected.empty() ? *start : selected.front().first;
  const double span_end = selected.empty() ? *end : selected.back().second;
  const double step = (std::max(span_end, span_start) - span_start) / static_cast<double>(n);
  for (size_t i = 0; i < n; ++i) {
    double s = span_start + static_cast<double>(i) * step;
    out.push_back({" " + std::string(tokens[i]), s, s + step});
  }
}

}  // namespace

std::vector<TimedWord> parse_verbose_json(const Json& reply) {
  std::vector<TimedWord> out;
  if (!reply.is_object()) return out;
  auto segments = reply.find("segments");
  // Without segments the whole text becomes a single word at time 0.
  if (segments == reply.end() || !segments->is_array()) {
    auto text = reply.find("text");
    if (text != reply.end() && text->is_string()) {
      std::string_view trimmed = trim(text->get_ref<const std::string&>());
      if (!trimmed.empty()) out.push_back({std::string(trimmed), 0.0, 0.0});
    }
    return out;
  }
  std::vector<std::pair<double, double>> timings;
  auto words = reply.find("words");
  if (words != reply.end() && words->is_array()) {
    for (const Json& w : *words) {
      if (!w.is_object()) continue;
      auto s = number(w, "start");
      auto e = number(w, "end");
      if (s && e) timings.emplace_back(*s, *e);
    }
  }
  for (const Json& seg : *segments) words_of_segment(seg, timings, out);
  return out;
}

// With runs at offsets 0 and 32000 taken from recording samples 0 and 80000, 2.5 s is sample
// 40000, 8000 into the second run: 88000 / 16000 = 5.5 s.
double to_recording_time(std::span<const IndexEntry> index_map, double seconds) {
  const uint64_t x = sample_offset(seconds);
  const IndexEntry piece = entry(index_map, piece_of(index_map, x));
  return (static_cast<double>(piece.index) + static_cast<double>(x - piece.offset)) / 16000.0;
}

std::vector<Utterance> group_utterances(const std::vector<TimedWord>& words, std::span<const IndexEntry> index_map) {
  std::vector<Utterance> out;
  std::optional<double> open_start;
  std::string buffer;
  double previous_end = 0.0;

  auto close = [&](double end) {
    std::string_view text = trim(buffer);
    if (has_letter_or_digit(text)) out.push_back({std::string(text), *open_start, end});
    buffer.clear();
    open_start.reset();
  };

  for (const TimedWord& w : words) {
    const double e = to_recording_time(index_map, w.end);
    // In that same map a word from 1.75 to 2.25 s starts in run 0 and ends in run 1. It is placed
    // at 5.0 to 5.25 s; keeping its start at 1.75 would hide the pause.
    const size_t start_piece = piece_of(index_map, sample_offset(w.start));
    const size_t end_piece = piece_of(index_map, sample_offset(w.end));
    // A word that straddles cut-out silence starts where the run it ends in starts.
    const double s = start_piece == end_piece ? to_recording_time(index_map, w.start)
                                              : static_cast<double>(entry(index_map, end_piece).index) / 16000.0;

    // Tested before the word is added, so the word that would reach the limit opens the next
    // utterance and this one ends with the word before.
    if (open_start && (s - previous_end >= UTTERANCE_GAP || e - *open_start >= UTTERANCE_MAX)) close(previous_end);
    if (!open_start) {
      // A blank word can't open an utterance, or its start would come too early.
      if (trim(w.text).empty()) continue;
      open_start = s;
    }
    buffer += w.text;
    if (ends_sentence(w.text)) close(e);
    previous_end = e;
  }
  if (open_start) close(previous_end);
  return out;
}

}  // namespace orlavine::transcribe
