// What a synchronisation run does with one meeting, decided in one place.
//
// For each item a pull brings, each held deletion and waiting user's side it
// looks at, and each meeting it may push, the run gathers the facts once into
// MeetingFacts and asks decide(): a pure function (no files, no clock, no
// state) that returns the action. The run's writers then carry it out. Every
// rule about which side of a meeting wins lives here.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orlavine::sync {

// What the meeting's record here says.
enum class LocalRecord : std::uint8_t { Absent, Recording, Processing, Done, Other };

// Which look at the meeting is being decided.
enum class Step : std::uint8_t {
  PulledVersion,   // a version of the meeting a pull brings
  PulledDeletion,  // a deletion a pull brings
  PulledTooLarge,  // a meeting a pull passed over as too large to take
  HeldDeletion,    // at a run's start: a pulled deletion held for local work
  WaitingSide,     // at a run's start: a user's side kept while work ran
  Push,            // a meeting of this device's, looked at for the push
  LocalDeletion,   // a deletion made here, not yet pushed
  AccountChange,   // at a change of account: a user's side waiting for local work
};

// Everything decide() weighs, gathered once. Times are Unix ms; the
// service's times are as it gives them, weighed against `now_ms`.
struct MeetingFacts {
  Step step = Step::PulledVersion;
  std::int64_t now_ms = 0;  // this device's clock

  // Here.
  LocalRecord record = LocalRecord::Absent;
  std::optional<double> started_at;  // the local record's start, when it reads
  std::int64_t local_version = 0;    // newest time of the meeting's files
  // The files may be in part: a run ended while writing them, or an older
  // version ended before the segment file of a meeting it never recorded.
  bool in_part = false;
  // Recorded, transcribed or summarised here now (the session manager's
  // work or the record's state).
  bool work_under_way = false;

  // In sync.json.
  std::optional<std::int64_t> exchanged;  // version last exchanged
  std::optional<std::int64_t> taken;      // service's time of the version last taken or accepted
  std::optional<std::int64_t> tombstone;  // deleted here, not yet pushed
  std::optional<std::int64_t> held;       // pulled deletion held for local work
  std::optional<std::int64_t> edited;     // local version right after the user's last edit
  bool applying = false;                  // marked as being written by a pull
  // In part, and recorded or transcribed here since: the newest time of its
  // files when that work began.
  std::optional<std::int64_t> worked;
  bool passed_over = false;               // a pull passed over a version as too large

  // The pulled item (PulledVersion, PulledDeletion).
  std::int64_t service_at = 0;  // the service's updated_at
  bool payload_reads = true;    // the meeting's payload reads
  // Its record reads as a record of this meeting (its id is the item's).
  bool pulled_record_matches = true;
  std::optional<double> pulled_started_at;
  // A user's side already waiting for this meeting, and its version's time.
  std::optional<std::int64_t> waiting_side_at;
  // That side completes a meeting a run left in part (see WaitingSide).
  bool waiting_side_in_part = false;

  // A waiting user's side (WaitingSide, AccountChange).
  bool side_reads = true;
  // It came to a meeting a run had left in part.
  bool side_in_part = false;

  // The push (Push).
  bool listed_done = true;  // the listed record is done
  // Its files are what they were when it was found too large to send.
  bool known_too_large = false;
  // Filled once the record and the parts are read (after decide() asked for it).
  bool parts_read = false;
  // The record read again under its own name reads, names this meeting and is done.
  bool record_sendable = true;
  bool part_unreadable = false;  // a part is there but does not read
  bool too_large = false;        // its encoding weighs more than a device takes
};

enum class Action : std::uint8_t {
  Nothing,          // leave the meeting as it is (see the reason)
  Take,             // write the pulled version
  TakeMovingAside,  // move this device's other meeting to a new id, then write the pulled version
  KeepLocal,        // keep this device's version; the push sends it
  DeleteHere,       // delete the meeting's files and forget it
  HoldDeletion,     // keep the pulled deletion until local work ends
  DropHeld,         // the held deletion ends; the push sends the meeting again
  WaitForWork,      // the pulled version is not written while work runs (see the flags)
  PassOver,         // remember the meeting as passed over, and say so
  ApplySide,        // write the waiting user's side and let it go
  DropSide,         // let the waiting user's side go unwritten
  ReadParts,        // read the meeting's parts, then decide again
  Send,             // push the meeting (or the deletion)
  LeaveOut,         // not pushed (see the reason)
};

enum class Reason : std::uint8_t {
  None,
  NeverExchanged,     // a deletion of a meeting this device never exchanged
  DeletedHereLater,   // deleted here no earlier than the pulled version
  AlreadyHere,        // the same version, untouched since
  UnreadablePayload,  // the pulled payload does not read
  RecordNotThis,      // the pulled record does not read as this meeting's
  EditedHere,         // the user changed the meeting here since, no earlier
  ChangedHere,        // changed here since, no earlier than the pulled version
  OtherMeetingInUse,  // another meeting has the id here and is in use
  WorkUnderWay,       // being recorded or transcribed here
  NotDone,            // not a finished meeting
  DeletionHeld,       // the service deleted it; the deletion waits for local work
  Unchanged,          // nothing changed since it was last exchanged
  InPart,             // written in part by a run that ended
  UnreadablePart,     // a part is there but does not read
  TooLarge,           // heavier than a device takes
  OtherAccount,       // came from another account's service
};

// A change of this device's the pulled version replaces, to be logged.
enum class Undone : std::uint8_t { Nothing, Change, Deletion };

struct Decision {
  Action action = Action::Nothing;
  Reason reason = Reason::None;
  // WaitForWork: a deletion held for the work gives way to this newer version.
  bool drop_held = false;
  // WaitForWork: the version's user's side (title, private notes) waits for the work.
  bool keep_side = false;
  // WaitForWork with keep_side: that side completes a meeting a run left in
  // part (the mark ends now, or the side it replaces came to complete it).
  bool side_in_part = false;
  // WaitForWork, Nothing (OtherMeetingInUse): the pulled version is another
  // meeting, which can come only once the one here is no longer in use; the
  // pull asks for it again at the next run.
  bool take_later = false;
  // Nothing (NeverExchanged): the meeting leaves the passed-over marks.
  bool forget_passed_over = false;
  Undone undone = Undone::Nothing;
  // ApplySide: only the parts that have no file here are written.
  bool only_absent = false;
  // The meeting a run left in part is whole as it is here from now on: its
  // mark as being written goes (KeepLocal of a deletion, DropHeld,
  // WaitForWork).
  bool end_in_part = false;
  // Take: the meeting is in part and the user edited it since, or work here
  // wrote it since, no earlier than this version: the parts changed from
  // this time on are this device's and stay (0: none).
  std::int64_t keep_from = 0;
  bool operator==(const Decision&) const = default;
};

// The service's time as weighed against this device's changes: one ahead of
// this clock (another device's clock runs fast) counts as now.
std::int64_t against_local(std::int64_t service_at, std::int64_t now_ms);

Decision decide(const MeetingFacts& facts);

std::string_view to_string(Action action);
std::string_view to_string(Reason reason);

}  // namespace orlavine::sync
