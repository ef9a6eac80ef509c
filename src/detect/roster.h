// The roster watch of a recording: every 250 ms the "teams-watch" thread
// reads the participant list of the call windows, and tracks who is shown
// speaking. Its result is the meeting's participants and speaking spans.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "platform/automation_tree.h"
#include "session/participants.h"

namespace orlavine::detect {

inline constexpr std::chrono::milliseconds ROSTER_PERIOD{250};

// One participant entry seen in one poll.
struct RosterItem {
  std::string name;
  bool speaking = false;
  bool hand_raised = false;
  bool operator==(const RosterItem&) const = default;
};

struct SpeakerStats {
  double last_seen = 0.0;
  double activity = 0.0;  // average of the speaking indicator, 0 to 1
  double visible = 0.0;   // seconds seen
};

// The watch's state across polls; times are seconds since the watch began.
struct SpeakerTracker {
  std::vector<std::string> roster;  // distinct names, in order of first sighting
  std::map<std::string, SpeakerStats> stats;
  std::map<std::string, double> open_spans;  // speaking now, since
  std::vector<session::SpeakingSpan> spans;  // closed, in closing order
};

// The longest trimmed text of a Text element in the subtree that occurs in
// `name`; an element's own text wins over an equally long one below it, and
// of equally long ones in sibling subtrees the later wins. Lengths in bytes.
std::optional<std::string> longest_name_text(const platform::CachedElement& element, std::string_view name);

// The participant one element of a roster search shows, if it is one.
std::optional<RosterItem> roster_item(const platform::CachedElement& element);

// One step of the speaker tracking at time `t`.
void update_speakers(SpeakerTracker& tracker, double t, const std::vector<RosterItem>& items);

// Closes every open span at `t` and gives the result, spans sorted by start.
session::Participants finish_tracking(SpeakerTracker tracker, double t);

// One poll over every call window; fails when a listing or a search fails.
Result<std::vector<RosterItem>> poll_roster(platform::AutomationTree& tree);

// The thread body: polls until `stop` is seen set (before the first poll and
// after each sleep) and never fails.
session::Participants teams_watch(const platform::AutomationConnect& connect, const std::atomic<bool>& stop,
                                  Clock& clock);

}  // namespace orlavine::detect
