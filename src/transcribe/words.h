// Reading the service's verbose transcription reply and placing its words on
// the recording's own time line.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/json.h"
#include "transcribe/segmenter.h"

namespace orlavine::transcribe {

// One word of a reply, timed in seconds of the chunk. Words of a segment keep
// a leading blank so that utterances are their plain concatenation.
struct TimedWord {
  std::string text;
  double start = 0.0;
  double end = 0.0;
  bool operator==(const TimedWord&) const = default;
};

// One utterance on the recording's time line (seconds).
struct Utterance {
  std::string text;
  double start = 0.0;
  double end = 0.0;
  bool operator==(const Utterance&) const = default;
};

// The words of a "verbose_json" reply in reply order; a reply of another
// shape gives fewer or no words, never an error.
std::vector<TimedWord> parse_verbose_json(const Json& reply);

// A chunk time in seconds to recording time in seconds, through the chunk's index map.
double to_recording_time(std::span<const IndexEntry> index_map, double seconds);

// Groups words into utterances at pauses of 2 s, at 20 s of length and after
// sentence-ending punctuation; utterances without a letter or digit are dropped.
std::vector<Utterance> group_utterances(const std::vector<TimedWord>& words, std::span<const IndexEntry> index_map);

}  // namespace orlavine::transcribe
