#include "transcribe/assembly.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/log.h"
#include "core/text.h"

namespace orlavine::transcribe {

using session::ChannelResult;
using session::Corrections;
using session::Participants;
using session::Segment;

namespace {

// Characters with a meaning in the pattern syntax, taken literally in a key.
constexpr std::string_view PATTERN_SYNTAX = "#$&()*+-.?[\\]^{|}~";

std::string escape_key(std::string_view key) {
  std::string out;
  out.reserve(key.size() * 2);
  for (char c : key) {
    if (PATTERN_SYNTAX.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// The replacement in the case of the text it replaces.
std::string adapt_case(std::string_view match, const std::string& replacement) {
  bool has_letter = false;
  bool has_lower = false;
  for (char32_t c : to_utf32(match)) {
    if (!is_alphabetic(c)) continue;
    has_letter = true;
    // Letters without case count as lower case, so such a match is never
    // shouted in upper case.
    if (!is_uppercase(c)) has_lower = true;
  }
  if (has_letter && !has_lower && match.size() > 1) return to_uppercase(replacement);
  if (!match.empty() && is_uppercase(decode_utf8(match).c) && !replacement.empty()) {
    const DecodedChar first = decode_utf8(replacement);
    std::string out;
    for (char32_t c : char_to_uppercase(first.c)) append_utf8(out, c);
    out.append(replacement, first.length, std::string::npos);
    return out;
  }
  return replacement;
}

// One correction, compiled once and applied to many texts.
struct CompiledCorrection {
  std::unique_ptr<icu::RegexPattern> pattern;
  std::string replacement;
};

std::vector<CompiledCorrection> compile_corrections(const Corrections& corrections) {
  std::vector<CompiledCorrection> out;
  for (const auto& [key, replacement] : corrections) {
    // A blank key would match at every word boundary and scatter its
    // replacement all over the text.
    if (trim(key).empty()) continue;
    // \b here is the Unicode word boundary between a word character
    // (alphabetic, mark, digit, connector, joiner) and anything else.
    const std::string pattern = "\\b" + escape_key(key) + "\\b";
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse_error;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(pattern), UREGEX_CASE_INSENSITIVE, parse_error, status));
    if (U_FAILURE(status) || !compiled) continue;
    out.push_back({std::move(compiled), replacement});
  }
  return out;
}

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Leftmost matches first, without overlaps; the replacement is literal text.
icu::UnicodeString apply_one(const icu::UnicodeString& text, const CompiledCorrection& correction) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(correction.pattern->matcher(text, status));
  if (U_FAILURE(status) || !matcher) return text;
  icu::UnicodeString out;
  int32_t copied = 0;
  while (matcher->find(status) && U_SUCCESS(status)) {
    const int32_t start = matcher->start(status);
    const int32_t end = matcher->end(status);
    if (U_FAILURE(status)) break;
    out.append(text, copied, start - copied);
    icu::UnicodeString matched;
    text.extract(start, end - start, matched);
    out.append(icu::UnicodeString::fromUTF8(adapt_case(to_utf8(matched), correction.replacement)));
    copied = end;
  }
  if (copied == 0) return text;
  out.append(text, copied, text.length() - copied);
  return out;
}

std::string apply_compiled(std::string_view text, const std::vector<CompiledCorrection>& corrections) {
  if (corrections.empty()) return std::string(text);
  icu::UnicodeString current = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  for (const CompiledCorrection& correction : corrections) current = apply_one(current, correction);
  return to_utf8(current);
}

}  // namespace

std::string apply_corrections(std::string_view text, const Corrections& corrections) {
  return apply_compiled(text, compile_corrections(corrections));
}

Result<std::vector<Segment>> merge_channel_results(std::vector<ChannelResult> results,
                                                   const Corrections& corrections) {
  std::vector<Segment> merged;
  std::optional<Error> last_error;
  for (ChannelResult& result : results) {
    if (result.ok()) {
      auto& segments = result.value();
      std::move(segments.begin(), segments.end(), std::back_inserter(merged));
    } else {
      logf("transcribe", "{}", result.error().full_text());
      last_error = std::move(result).error();
    }
  }
  if (merged.empty()) {
    if (last_error) return Err(std::move(*last_error));
    return merged;
  }
  std::stable_sort(merged.begin(), merged.end(),
                   [](const Segment& a, const Segment& b) { return a.start < b.start; });
  const auto compiled = compile_corrections(corrections);
  if (!compiled.empty()) {
    for (Segment& segment : merged) segment.text = apply_compiled(segment.text, compiled);
  }
  return merged;
}

Result<std::vector<Segment>> merge_channel_results(std::vector<ChannelResult> results) {
  bool any_segment = false;
  for (const ChannelResult& result : results) any_segment = any_segment || (result.ok() && !result->empty());
  // The corrections file is read once per merge, and only when there is text to correct.
  return merge_channel_results(std::move(results), any_segment ? session::load_corrections() : Corrections{});
}

void attribute_other_speakers(std::string_view id, std::vector<Segment>& segments) {
  if (segments.empty()) return;
  if (auto participants = session::load_participants(id)) attribute_other_speakers(*participants, segments);
}

void attribute_other_speakers(const Participants& participants, std::vector<Segment>& segments) {
  constexpr double WIDEN = 0.5;
  if (participants.speaking.empty()) return;
  for (Segment& segment : segments) {
    if (segment.channel != "outros") continue;
    // Totals in the order the names first appear, so equal totals go to the
    // name seen first.
    std::vector<std::pair<std::string_view, double>> totals;
    std::unordered_map<std::string_view, std::size_t> slot;
    for (const auto& span : participants.speaking) {
      const double overlap =
          std::min(segment.end, span.end + WIDEN) - std::max(segment.start, span.start - WIDEN);
      if (!(overlap > 0.0)) continue;
      auto [it, added] = slot.try_emplace(span.name, totals.size());
      if (added) {
        totals.emplace_back(span.name, overlap);
      } else {
        totals[it->second].second += overlap;
      }
    }
    if (totals.empty()) continue;
    auto best = totals.begin();
    for (auto it = totals.begin(); it != totals.end(); ++it) {
      if (it->second > best->second) best = it;
    }
    segment.speaker = std::string(best->first);
  }
}

namespace {

// A segment of no length lies in the stretch that holds its instant.
bool lies_in(const session::Segment& segment, const session::FailedPiece& piece) {
  if (segment.channel != piece.channel || segment.start >= piece.end) return false;
  return segment.end > piece.start || (segment.end <= segment.start && segment.start >= piece.start);
}

}  // namespace

std::vector<session::Segment> keep_earlier_text(const std::vector<session::Segment>& earlier,
                                                std::vector<session::FailedPiece>& pieces) {
  std::vector<session::Segment> kept;
  for (const session::Segment& segment : earlier) {
    bool keep = false;
    for (session::FailedPiece& piece : pieces) {
      if (!lies_in(segment, piece)) continue;
      piece.kept_earlier_text = true;
      keep = true;
    }
    if (keep) kept.push_back(segment);
  }
  return kept;
}

}  // namespace orlavine::transcribe
