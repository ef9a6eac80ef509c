#include "sync/sync_decision.h"

#include <algorithm>

namespace orlavine::sync {
namespace {

std::int64_t exchanged_or_zero(const MeetingFacts& f) { return f.exchanged.value_or(0); }

// The user changed the meeting here since it was last exchanged, no earlier
// than the service's change. The program's own changes (recording,
// transcription, notes) are not edits: finishing the work a deletion waited
// for must not undo the deletion.
bool edited_since(const MeetingFacts& f, std::int64_t service_at) {
  if (!f.edited || *f.edited <= exchanged_or_zero(f)) return false;
  // On a meeting in part the mark keeps the first edit since (the parts
  // changed from then on are the user's) until another comes: the user's
  // later edits are the newest of its files, unless local work wrote them or
  // another edit came (the mark then follows the user's last edit).
  const std::int64_t last = f.applying && !f.worked ? std::max(*f.edited, f.local_version) : *f.edited;
  return last >= against_local(service_at, f.now_ms);
}

Decision with(Action action, Reason reason = Reason::None) { return Decision{.action = action, .reason = reason}; }

Decision pulled_deletion(const MeetingFacts& f) {
  // This deletion, carried out here already: its page comes again while
  // the cursor stays before it.
  if (f.record == LocalRecord::Absent && !f.exchanged && !f.applying && f.taken == f.service_at) {
    return with(Action::Nothing, Reason::AlreadyHere);
  }
  // Only a meeting this device has exchanged (or began to take): the
  // service can't have seen any other, so a deletion of it is not the
  // service's to make.
  if (!f.exchanged && !f.applying) {
    Decision d = with(Action::Nothing, Reason::NeverExchanged);
    // A meeting passed over as too large: its deletion ends the notice.
    d.forget_passed_over = f.passed_over;
    return d;
  }
  // Looked at before any local change: the work itself writes the meeting's
  // files. Held across restarts, and the meeting is not pushed meanwhile.
  if (f.work_under_way) return with(Action::HoldDeletion, Reason::WorkUnderWay);
  if (edited_since(f, f.service_at)) {
    Decision d = with(Action::KeepLocal, Reason::EditedHere);
    // Left in part: nothing is left on the service to complete it with, and
    // every device that takes the deletion lets the meeting go. The user's
    // version here is the meeting from now on, and goes out; a part the run
    // had not written yet went with the deletion, and goes out as absent.
    d.end_in_part = f.applying;
    return d;
  }
  return with(Action::DeleteHere);
}

// A side kept for this version would complete a meeting a run left in part.
bool completes_in_part(const MeetingFacts& f) { return f.applying || f.waiting_side_in_part; }

// The user's side of a version pulled while the meeting is recorded or
// transcribed here waits for the work, unless this device already took a
// newer version, the user changed the meeting since, the pulled record is not
// of the meeting being worked on, or a newer side already waits. On a
// meeting a run left in part it waits over the user's edit too: it then
// completes only the parts that run had not written (see waiting_side). So
// does a newer version's side over one that came to complete such a
// meeting: it completes it in its place, with the newer parts.
bool side_waits(const MeetingFacts& f) {
  if (f.taken && *f.taken > f.service_at) return false;
  if (!completes_in_part(f) && edited_since(f, f.service_at)) return false;
  const bool worked_on = f.record == LocalRecord::Recording || f.record == LocalRecord::Processing;
  if (!f.pulled_record_matches || !worked_on || !f.started_at || f.started_at != f.pulled_started_at) {
    return false;
  }
  // This version's side waits already when its page comes again.
  return !(f.waiting_side_at && *f.waiting_side_at >= f.service_at);
}

// The pulled record reads as a meeting under this id that started at
// another time than the one here: a meeting keeps its start for life.
bool another_meeting(const MeetingFacts& f) {
  return f.pulled_record_matches && f.record != LocalRecord::Absent && f.started_at != f.pulled_started_at;
}

Decision pulled_version(const MeetingFacts& f) {
  if (!f.payload_reads) return with(Action::Nothing, Reason::UnreadablePayload);
  const std::int64_t pulled_at = against_local(f.service_at, f.now_ms);
  // Deleted here after this version: the echo of this device's own push, or
  // an older edit from elsewhere, would bring the meeting back.
  if (f.tombstone && pulled_at <= *f.tombstone) return with(Action::Nothing, Reason::DeletedHereLater);
  // The version this device last took or had accepted, untouched since.
  if (f.taken && *f.taken == f.service_at && !f.in_part && f.record != LocalRecord::Absent &&
      f.local_version <= exchanged_or_zero(f)) {
    return with(Action::Nothing, Reason::AlreadyHere);
  }
  // A meeting being recorded or transcribed here is never overwritten.
  if (f.record == LocalRecord::Recording || f.record == LocalRecord::Processing) {
    Decision d = with(Action::WaitForWork, Reason::WorkUnderWay);
    // Two times of the service, compared as they are: against this clock
    // both would count as now when it runs behind. Held on, the deletion
    // would delete at the work's end what another device kept.
    d.drop_held = f.held && f.service_at > *f.held;
    d.keep_side = side_waits(f);
    d.side_in_part = d.keep_side && completes_in_part(f);
    d.take_later = another_meeting(f);
    // A meeting a run left in part and worked on here: the work's result
    // (with the user's side, if one waits) is the meeting from now on, and
    // goes out once the work ends; this version, which would have completed
    // it, goes by.
    d.end_in_part = f.applying;
    return d;
  }
  if (!f.pulled_record_matches) return with(Action::Nothing, Reason::RecordNotThis);
  // A meeting keeps its start time for life: a different one under the same
  // id is a different meeting, and this device's moves to a new id.
  if (another_meeting(f)) {
    if (f.work_under_way) {
      Decision d = with(Action::Nothing, Reason::OtherMeetingInUse);
      d.take_later = true;
      return d;
    }
    return with(Action::TakeMovingAside);
  }
  // Changed here since the last exchange, no earlier than the pulled change.
  // A meeting in part had no change of the user's to keep.
  if (!f.in_part && f.local_version > exchanged_or_zero(f) && f.local_version >= pulled_at) {
    return with(Action::KeepLocal, Reason::ChangedHere);
  }
  Decision d = with(Action::Take);
  // In part, and edited by the user since (an edit is noted while the mark
  // is there only when made after it), or written by a recording or
  // transcription here that ended since, no earlier than this version: the
  // parts changed from the first such change on are this device's; the rest
  // comes from this copy. Nothing of the user's or the work's is undone.
  if (f.applying && f.local_version >= pulled_at) {
    std::int64_t from = 0;
    for (const auto& since : {f.edited, f.worked}) {
      if (since && *since > 0) from = from == 0 ? *since : std::min(from, *since);
    }
    if (from > 0) {
      d.keep_from = from;
      return d;
    }
  }
  // A change made here that this version replaces (one not sent yet, or one
  // the service refused) is said. A meeting in part, or one never exchanged,
  // had none.
  const bool changed =
      !f.in_part && f.exchanged && (f.record == LocalRecord::Absent || !f.taken || f.local_version > *f.exchanged);
  if (changed) d.undone = f.record != LocalRecord::Absent ? Undone::Change : Undone::Deletion;
  return d;
}

Decision held_deletion(const MeetingFacts& f) {
  if (f.work_under_way) return with(Action::Nothing, Reason::WorkUnderWay);
  if (f.held && edited_since(f, *f.held)) {
    Decision d = with(Action::DropHeld, Reason::EditedHere);
    // Kept over the deletion as a pulled deletion keeps it (see there).
    d.end_in_part = f.applying;
    return d;
  }
  return with(Action::DeleteHere);
}

Decision waiting_side(const MeetingFacts& f) {
  if (f.work_under_way) return with(Action::Nothing, Reason::WorkUnderWay);
  if (!f.side_reads) return with(Action::DropSide, Reason::UnreadablePayload);
  if (edited_since(f, f.service_at)) {
    if (!f.side_in_part) return with(Action::DropSide, Reason::EditedHere);
    // The user's edits stay; the private notes the run had not written come
    // from the side, or the meeting would go out without them.
    Decision d = with(Action::ApplySide, Reason::EditedHere);
    d.only_absent = true;
    return d;
  }
  return with(Action::ApplySide);
}

// At a change of account, what waits for local work came from the other
// account's service, and goes: the new account's service gives its own
// versions. Save a side that completes a meeting a run left in part: the
// parts that run wrote came from the same version, and without the side the
// meeting would go out with the parts it had not written (its private notes)
// as empty, over the copy on the service that has them, when the user signs
// back in to that account (or to the new one, when it shares the meeting).
Decision side_at_account_change(const MeetingFacts& f) {
  if (f.side_reads && f.side_in_part) return with(Action::Nothing, Reason::InPart);
  return with(Action::DropSide, Reason::OtherAccount);
}

Decision push(const MeetingFacts& f) {
  if (!f.listed_done) return with(Action::LeaveOut, Reason::NotDone);
  // The service has deleted it; the deletion waits only for local work.
  if (f.held) return with(Action::LeaveOut, Reason::DeletionHeld);
  // Not read and encoded again while its files stay as they were.
  if (f.known_too_large) return with(Action::LeaveOut, Reason::TooLarge);
  if (f.local_version <= exchanged_or_zero(f)) return with(Action::LeaveOut, Reason::Unchanged);
  // The next pull completes it; sent as it is, it would empty other devices' parts.
  if (f.applying) return with(Action::LeaveOut, Reason::InPart);
  if (!f.parts_read) return with(Action::ReadParts);
  if (!f.record_sendable) return with(Action::LeaveOut, Reason::NotDone);
  // Sent as empty, it would empty every other device's good copy.
  if (f.part_unreadable) return with(Action::LeaveOut, Reason::UnreadablePart);
  // A device would pass it over when it pulls it.
  if (f.too_large) return with(Action::LeaveOut, Reason::TooLarge);
  return with(Action::Send);
}

}  // namespace

std::int64_t against_local(std::int64_t service_at, std::int64_t now_ms) { return std::min(service_at, now_ms); }

Decision decide(const MeetingFacts& facts) {
  switch (facts.step) {
    case Step::PulledVersion:
      return pulled_version(facts);
    case Step::PulledDeletion:
      return pulled_deletion(facts);
    case Step::PulledTooLarge:
      return with(Action::PassOver, Reason::TooLarge);
    case Step::HeldDeletion:
      return held_deletion(facts);
    case Step::WaitingSide:
      return waiting_side(facts);
    case Step::Push:
      return push(facts);
    case Step::LocalDeletion:
      return with(Action::Send);
    case Step::AccountChange:
      return side_at_account_change(facts);
  }
  return with(Action::Nothing);
}

std::string_view to_string(Action action) {
  switch (action) {
    case Action::Nothing:
      return "Nothing";
    case Action::Take:
      return "Take";
    case Action::TakeMovingAside:
      return "TakeMovingAside";
    case Action::KeepLocal:
      return "KeepLocal";
    case Action::DeleteHere:
      return "DeleteHere";
    case Action::HoldDeletion:
      return "HoldDeletion";
    case Action::DropHeld:
      return "DropHeld";
    case Action::WaitForWork:
      return "WaitForWork";
    case Action::PassOver:
      return "PassOver";
    case Action::ApplySide:
      return "ApplySide";
    case Action::DropSide:
      return "DropSide";
    case Action::ReadParts:
      return "ReadParts";
    case Action::Send:
      return "Send";
    case Action::LeaveOut:
      return "LeaveOut";
  }
  return "?";
}

std::string_view to_string(Reason reason) {
  switch (reason) {
    case Reason::None:
      return "None";
    case Reason::NeverExchanged:
      return "NeverExchanged";
    case Reason::DeletedHereLater:
      return "DeletedHereLater";
    case Reason::AlreadyHere:
      return "AlreadyHere";
    case Reason::UnreadablePayload:
      return "UnreadablePayload";
    case Reason::RecordNotThis:
      return "RecordNotThis";
    case Reason::EditedHere:
      return "EditedHere";
    case Reason::ChangedHere:
      return "ChangedHere";
    case Reason::OtherMeetingInUse:
      return "OtherMeetingInUse";
    case Reason::WorkUnderWay:
      return "WorkUnderWay";
    case Reason::NotDone:
      return "NotDone";
    case Reason::DeletionHeld:
      return "DeletionHeld";
    case Reason::Unchanged:
      return "Unchanged";
    case Reason::InPart:
      return "InPart";
    case Reason::UnreadablePart:
      return "UnreadablePart";
    case Reason::TooLarge:
      return "TooLarge";
    case Reason::OtherAccount:
      return "OtherAccount";
  }
  return "?";
}

}  // namespace orlavine::sync
