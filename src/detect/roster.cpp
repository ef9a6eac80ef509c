/*
 * Turns snapshots of the call windows into a roster and speaking spans. The watch loop owns one
 * tracker; each poll gathers items from the windows that pass the call test and feeds them, with
 * the time since the watch began, into one tracking step. A failed poll feeds in an empty list, so
 * it closes the open spans just as silence does. Finishing runs that step once more with no items,
 * then sorts what was closed.
 */
#include "detect/roster.h"

#include <algorithm>

#include "core/log.h"
#include "core/text.h"
#include "detect/teams.h"

namespace orlavine::detect {
namespace {

constexpr std::string_view AREA = "teams-watch";
constexpr std::string_view SPEAKING_CLASS = "vdi-frame-occlusion";
constexpr std::string_view FLUENT_MENU_ITEM = "fui-MenuItem";

bool shows_speaking(const platform::CachedElement& child) {
  if (!child.class_name) return false;
  // Whole class tokens are compared, so a longer class that merely contains this one does not
  // count.
  for (std::string_view token : split_whitespace(*child.class_name)) {
    if (token == SPEAKING_CLASS) return true;
  }
  return false;
}

bool says_hand_raised(std::string_view name) {
  const std::string lower = to_lowercase(name);
  for (std::string_view needle : {"hand raised", "mão levantada", "mão erguida"}) {
    if (lower.find(needle) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// Works bottom-up: each subtree offers its longest match and the parent keeps the longest of
// those. With `name` "Ana Lima, muted", the texts "Ana" and "Ana Lima" give "Ana Lima", while a
// text "AL" is ignored because it does not occur in `name`.
std::optional<std::string> longest_name_text(const platform::CachedElement& element, std::string_view name) {
  std::optional<std::string> own;
  if (element.control_type == platform::ControlType::Text && element.name) {
    std::string_view text = trim(*element.name);
    if (!text.empty() && name.find(text) != std::string_view::npos) own = std::string(text);
  }
  std::optional<std::string> best_child;
  for (const auto& child : cached_children(element)) {
    auto found = longest_name_text(child, name);
    if (found && (!best_child || found->size() >= best_child->size())) best_child = std::move(found);
  }
  if (best_child && (!own || best_child->size() > own->size())) return best_child;
  return own;
}

std::optional<RosterItem> roster_item(const platform::CachedElement& element) {
  if (element.control_type != platform::ControlType::MenuItem) return std::nullopt;
  // A menu item whose class is unknown is rejected along with the Fluent ones.
  if (!element.class_name || element.class_name->find(FLUENT_MENU_ITEM) != std::string::npos) return std::nullopt;
  if (!element.name) return std::nullopt;
  const auto children = cached_children(element);
  RosterItem item;
  // Only direct children are checked for the indicator, whereas the name may come from any depth.
  item.speaking = std::any_of(children.begin(), children.end(), shows_speaking);
  std::optional<std::string> name;
  for (const auto& child : children) {
    auto found = longest_name_text(child, *element.name);
    if (found && (!name || found->size() >= name->size())) name = std::move(found);
  }
  if (!name) return std::nullopt;
  item.name = std::move(*name);
  // The hand is looked for in the element's full name, since the text kept as the participant's
  // name may lack it.
  item.hand_raised = says_hand_raised(*element.name);
  return item;
}

void update_speakers(SpeakerTracker& tracker, double t, const std::vector<RosterItem>& items) {
  for (const RosterItem& item : items) {
    if (std::find(tracker.roster.begin(), tracker.roster.end(), item.name) == tracker.roster.end()) {
      tracker.roster.push_back(item.name);
    }
    auto [it, fresh] = tracker.stats.try_emplace(item.name);
    SpeakerStats& s = it->second;
    // A first sighting has no earlier poll to measure from, so it is credited with 0.5 s.
    if (fresh) s.last_seen = t - 0.5;
    // A gap counts for 2 s at most: someone back after a minute's absence does not gain that
    // minute. A name listed twice in one poll gets a `dt` of 0 the second time.
    const double dt = std::clamp(t - s.last_seen, 0.0, 2.0);
    s.last_seen = t;
    // `last_seen` has already moved, so time with a raised hand is left out of both statistics for
    // good.
    if (item.hand_raised) continue;
    // Weight of this poll in the moving average. At 0.25 s it is 0.0125, so an indicator that
    // stays on needs about 46 s to lift `activity` from 0 to 0.9.
    const double a = std::min(dt / 20.0, 1.0);
    s.activity = (1.0 - a) * s.activity + (item.speaking ? a : 0.0);
    s.visible += dt;
  }

  std::vector<const RosterItem*> speaking;
  for (const RosterItem& item : items) {
    if (item.speaking) speaking.push_back(&item);
  }
  std::vector<const RosterItem*> candidates;
  for (const RosterItem* item : speaking) {
    const SpeakerStats& s = tracker.stats.at(item->name);
    // An indicator lit almost without a break says little about who is talking, so it gives way to
    // other speakers.
    const bool stuck = s.visible >= 30.0 && s.activity >= 0.9;
    if (!item->hand_raised && !stuck) candidates.push_back(item);
  }
  // With no better candidate, everyone shown speaking counts; otherwise a long monologue would
  // lose its span.
  const std::vector<const RosterItem*>& current = candidates.empty() ? speaking : candidates;
  auto is_current = [&current](const std::string& name) {
    return std::any_of(current.begin(), current.end(), [&name](const RosterItem* i) { return i->name == name; });
  };

  // Starts and ends are both moved back 0.9 s, which keeps lengths intact: seen from 10.0 to 12.0,
  // a span is stored as 9.1 to 11.1. Near the beginning the edge stops at 0.
  const double edge = std::max(t - 0.9, 0.0);
  for (auto it = tracker.open_spans.begin(); it != tracker.open_spans.end();) {
    if (is_current(it->first)) {
      ++it;
      continue;
    }
    tracker.spans.push_back(session::SpeakingSpan{it->first, it->second, edge});
    it = tracker.open_spans.erase(it);
  }
  // Someone already speaking keeps the earlier start, because `try_emplace` leaves an existing
  // entry alone.
  for (const RosterItem* item : current) tracker.open_spans.try_emplace(item->name, edge);
}

session::Participants finish_tracking(SpeakerTracker tracker, double t) {
  // With no items nobody is current, so every open span closes, at 0.9 s before `t`.
  update_speakers(tracker, t, {});
  std::stable_sort(tracker.spans.begin(), tracker.spans.end(),
                   [](const session::SpeakingSpan& a, const session::SpeakingSpan& b) { return a.start < b.start; });
  return session::Participants{std::move(tracker.roster), std::move(tracker.spans)};
}

Result<std::vector<RosterItem>> poll_roster(platform::AutomationTree& tree) {
  std::vector<RosterItem> items;
  auto windows = TRY(tree.call_app_windows());
  for (const auto& window : windows) {
    // One failed search fails the whole poll, and items already gathered from other windows are
    // dropped with it.
    auto elements = TRY(find_all_cached(*window, platform::ElementQuery::Roster));
    if (!is_call_window(elements)) continue;
    for (const auto& element : elements) {
      if (auto item = roster_item(element)) items.push_back(std::move(*item));
    }
  }
  return items;
}

session::Participants teams_watch(const platform::AutomationConnect& connect, const std::atomic<bool>& stop,
                                  Clock& clock) {
  auto connected = connect ? connect() : Result<std::shared_ptr<platform::AutomationTree>>(Err("sem leitor de janelas"));
  if (!connected) {
    logf(AREA, "{}", connected.error().full_text());
    return {};
  }
  platform::AutomationTree& tree = **connected;
  const Clock::time_point origin = clock.now();
  auto since_origin = [&] { return std::chrono::duration<double>(clock.now() - origin).count(); };
  SpeakerTracker tracker;
  // Limits the log to the first failure of a run; a successful poll arms it again.
  bool failing = false;
  while (!stop.load()) {
    auto items = poll_roster(tree);
    if (items) {
      failing = false;
    } else {
      if (!failing) logf(AREA, "leitura falhou: {}", items.error().full_text());
      failing = true;
    }
    update_speakers(tracker, since_origin(), items ? *items : std::vector<RosterItem>{});
    // A stop asked for during a slow poll is seen at once.
    if (stop.load()) break;
    // The empty token cannot interrupt this sleep, so a stop may wait a full period before it is
    // noticed.
    clock.sleep_for(std::stop_token(), ROSTER_PERIOD);
  }
  return finish_tracking(std::move(tracker), since_origin());
}

}  // namespace orlavine::detect
