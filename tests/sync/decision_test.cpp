// The rules a synchronisation run applies to one meeting, one row each: the
// facts as the run gathers them, and what it then does.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

#include "sync/sync_decision.h"

namespace orlavine::sync {

// GoogleTest prints a Decision through this operator when a row fails. It sits beside Decision and
// outside the unnamed namespace, so that argument-dependent lookup finds it; inside that namespace
// it would be passed over and a failure would show raw bytes. Action and reason are printed for
// each decision, the other fields where they are set, so that the difference between two decisions
// stands out.
std::ostream& operator<<(std::ostream& out, const Decision& d) {
  out << to_string(d.action) << "/" << to_string(d.reason);
  if (d.drop_held) out << " drop_held";
  if (d.keep_side) out << " keep_side";
  if (d.side_in_part) out << " side_in_part";
  if (d.take_later) out << " take_later";
  if (d.forget_passed_over) out << " forget_passed_over";
  if (d.undone == Undone::Change) out << " undone:change";
  if (d.undone == Undone::Deletion) out << " undone:deletion";
  if (d.end_in_part) out << " end_in_part";
  // A keep_from of 0 means no time to keep from, so it prints nothing.
  if (d.keep_from != 0) out << " keep_from:" << d.keep_from;
  if (d.only_absent) out << " only_absent";
  return out;
}

namespace {

// Milliseconds, like the other times here except started_at. The time is fixed and handed in as a
// fact, so no row depends on the clock of the machine that runs it.
constexpr std::int64_t NOW = 1'800'000'000'000;
constexpr std::int64_t HOUR = 3'600'000;
// Times well before NOW: the meeting's last exchange, a change after it, and
// the pulled version after that.
constexpr std::int64_t EXCHANGED = NOW - 10 * HOUR;
// After the last exchange, so a change here at this time is a new one, yet two hours older than
// the pulled version.
constexpr std::int64_t EARLIER = NOW - 8 * HOUR;
constexpr std::int64_t PULLED = NOW - 6 * HOUR;
// After the pulled version but four hours short of NOW, so it never looks like a time ahead of the
// clock. The rows rest on the order EXCHANGED < EARLIER < PULLED < LATER < NOW; two hours lie
// between neighbours, so moving a time by 1 ms can't change that order.
constexpr std::int64_t LATER = NOW - 4 * HOUR;

// A finished meeting last exchanged at EXCHANGED and untouched since, with a
// pulled version of the same meeting made at PULLED.
MeetingFacts exchanged_meeting(Step step) {
  // Facts not set here keep the defaults of MeetingFacts, and a row states only what differs from
  // this meeting.
  MeetingFacts f;
  f.step = step;
  f.now_ms = NOW;
  f.record = LocalRecord::Done;
  f.started_at = 1'700'000'000.0;
  // Equal to the exchange mark below, which is what makes the meeting unchanged. A row makes a
  // local change by moving local_version past it, as with EARLIER or LATER.
  f.local_version = EXCHANGED;
  f.exchanged = EXCHANGED;
  // Some version was taken before, but not the one now pulled. Rows set this to PULLED for a
  // version that comes again, and reset it for a change the service refused, where a loss is
  // expected even though local_version still equals exchanged.
  f.taken = EXCHANGED - 1;
  // The time of whatever the service sent: the version in the pull steps, the deletion in the
  // deletion steps, and the version a waiting side came from.
  f.service_at = PULLED;
  // The same start marks the same meeting. Rows add 1 to it to make another meeting under the same
  // id.
  f.pulled_started_at = f.started_at;
  return f;
}

// One rule: `given` turns the standard meeting into the case, `expected` is the whole decision,
// and `rule` is the text that names the row when it fails.
struct Row {
  const char* rule;
  Step step;
  std::function<void(MeetingFacts&)> given;
  Decision expected;
};

// Fields not named keep their defaults, so a row that uses this also expects no flag, no loss and
// no time to keep from.
Decision act(Action action, Reason reason = Reason::None) { return Decision{.action = action, .reason = reason}; }

// A version that is taken although something done here is lost by it: a change, or a deletion that
// left no tombstone.
Decision undone(Undone what) { return Decision{.action = Action::Take, .undone = what}; }

// The parameters run the other way round from the fields: waits(true, true) keeps the side and
// drops the held deletion, waits(true) only keeps the side. The initializers must follow the order
// in which Decision declares its fields, so drop_held is written before keep_side.
Decision waits(bool keep_side, bool drop_held = false) {
  return Decision{
      .action = Action::WaitForWork, .reason = Reason::WorkUnderWay, .drop_held = drop_held, .keep_side = keep_side};
}

// The version is taken, but parts changed here at `from` or later stay.
Decision keeping_from(std::int64_t from) { return Decision{.action = Action::Take, .keep_from = from}; }

// The side kept completes a meeting a run left in part.
Decision completing(Decision d) {
  // This helper and the two like it below take a copy and return it changed, so they nest:
  // whole_now(completing(waits(true))) sets three flags on one decision.
  d.side_in_part = true;
  return d;
}

// The mark of a meeting left in part ends with this decision, and what is here counts as the whole
// meeting.
Decision whole_now(Decision d) {
  d.end_in_part = true;
  return d;
}

// Marked as being written by a run that ended, so in part.
void left_in_part(MeetingFacts& f) {
  // Two separate facts, and the rows tell them apart: with both set, an edit after the version is
  // kept, while with in_part alone the same edit is replaced by the copy.
  f.applying = true;
  f.in_part = true;
}

Decision later(Decision d) {
  d.take_later = true;
  return d;
}

// Each row starts from a fresh meeting, so no row sees the changes of another and their order is
// free. EXPECT_EQ lets the remaining rows run after a failure, and row.rule says which one failed.
void check(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    MeetingFacts facts = exchanged_meeting(row.step);
    row.given(facts);
    EXPECT_EQ(decide(facts), row.expected) << row.rule;
  }
}

const auto as_is = [](MeetingFacts&) {};

// The version is weighed against what happened here by time, and a tie goes to this device: a
// deletion or a change at PULLED itself stands. Where the version wins over a change made since
// the last exchange, the decision also carries what was undone, so that the loss can be told.
TEST(SyncDecisionTest, APulledVersion) {
  check({
      {"an unchanged meeting takes a newer version", Step::PulledVersion, as_is, act(Action::Take)},
      {"a payload that does not read is passed by", Step::PulledVersion,
       [](MeetingFacts& f) { f.payload_reads = false; }, act(Action::Nothing, Reason::UnreadablePayload)},
      {"deleted here after the version: stays deleted", Step::PulledVersion,
       [](MeetingFacts& f) {
         // A deletion made here has three traces: no record, no exchange mark and a tombstone.
         // This one is two hours later than the version, so it stands.
         f.record = LocalRecord::Absent;
         f.exchanged.reset();
         f.tombstone = LATER;
       },
       act(Action::Nothing, Reason::DeletedHereLater)},
      {"deleted here at the version's very time: stays deleted", Step::PulledVersion,
       [](MeetingFacts& f) {
         f.record = LocalRecord::Absent;
         f.exchanged.reset();
         f.tombstone = PULLED;
       },
       act(Action::Nothing, Reason::DeletedHereLater)},
      {"deleted here before the version: the version comes back", Step::PulledVersion,
       [](MeetingFacts& f) {
         f.record = LocalRecord::Absent;
         f.exchanged.reset();
         f.tombstone = EARLIER;
       },
       act(Action::Take)},
      {"a version stamped ahead of this clock counts as now against a deletion made now", Step::PulledVersion,
       [](MeetingFacts& f) {
         // The version is stamped ten hours ahead and would win by its raw time. Counted as NOW it
         // only ties with the tombstone, and a tie leaves the meeting deleted.
         f.record = LocalRecord::Absent;
         f.exchanged.reset();
         f.tombstone = NOW;
         f.service_at = NOW + 10 * HOUR;
       },
       act(Action::Nothing, Reason::DeletedHereLater)},
      {"the version last taken, untouched since, is not written again", Step::PulledVersion,
       [](MeetingFacts& f) { f.taken = PULLED; }, act(Action::Nothing, Reason::AlreadyHere)},
      {"the version last taken over a meeting in part is written again", Step::PulledVersion,
       [](MeetingFacts& f) {
         // With the meeting whole, this same version would be AlreadyHere. Being in part outweighs
         // that, or the missing parts would never be written.
         f.taken = PULLED;
         f.in_part = true;
       },
       act(Action::Take)},
      {"the version last taken over a meeting whose record is gone: taken, the loss said", Step::PulledVersion,
       [](MeetingFacts& f) {
         // The record is gone but no tombstone says the user deleted it, so the version comes back
         // and the loss is reported as an undone deletion.
         f.taken = PULLED;
         f.record = LocalRecord::Absent;
       },
       undone(Undone::Deletion)},
      {"the version last taken, changed here since but before it: taken, the loss said", Step::PulledVersion,
       [](MeetingFacts& f) {
         // The change is at NOW - 8 h, after the exchange at - 10 h and before the version at - 6
         // h. The version was taken before, yet it is written again because the files no longer
         // match it.
         f.taken = PULLED;
         f.local_version = EARLIER;
       },
       undone(Undone::Change)},
      {"the pulled record is not this meeting's", Step::PulledVersion,
       [](MeetingFacts& f) { f.pulled_record_matches = false; }, act(Action::Nothing, Reason::RecordNotThis)},
      {"another meeting under this id moves aside", Step::PulledVersion,
       [](MeetingFacts& f) { f.pulled_started_at = *f.started_at + 1; }, act(Action::TakeMovingAside)},
      {"another meeting under this id, in use here: taken later", Step::PulledVersion,
       [](MeetingFacts& f) {
         f.pulled_started_at = *f.started_at + 1;
         f.work_under_way = true;
       },
       later(act(Action::Nothing, Reason::OtherMeetingInUse))},
      {"no meeting here: taken", Step::PulledVersion,
       [](MeetingFacts& f) {
         f.record = LocalRecord::Absent;
         f.started_at.reset();
         f.local_version = 0;
         f.exchanged.reset();
         f.taken.reset();
       },
       act(Action::Take)},
      {"changed here after the version: kept, and pushed", Step::PulledVersion,
       [](MeetingFacts& f) { f.local_version = LATER; }, act(Action::KeepLocal, Reason::ChangedHere)},
      {"changed here at the version's very time: kept", Step::PulledVersion,
       [](MeetingFacts& f) { f.local_version = PULLED; }, act(Action::KeepLocal, Reason::ChangedHere)},
      {"changed here before the version: the newer version wins, the loss said", Step::PulledVersion,
       [](MeetingFacts& f) { f.local_version = EARLIER; }, undone(Undone::Change)},
      {"a version stamped ahead of this clock counts as now: beats a change made before the run", Step::PulledVersion,
       [](MeetingFacts& f) {
         // The version's stamp is cut down to NOW, which still beats a change 1 ms older. The next
         // row moves the change to NOW itself, and the tie keeps it.
         f.local_version = NOW - 1;
         f.service_at = NOW + 10 * HOUR;
       },
       undone(Undone::Change)},
      {"a change made now ties with a version stamped ahead, and is kept", Step::PulledVersion,
       [](MeetingFacts& f) {
         f.local_version = NOW;
         f.service_at = NOW + 10 * HOUR;
       },
       act(Action::KeepLocal, Reason::ChangedHere)},
      {"a meeting in part has no change to keep", Step::PulledVersion,
       [](MeetingFacts& f) {
         // In a whole meeting a change at LATER would be kept. Here the late file time may come
         // from the run that was writing the meeting, so it does not count as a change.
         f.local_version = LATER;
         f.in_part = true;
       },
       act(Action::Take)},
      {"a never exchanged meeting changed after the version: kept", Step::PulledVersion,
       [](MeetingFacts& f) {
         f.exchanged.reset();
         f.taken.reset();
         f.local_version = LATER;
       },
       act(Action::KeepLocal, Reason::ChangedHere)},
      {"a never exchanged meeting older than the version: taken, no loss to say", Step::PulledVersion,
       [](MeetingFacts& f) {
         // Taken like the exchanged meeting with a change at EARLIER, but with no exchange to
         // measure a change from there is no loss to report.
         f.exchanged.reset();
         f.taken.reset();
         f.local_version = EARLIER;
       },
       act(Action::Take)},
      {"a change the service refused (no version taken): replaced, the loss said", Step::PulledVersion,
       [](MeetingFacts& f) { f.taken.reset(); }, undone(Undone::Change)},
  });
}

// With the mark set, file times alone prove nothing: an edit or work noted since must explain
// them. If the newest file is then at least as new as the version, the version is taken around the
// parts changed from the first edit or work on; otherwise the copy replaces them all.
TEST(SyncDecisionTest, APulledVersionOfAMeetingLeftInPart) {
  check({
      {"not edited since: the copy completes it", Step::PulledVersion,
       [](MeetingFacts& f) {
         left_in_part(f);
         f.local_version = LATER;
       },
       act(Action::Take)},
      {"edited since, after the version: the parts changed from the edit on stay", Step::PulledVersion,
       [](MeetingFacts& f) {
         left_in_part(f);
         f.edited = LATER;
         f.local_version = LATER;
       },
       keeping_from(LATER)},
      {"edited since, at the version's very time: the edited parts stay", Step::PulledVersion,
       [](MeetingFacts& f) {
         left_in_part(f);
         f.edited = PULLED;
         f.local_version = PULLED;
       },
       keeping_from(PULLED)},
      {"first edited before the version, changed again after it: kept from the first edit", Step::PulledVersion,
       [](MeetingFacts& f) {
         // Two times play different parts. The newest file, at LATER, is after the version, so
         // there is something to keep; what is kept starts at the first edit, at EARLIER, or that
         // edit would be lost to the copy.
         left_in_part(f);
         f.edited = EARLIER;
         f.local_version = LATER;
       },
       keeping_from(EARLIER)},
      {"edited since, before the version: the copy replaces it, no loss said", Step::PulledVersion,
       [](MeetingFacts& f) {
         left_in_part(f);
         f.edited = EARLIER;
         f.local_version = EARLIER;
       },
       act(Action::Take)},
      {"transcribed here since, after the version: the work's parts stay", Step::PulledVersion,
       [](MeetingFacts& f) {
         left_in_part(f);
         f.worked = LATER;
         f.local_version = LATER;
       },
       keeping_from(LATER)},
      {"edited, then transcribed here: kept from the first of the two", Step::PulledVersion,
       [](MeetingFacts& f) {
         // The earlier of the two times is the one to keep from, whichever of edit and work it
         // belongs to; the next row swaps them and expects the same.
         left_in_part(f);
         f.edited = EARLIER;
         f.worked = LATER;
         f.local_version = LATER;
       },
       keeping_from(EARLIER)},
      {"transcribed, then edited here: kept from the first of the two", Step::PulledVersion,
       [](MeetingFacts& f) {
         left_in_part(f);
         f.worked = EARLIER;
         f.edited = LATER;
         f.local_version = LATER;
       },
       keeping_from(EARLIER)},
      {"transcribed here before the version: the newer copy replaces it", Step::PulledVersion,
       [](MeetingFacts& f) {
         left_in_part(f);
         f.worked = EARLIER;
         f.local_version = EARLIER;
       },
       act(Action::Take)},
      {"a version stamped ahead of this clock counts as now against an edit made now", Step::PulledVersion,
       [](MeetingFacts& f) {
         left_in_part(f);
         f.edited = NOW;
         f.local_version = NOW;
         f.service_at = NOW + 10 * HOUR;
       },
       keeping_from(NOW)},
      {"in part without the mark (no segment file): no edit to keep", Step::PulledVersion,
       [](MeetingFacts& f) {
         f.in_part = true;
         f.edited = LATER;
         f.local_version = LATER;
       },
       act(Action::Take)},
      {"another meeting under its id: moved aside whole", Step::PulledVersion,
       [](MeetingFacts& f) {
         left_in_part(f);
         f.edited = LATER;
         f.local_version = LATER;
         // A different start outranks the edit: nothing is merged into the other meeting, and the
         // one here moves aside as a whole.
         f.pulled_started_at = *f.started_at + 1;
       },
       act(Action::TakeMovingAside)},
      {"transcribed here: the work's result is the meeting, the mark goes", Step::PulledVersion,
       [](MeetingFacts& f) {
         left_in_part(f);
         f.record = LocalRecord::Processing;
         f.work_under_way = true;
       },
       whole_now(completing(waits(true)))},
      {"transcribed here and edited since: the side still waits, to complete the parts not written",
       Step::PulledVersion,
       [](MeetingFacts& f) {
         left_in_part(f);
         f.record = LocalRecord::Processing;
         f.work_under_way = true;
         // In a whole meeting an edit after the version would keep the side from waiting. Here the
         // side is still needed for the parts that were never written.
         f.edited = LATER;
       },
       whole_now(completing(waits(true)))},
      {"a deletion the user edited it after: whole as it is, the parts not written yet gone with the deletion",
       Step::PulledDeletion,
       [](MeetingFacts& f) {
         left_in_part(f);
         f.edited = LATER;
       },
       whole_now(act(Action::KeepLocal, Reason::EditedHere))},
      {"a deletion the user edited it before and again after: the later edit keeps it", Step::PulledDeletion,
       [](MeetingFacts& f) {
         left_in_part(f);
         f.edited = EARLIER;  // the first edit since the mark
         f.local_version = LATER;
       },
       whole_now(act(Action::KeepLocal, Reason::EditedHere))},
      {"a deletion the user edited it before: deleted, in part or not", Step::PulledDeletion,
       [](MeetingFacts& f) {
         // Compared with the row above, the newest file is still at EXCHANGED, so nothing here is
         // later than the deletion and the first edit alone does not save the meeting.
         left_in_part(f);
         f.edited = EARLIER;
       },
       act(Action::DeleteHere)},
      {"an exchanged meeting the user kept over a deletion has no mark to end", Step::PulledDeletion,
       [](MeetingFacts& f) { f.edited = LATER; }, act(Action::KeepLocal, Reason::EditedHere)},
  });
}

// While the meeting is recorded or transcribed here, the version itself is not written. What
// varies is whether the user's side of it is kept for later: not when an edit here, a version
// already taken or a side already waiting is as new or newer, nor when the pulled record belongs
// to another meeting.
TEST(SyncDecisionTest, APulledVersionWhileTheMeetingIsWorkedOnHere) {
  // Sets up a transcription under way, then applies `more`, which runs last and so can override
  // either fact. `more` is captured by copy because the returned function outlives this call.
  const auto processing = [](std::function<void(MeetingFacts&)> more) {
    return [more](MeetingFacts& f) {
      f.record = LocalRecord::Processing;
      f.work_under_way = true;
      more(f);
    };
  };
  check({
      {"transcribed here: not written, its user's side waits", Step::PulledVersion, processing(as_is), waits(true)},
      {"recorded here: not written, its user's side waits", Step::PulledVersion,
       [](MeetingFacts& f) {
         f.record = LocalRecord::Recording;
         f.work_under_way = true;
       },
       waits(true)},
      {"recorded here, another meeting under this id: taken later", Step::PulledVersion,
       [](MeetingFacts& f) {
         f.record = LocalRecord::Recording;
         f.work_under_way = true;
         f.pulled_started_at = *f.started_at + 1;
       },
       later(waits(false))},
      {"its notes being written here: taken at once", Step::PulledVersion,
       [](MeetingFacts& f) { f.work_under_way = true; }, act(Action::Take)},
      {"a held deletion older than the version gives way", Step::PulledVersion,
       processing([](MeetingFacts& f) { f.held = EARLIER; }), waits(true, true)},
      {"a held deletion newer than the version stays", Step::PulledVersion,
       processing([](MeetingFacts& f) { f.held = LATER; }), waits(true, false)},
      {"a held deletion of the version's very time stays", Step::PulledVersion,
       processing([](MeetingFacts& f) { f.held = PULLED; }), waits(true, false)},
      {"a held deletion and a version both ahead of this clock weigh as they are", Step::PulledVersion,
       processing([](MeetingFacts& f) {
         // Both times come from the service, so they are compared uncut: NOW + 1 h loses to NOW +
         // 2 h and the held deletion is dropped. Cut down to NOW they would tie, and a tie keeps
         // the deletion, as the row above shows.
         f.held = NOW + HOUR;
         f.service_at = NOW + 2 * HOUR;
       }),
       waits(true, true)},
      {"a newer version already taken: the side does not wait", Step::PulledVersion,
       processing([](MeetingFacts& f) { f.taken = LATER; }), waits(false)},
      {"edited here after the version: the side does not wait", Step::PulledVersion,
       processing([](MeetingFacts& f) { f.edited = LATER; }), waits(false)},
      {"edited here before the version: the side waits", Step::PulledVersion,
       processing([](MeetingFacts& f) { f.edited = EARLIER; }), waits(true)},
      {"a never exchanged meeting edited here: the side does not wait", Step::PulledVersion,
       processing([](MeetingFacts& f) {
         f.exchanged.reset();
         f.taken.reset();
         f.edited = LATER;
       }),
       waits(false)},
      {"a pulled record of another start: another meeting, taken later", Step::PulledVersion,
       processing([](MeetingFacts& f) { f.pulled_started_at = *f.started_at + 1; }), later(waits(false))},
      {"a pulled record not this meeting's: the side does not wait", Step::PulledVersion,
       processing([](MeetingFacts& f) { f.pulled_record_matches = false; }), waits(false)},
      {"a newer side already waits", Step::PulledVersion,
       processing([](MeetingFacts& f) { f.waiting_side_at = LATER; }), waits(false)},
      {"this version's side waits already (its page again): not kept again", Step::PulledVersion,
       processing([](MeetingFacts& f) { f.waiting_side_at = PULLED; }), waits(false)},
      {"an older side waits: this one replaces it", Step::PulledVersion,
       processing([](MeetingFacts& f) { f.waiting_side_at = EARLIER; }), waits(true)},
      {"an older side that completes a meeting left in part: this one completes it in its place",
       Step::PulledVersion,
       processing([](MeetingFacts& f) {
         // The new side takes over the duty of the older one it replaces. Without side_in_part the
         // missing parts would be forgotten along with the older side.
         f.waiting_side_at = EARLIER;
         f.waiting_side_in_part = true;
       }),
       completing(waits(true))},
      {"... even over an edit here after this version", Step::PulledVersion,
       processing([](MeetingFacts& f) {
         f.waiting_side_at = EARLIER;
         f.waiting_side_in_part = true;
         f.edited = LATER;
       }),
       completing(waits(true))},
      {"a version older than a deletion made here is not waited for", Step::PulledVersion,
       processing([](MeetingFacts& f) { f.tombstone = LATER; }), act(Action::Nothing, Reason::DeletedHereLater)},
  });
}

// Only the user's own edit, at or after the deletion and not yet exchanged, keeps a meeting; file
// times changed by the program or by a transcription do not. Work under way puts the deletion off
// instead of deciding it.
TEST(SyncDecisionTest, APulledDeletion) {
  check({
      {"an exchanged meeting is deleted", Step::PulledDeletion, as_is, act(Action::DeleteHere)},
      {"a meeting being taken (in part) is deleted", Step::PulledDeletion,
       [](MeetingFacts& f) {
         // There is no exchange yet, but a meeting being written from the service came from there,
         // so the service may delete it.
         f.exchanged.reset();
         f.applying = true;
       },
       act(Action::DeleteHere)},
      {"a meeting in part transcribed here since, no edit: the work does not keep it", Step::PulledDeletion,
       [](MeetingFacts& f) {
         left_in_part(f);
         f.worked = LATER;
         f.local_version = LATER;
       },
       act(Action::DeleteHere)},
      {"a meeting in part edited before it and transcribed here since: the work's files do not keep it",
       Step::PulledDeletion,
       [](MeetingFacts& f) {
         left_in_part(f);
         f.exchanged.reset();
         // The edit and the work are both at NOW - 8 h, before the deletion at - 6 h. The newest
         // file, at - 4 h, may be the work's, so it is no proof of a later edit.
         f.edited = EARLIER;
         f.worked = EARLIER;
         f.local_version = LATER;
       },
       act(Action::DeleteHere)},
      {"a meeting in part edited since and no later: its newest file is the user's", Step::PulledDeletion,
       [](MeetingFacts& f) {
         left_in_part(f);
         f.exchanged.reset();
         // The same times as the row above but with no work noted: the newest file can then only
         // be put down to the user, and being later than the deletion it keeps the meeting.
         f.edited = EARLIER;
         f.local_version = LATER;
       },
       whole_now(act(Action::KeepLocal, Reason::EditedHere))},
      {"a meeting never exchanged is not the service's to delete", Step::PulledDeletion,
       [](MeetingFacts& f) { f.exchanged.reset(); }, act(Action::Nothing, Reason::NeverExchanged)},
      {"this deletion, carried out here already (its page again): nothing to do or say", Step::PulledDeletion,
       [](MeetingFacts& f) {
         f.record = LocalRecord::Absent;
         f.exchanged.reset();
         // The time taken equals the deletion's own, which tells a repeated page from a new
         // deletion. The next row has an older time there and gets NeverExchanged instead.
         f.taken = PULLED;
       },
       act(Action::Nothing, Reason::AlreadyHere)},
      {"an older deletion carried out here says nothing of this one", Step::PulledDeletion,
       [](MeetingFacts& f) {
         f.record = LocalRecord::Absent;
         f.exchanged.reset();
         f.taken = EARLIER;
       },
       act(Action::Nothing, Reason::NeverExchanged)},
      {"one passed over as too large leaves the marks", Step::PulledDeletion,
       [](MeetingFacts& f) {
         f.record = LocalRecord::Absent;
         f.exchanged.reset();
         f.passed_over = true;
       },
       Decision{.action = Action::Nothing, .reason = Reason::NeverExchanged, .forget_passed_over = true}},
      {"work under way here holds it", Step::PulledDeletion,
       [](MeetingFacts& f) {
         f.record = LocalRecord::Processing;
         f.work_under_way = true;
         // The edit would keep the meeting, but work under way is looked at first; the edit is
         // weighed when the held deletion comes up again.
         f.edited = LATER;
       },
       act(Action::HoldDeletion, Reason::WorkUnderWay)},
      {"its notes being written here hold it", Step::PulledDeletion,
       [](MeetingFacts& f) { f.work_under_way = true; }, act(Action::HoldDeletion, Reason::WorkUnderWay)},
      {"the user edited the meeting after it: kept, and pushed", Step::PulledDeletion,
       [](MeetingFacts& f) { f.edited = LATER; }, act(Action::KeepLocal, Reason::EditedHere)},
      {"the user edited the meeting at its very time: kept", Step::PulledDeletion,
       [](MeetingFacts& f) { f.edited = PULLED; }, act(Action::KeepLocal, Reason::EditedHere)},
      {"the user edited the meeting before it: deleted", Step::PulledDeletion,
       [](MeetingFacts& f) { f.edited = EARLIER; }, act(Action::DeleteHere)},
      {"the program's own change after it does not keep the meeting", Step::PulledDeletion,
       [](MeetingFacts& f) { f.local_version = LATER; }, act(Action::DeleteHere)},
      {"an edit already exchanged does not keep the meeting", Step::PulledDeletion,
       [](MeetingFacts& f) {
         f.edited = LATER;
         // The edit is no later than the exchange, so the service already had it when the deletion
         // was made.
         f.exchanged = LATER;
       },
       act(Action::DeleteHere)},
      {"a deletion stamped ahead of this clock counts as now: beats an edit made before the run", Step::PulledDeletion,
       [](MeetingFacts& f) {
         f.edited = NOW - 1;
         f.service_at = NOW + 10 * HOUR;
       },
       act(Action::DeleteHere)},
      {"an edit made now ties with a deletion stamped ahead, and keeps the meeting", Step::PulledDeletion,
       [](MeetingFacts& f) {
         f.edited = NOW;
         f.service_at = NOW + 10 * HOUR;
       },
       act(Action::KeepLocal, Reason::EditedHere)},
      {"a meeting a pull passes over as too large is remembered", Step::PulledTooLarge, as_is,
       act(Action::PassOver, Reason::TooLarge)},
  });
}

// Once the work ends, what was held back is decided again. The work's own files don't count
// against it, but an edit by the user at the same time or later does.
TEST(SyncDecisionTest, WhatWaitedForLocalWork) {
  check({
      {"a held deletion waits on while the work runs", Step::HeldDeletion,
       [](MeetingFacts& f) {
         f.held = PULLED;
         f.work_under_way = true;
       },
       act(Action::Nothing, Reason::WorkUnderWay)},
      {"a held deletion deletes once the work ended", Step::HeldDeletion,
       [](MeetingFacts& f) {
         f.held = PULLED;
         f.local_version = LATER;  // the work's own files
       },
       act(Action::DeleteHere)},
      {"a held deletion gives way to an edit after it", Step::HeldDeletion,
       [](MeetingFacts& f) {
         f.held = PULLED;
         f.edited = LATER;
       },
       act(Action::DropHeld, Reason::EditedHere)},
      {"a held deletion gives way to an edit at its very time", Step::HeldDeletion,
       [](MeetingFacts& f) {
         f.held = PULLED;
         f.edited = PULLED;
       },
       act(Action::DropHeld, Reason::EditedHere)},
      {"a held deletion of a meeting left in part gives way to an edit after it: whole as it is",
       Step::HeldDeletion,
       [](MeetingFacts& f) {
         left_in_part(f);
         f.held = PULLED;
         f.edited = LATER;
       },
       whole_now(act(Action::DropHeld, Reason::EditedHere))},
      {"a held deletion beats an edit before it", Step::HeldDeletion,
       [](MeetingFacts& f) {
         f.held = PULLED;
         f.edited = EARLIER;
       },
       act(Action::DeleteHere)},
      {"a user's side waits on while the work runs", Step::WaitingSide,
       [](MeetingFacts& f) { f.work_under_way = true; }, act(Action::Nothing, Reason::WorkUnderWay)},
      {"a user's side is written once the work ended", Step::WaitingSide, as_is, act(Action::ApplySide)},
      {"a user's side that does not read goes", Step::WaitingSide, [](MeetingFacts& f) { f.side_reads = false; },
       act(Action::DropSide, Reason::UnreadablePayload)},
      {"a user's side gives way to an edit after its version", Step::WaitingSide,
       [](MeetingFacts& f) { f.edited = LATER; }, act(Action::DropSide, Reason::EditedHere)},
      {"a user's side gives way to an edit at its version's very time", Step::WaitingSide,
       [](MeetingFacts& f) { f.edited = PULLED; }, act(Action::DropSide, Reason::EditedHere)},
      {"a side that came to a meeting left in part completes it, around an edit after its version",
       Step::WaitingSide,
       [](MeetingFacts& f) {
         // The edit would drop an ordinary side. This one is applied all the same, but with
         // only_absent it fills in what is missing and leaves the user's edits alone.
         f.side_in_part = true;
         f.edited = LATER;
       },
       Decision{.action = Action::ApplySide, .reason = Reason::EditedHere, .only_absent = true}},
      {"a user's side is written over an edit before its version", Step::WaitingSide,
       [](MeetingFacts& f) { f.edited = EARLIER; }, act(Action::ApplySide)},
      {"a user's side gives way to an edit of a never exchanged meeting", Step::WaitingSide,
       [](MeetingFacts& f) {
         f.exchanged.reset();
         f.edited = LATER;
       },
       act(Action::DropSide, Reason::EditedHere)},
      {"a user's side goes at a change of account", Step::AccountChange, as_is,
       act(Action::DropSide, Reason::OtherAccount)},
      {"a side that completes a meeting left in part waits on across a change of account", Step::AccountChange,
       [](MeetingFacts& f) { f.side_in_part = true; }, act(Action::Nothing, Reason::InPart)},
      {"a side that does not read goes at a change of account", Step::AccountChange,
       [](MeetingFacts& f) {
         // Being readable comes first: a side that can't be read can't complete anything, so
         // side_in_part does not save it.
         f.side_in_part = true;
         f.side_reads = false;
       },
       act(Action::DropSide, Reason::OtherAccount)},
  });
}

// A push is decided in two rounds, first without the parts and then with parts_read set. Reasons
// that need no reading (not done, unchanged, deletion held, in part, known to be too large) are
// expected in the first round, so those meetings' files need not be opened.
TEST(SyncDecisionTest, ThePush) {
  // A change at LATER, past the exchange mark, makes the meeting one to push; `more` then adds the
  // row's own facts.
  const auto changed = [](std::function<void(MeetingFacts&)> more) {
    return [more](MeetingFacts& f) {
      f.local_version = LATER;
      more(f);
    };
  };
  const auto read = [](MeetingFacts& f) { f.parts_read = true; };
  check({
      {"a changed meeting has its parts read", Step::Push, changed(as_is), act(Action::ReadParts)},
      {"a changed meeting whose parts read is sent", Step::Push, changed(read), act(Action::Send)},
      {"a never exchanged meeting is sent", Step::Push, changed([&](MeetingFacts& f) {
         read(f);
         f.exchanged.reset();
       }),
       act(Action::Send)},
      {"an unchanged meeting is not", Step::Push, read, act(Action::LeaveOut, Reason::Unchanged)},
      {"a meeting not done is not", Step::Push, changed([](MeetingFacts& f) { f.listed_done = false; }),
       act(Action::LeaveOut, Reason::NotDone)},
      {"a meeting whose record no longer reads as this done meeting is not", Step::Push, changed([&](MeetingFacts& f) {
         // The listing said the meeting was done, but the record may have changed by the time it
         // was read, so it is checked again before sending.
         read(f);
         f.record_sendable = false;
       }),
       act(Action::LeaveOut, Reason::NotDone)},
      {"a meeting the service deleted while work ran here is not", Step::Push,
       changed([](MeetingFacts& f) { f.held = PULLED; }), act(Action::LeaveOut, Reason::DeletionHeld)},
      {"a meeting in part is not", Step::Push, changed([](MeetingFacts& f) { f.applying = true; }),
       act(Action::LeaveOut, Reason::InPart)},
      {"a meeting with a part that does not read is not", Step::Push, changed([&](MeetingFacts& f) {
         read(f);
         f.part_unreadable = true;
       }),
       act(Action::LeaveOut, Reason::UnreadablePart)},
      {"a meeting too large for a device is not", Step::Push, changed([&](MeetingFacts& f) {
         read(f);
         f.too_large = true;
       }),
       act(Action::LeaveOut, Reason::TooLarge)},
      {"one found too large, files unchanged, is not read again", Step::Push,
       changed([](MeetingFacts& f) { f.known_too_large = true; }), act(Action::LeaveOut, Reason::TooLarge)},
      {"a deletion made here is sent", Step::LocalDeletion, as_is, act(Action::Send)},
  });
}

// The cut used when a service time is weighed against a local one: the earlier of the two values.
// A time 1 ms in the past passes unchanged, and one an hour ahead becomes NOW, so a service clock
// that runs fast can't beat what is done here now.
TEST(SyncDecisionTest, AServiceTimeAheadOfThisClockCountsAsNow) {
  EXPECT_EQ(against_local(NOW - 1, NOW), NOW - 1);
  EXPECT_EQ(against_local(NOW + HOUR, NOW), NOW);
}

}  // namespace
}  // namespace orlavine::sync
