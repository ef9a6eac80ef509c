// The speaker tracking of the roster watch, poll by poll.
#include <gtest/gtest.h>

#include "detect/roster.h"

namespace orlavine::detect {
namespace {

using session::SpeakingSpan;

// The two flags of an item are speaking, then raised hand.
RosterItem speaking(std::string name) { return {std::move(name), true, false}; }
RosterItem silent(std::string name) { return {std::move(name), false, false}; }
RosterItem hand(std::string name, bool talking) { return {std::move(name), talking, true}; }

struct Poll {
  double t;
  std::vector<RosterItem> items;
};

// Runs the polls and the final flush at `end`.
session::Participants track(const std::vector<Poll>& polls, double end) {
  // The polls must be in time order, since the tracker measures the gap from one to the next. The
  // tracker is used up by the final flush.
  SpeakerTracker tracker;
  for (const Poll& p : polls) update_speakers(tracker, p.t, p.items);
  return finish_tracking(std::move(tracker), end);
}

TEST(UpdateSpeakers, SpansFollowTheIndicator) {
  struct Case {
    const char* what;
    std::vector<Poll> polls;
    double end;
    session::Participants expected;
  };
  // A span ends at the first poll without the indicator, not at the last one with it: lit at 5 and
  // 6 and dark at 7 gives 5 - 0.9 = 4.1 to 7 - 0.9 = 6.1. Where both edges would fall below zero,
  // an empty span from 0 to 0 is kept. A name left out as a speaker still stays in the roster.
  const Case cases[] = {
      {"one speaker, edges 0.9 s before the polls",
       {{5.0, {speaking("Ana")}}, {6.0, {speaking("Ana")}}, {7.0, {silent("Ana")}}},
       8.0,
       {{"Ana"}, {{"Ana", 4.1, 6.1}}}},
      {"edges before 0.9 s are 0", {{0.25, {speaking("Ana")}}, {0.5, {silent("Ana")}}}, 1.0, {{"Ana"}, {{"Ana", 0, 0}}}},
      {"the final flush closes what is open", {{2.0, {speaking("Ana")}}}, 10.0, {{"Ana"}, {{"Ana", 1.1, 9.1}}}},
      {"two at once overlap",
       {{2.0, {speaking("Ana"), speaking("Bruno")}}, {3.0, {silent("Ana"), speaking("Bruno")}}},
       4.0,
       {{"Ana", "Bruno"}, {{"Ana", 1.1, 2.1}, {"Bruno", 1.1, 3.1}}}},
      {"a raised hand yields to another speaker",
       {{2.0, {hand("Ana", true), speaking("Bruno")}}},
       3.0,
       {{"Ana", "Bruno"}, {{"Bruno", 1.1, 2.1}}}},
      {"the only speaker with a raised hand still counts",
       {{2.0, {hand("Ana", true), silent("Bruno")}}},
       3.0,
       {{"Ana", "Bruno"}, {{"Ana", 1.1, 2.1}}}},
      {"an empty poll closes every span",
       {{2.0, {speaking("Ana")}}, {3.0, {}}, {4.0, {speaking("Ana")}}},
       5.0,
       {{"Ana"}, {{"Ana", 1.1, 2.1}, {"Ana", 3.1, 4.1}}}},
      {"the same name twice: one entry, one span",
       {{2.0, {speaking("Ana"), speaking("Ana")}}},
       3.0,
       {{"Ana"}, {{"Ana", 1.1, 2.1}}}},
      {"nobody speaking: a roster without spans", {{1.0, {silent("Ana"), silent("Bruno")}}}, 2.0, {{"Ana", "Bruno"}, {}}},
  };
  for (const Case& c : cases) {
    session::Participants got = track(c.polls, c.end);
    EXPECT_EQ(got.roster, c.expected.roster) << c.what;
    // The sizes must match before the loop indexes both lists, so a mismatch ends the test here.
    ASSERT_EQ(got.speaking.size(), c.expected.speaking.size()) << c.what;
    for (std::size_t i = 0; i < got.speaking.size(); ++i) {
      EXPECT_EQ(got.speaking[i].name, c.expected.speaking[i].name) << c.what;
      EXPECT_NEAR(got.speaking[i].start, c.expected.speaking[i].start, 1e-9) << c.what;
      EXPECT_NEAR(got.speaking[i].end, c.expected.speaking[i].end, 1e-9) << c.what;
    }
  }
}

TEST(UpdateSpeakers, StatisticsOfANewAndARepeatedName) {
  SpeakerTracker tracker;
  update_speakers(tracker, 10.0, {speaking("Ana"), speaking("Ana")});
  const SpeakerStats& s = tracker.stats.at("Ana");
  // First seen: dt 0.5 for the first item, 0 for the second.
  EXPECT_DOUBLE_EQ(s.last_seen, 10.0);
  EXPECT_DOUBLE_EQ(s.visible, 0.5);
  // Speaking time weighs 0.05 per second, so the first 0.5 s lifts activity from 0 to 0.025. The
  // second item adds no time and so changes nothing.
  EXPECT_DOUBLE_EQ(s.activity, 0.025);
  // A long gap counts as 2 s at most; a raised hand leaves activity and visibility alone.
  update_speakers(tracker, 30.0, {silent("Ana")});
  // The gap is 20 s but only 2 s count: 0.5 + 2 = 2.5. Those 2 silent seconds weigh 0.1, which
  // leaves 0.9 of the activity, 0.0225.
  EXPECT_DOUBLE_EQ(tracker.stats.at("Ana").visible, 2.5);
  EXPECT_DOUBLE_EQ(tracker.stats.at("Ana").activity, 0.025 * 0.9);
  update_speakers(tracker, 31.0, {hand("Ana", true)});
  EXPECT_DOUBLE_EQ(tracker.stats.at("Ana").visible, 2.5);
  // The time last seen still moves on with a raised hand, so that stretch is not added to the
  // visible time by a later poll.
  EXPECT_DOUBLE_EQ(tracker.stats.at("Ana").last_seen, 31.0);
}

TEST(UpdateSpeakers, AStuckIndicatorYieldsToARealSpeaker) {
  SpeakerTracker tracker;
  // Lit at every poll for a minute: visible ≥ 30 s and activity ≥ 0.9.
  double t = 0;
  // Each poll of 0.25 s weighs 0.0125, which brings activity to about 0.95 after the 240 steps. A
  // quarter is exact in binary, so the loop includes 60.0 and leaves `t` at 60.25 for the poll
  // below.
  for (; t <= 60.0; t += 0.25) update_speakers(tracker, t, {speaking("Ana"), silent("Bruno")});
  ASSERT_GE(tracker.stats.at("Ana").activity, 0.9);
  ASSERT_GE(tracker.stats.at("Ana").visible, 30.0);
  EXPECT_TRUE(tracker.open_spans.contains("Ana"));  // alone, still counted
  // Ana's indicator is still lit here; what closes her span is that Bruno now speaks too.
  update_speakers(tracker, t, {speaking("Ana"), speaking("Bruno")});
  EXPECT_FALSE(tracker.open_spans.contains("Ana"));
  EXPECT_TRUE(tracker.open_spans.contains("Bruno"));
}

TEST(FinishTracking, SpansSortedByStartKeepingTheClosingOrderOfTies) {
  SpeakerTracker tracker;
  tracker.roster = {"Ana", "Bruno", "Carla"};
  // Bruno and Ana both start at 1. Bruno's span was closed first and stays ahead although it ends
  // later, so the sort must be stable. No span is open, so the end time of 10 adds nothing.
  tracker.spans = {{"Carla", 5, 6}, {"Bruno", 1, 3}, {"Ana", 1, 2}};
  auto p = finish_tracking(tracker, 10);
  EXPECT_EQ(p.speaking, (std::vector<SpeakingSpan>{{"Bruno", 1, 3}, {"Ana", 1, 2}, {"Carla", 5, 6}}));
}

}  // namespace
}  // namespace orlavine::detect
