// TEMPORARY: the meeting-store types the pipeline needs, until the store lands.
// Same names and fields as the store's; removed when it is merged.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace orlavine::session {

enum class SessionState { Idle, Recording, Processing, Done, Error };

struct SessionRecord {
  std::string id;
  std::string title;
  SessionState state = SessionState::Idle;
  double started_at = 0.0;
  std::optional<double> ended_at;
  double duration_seconds = 0.0;
  bool has_summary = false;
  std::optional<std::string> summary_backend;
  std::optional<std::string> summary;
  std::optional<std::string> error;
  std::string progress;
  bool operator==(const SessionRecord&) const = default;
};

struct Segment {
  double start = 0.0;
  double end = 0.0;
  std::string speaker;
  std::string channel;
  std::string text;
  bool operator==(const Segment&) const = default;
};

struct SpeakingSpan {
  std::string name;
  double start = 0.0;
  double end = 0.0;
  bool operator==(const SpeakingSpan&) const = default;
};

struct Participants {
  std::vector<std::string> roster;
  std::vector<SpeakingSpan> speaking;
  bool operator==(const Participants&) const = default;
};

using Corrections = std::map<std::string, std::string>;

}  // namespace orlavine::session
