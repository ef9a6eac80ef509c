// The seeded simulation of synchronisation (see simulation.h): a bounded
// number of seeds here, many more in bench/sync (sync_simulation_bench).
// ORLAVINE_SIM_SEEDS=n runs seeds 1..n instead; a failing seed is shrunk and
// printed as a script to keep below. ORLAVINE_SIM_TRACE_MEETING=m prints,
// after each step of every script played, what the service and each device
// hold of meeting m, each device's marks of it, and each change acknowledged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "support/sanitized.h"
#include "sync/simulation.h"

namespace orlavine::sync::testing {
namespace {

// Enough that, with the kept scripts, taking out a flush or a lock the
// synchronisation counts on fails one of them; fewer under the sanitizers,
// which run it several times slower.
constexpr unsigned SEEDS = orlavine::testing::kUnderSanitizer ? 10 : 30;
constexpr int STEPS = 40;

// Scripts that once failed, each kept as it was shrunk.
struct Kept {
  const char* name;
  std::vector<Step> script;
};

const std::vector<Kept>& kept_cases() {
  static const std::vector<Kept> cases = {
      // A push of the folder list failed; another device pushed a newer list
      // built on the older one: taking the failed list as the base then would
      // take the other device's list for undoing this one's move.
      {"a newer folder list over a push the service never took",
       {
           {Act::Kill, 0, 2, 19},
           {Act::Move, 0, 2, 0},
           {Act::Refuse, 2, 0, 2},
           {Act::Kill, 0, 2, 25},
           {Act::Run, 1, 2, 0},
           {Act::Delete, 1, 3, 0},
           {Act::Cut, 1, 3, 8},
       }},
      // A deletion made after the device signed in to another account, before
      // its first run there: the run that started over forgot it, and the
      // meeting came back from the service.
      {"a deletion made after an account change, before the first run there",
       {
           {Act::Cut, 0, 0, 52},
           {Act::Run, 1, 0, 0},
           {Act::Account, 1, 0, 0},
           {Act::Delete, 1, 1, 0},
       }},
      // An edit of a meeting a killed run left in part (here after an
      // account change made the device take every meeting again), before
      // the run that completes it: that run took the page's copy over it.
      {"an edit of a meeting left in part, before the run that completes it",
       {
           {Act::Run, 0, 3, 0},
           {Act::Run, 2, 0, 0},
           {Act::Account, 2, 3, 0},
           {Act::Kill, 2, 2, 17},
           {Act::Segment, 2, 1, 0},
       }},
      // An edit made during a run, of a meeting whose group is being
      // written (marked, not yet written): the page's older copy was
      // written over it.
      {"an edit of a meeting during the write of its group",
       {
           {Act::Kill, 0, 3, 6},
           {Act::StartWork, 0, 2, 0},
           {Act::Run, 2, 0, 0},
           {Act::Segment, 0, 1, 0},
           {Act::Refuse, 2, 2, 2},
           {Act::Segment, 2, 1, 8},
           {Act::Cut, 0, 1, 30},
           {Act::Assistant, 0, 3, 0},
       }},
      // A rename of a meeting a killed run left in part, then an account
      // change: the run that started over forgot the mark and the edit,
      // and took the first page's copy over the rename.
      {"an edit of a meeting left in part, then an account change",
       {
           {Act::Segment, 2, 3, 7},
           {Act::Rename, 2, 2, 8},
           {Act::Run, 0, 2, 0},
           {Act::Rename, 1, 1, 7},
           {Act::Cut, 2, 0, 20},
           {Act::Kill, 1, 0, 12},
           {Act::Account, 1, 0, 0},
       }},
      {"an edit of a meeting left in part without its notes, then an account change",
       {
           {Act::Cut, 0, 1, 10},
           {Act::Assistant, 2, 3, 3},
           {Act::Kill, 2, 0, 22},
           {Act::Kill, 1, 0, 21},
           {Act::Rename, 1, 1, 0},
           {Act::Account, 1, 3, 0},
       }},
      // A re-transcription of a meeting a killed run left in part: the page
      // that would complete it waited for the work, and once it ended the
      // meeting stayed marked in part, so it was never sent; with the
      // user's edit during the work too, when no side waited.
      {"a re-transcription of a meeting left in part",
       {
           {Act::Run, 0, 1, 0},
           {Act::Kill, 2, 0, 21},
           {Act::StartWork, 2, 3, 0},
           {Act::Run, 2, 0, 0},
       }},
      {"a re-transcription and an edit of a meeting left in part",
       {
           {Act::Run, 0, 2, 0},
           {Act::Kill, 2, 2, 27},
           {Act::StartWork, 2, 2, 0},
           {Act::Assistant, 2, 2, 0},
           {Act::Run, 2, 2, 0},
       }},
      // A deletion made during a run, of a meeting whose group is being
      // written: the page's copy was written after it and the tombstone
      // dropped, so the meeting came back.
      {"a deletion of a meeting during the write of its group",
       {
           {Act::Cut, 0, 3, 28},
           {Act::Segment, 0, 0, 0},
           {Act::Segment, 0, 3, 0},
           {Act::Run, 2, 2, 0},
           {Act::Delete, 2, 0, 1},
       }},
      // A meeting a killed run left in part, edited here later than another
      // device's deletion of it (this device's clock runs ahead): kept by
      // the edit, but never sent while marked in part, so the service kept
      // the deletion.
      {"a meeting left in part kept by an edit over a deletion",
       {
           {Act::Clock, 2, 0, 46},
           {Act::Cut, 0, 3, 12},
           {Act::Kill, 2, 3, 27},
           {Act::Rename, 2, 3, 0},
           {Act::Delete, 0, 3, 0},
       }},
      // A run killed at the write of a pulled folder list (3: before its
      // temporary file; 4, with a power cut: before its rename): the folders
      // lock was left broken, so the user's move and every later folder
      // change failed, and the device never took the service's list.
      {"a kill and a power cut at the write of the folder list",
       {
           {Act::Run, 0, 0, 0},
           {Act::Run, 1, 0, 0},
           {Act::Run, 2, 0, 0},
           {Act::Move, 0, 1, 0},
           {Act::Run, 0, 0, 0},
           {Act::Kill, 1, 0, 3},
           {Act::Move, 1, 2, 0},
           {Act::Cut, 2, 0, 4},
           {Act::Run, 1, 0, 0},
       }},
      // A meeting a killed run left in part, re-transcribed here: the pull
      // that met the work ended the in-part mark, and then the meeting
      // counted as never exchanged, so another device's later deletion was
      // ignored here and the transcription's result brought the meeting back.
      {"a deletion of a meeting left in part and re-transcribed",
       {
           {Act::Run, 0, 2, 0},
           {Act::Kill, 2, 2, 27},
           {Act::StartWork, 2, 2, 0},
           {Act::Cut, 2, 1, 13},
           {Act::Run, 1, 0, 0},
           {Act::Delete, 1, 2, 0},
           {Act::Run, 2, 2, 0},
       }},
      // A meeting a killed run left in part, renamed here before another
      // device deleted it and edited again after: the mark keeps the first
      // edit's time, which alone was weighed against the deletion, and the
      // later edit was lost.
      {"a meeting left in part edited before and after another device's deletion",
       {
           {Act::Clock, 0, 0, 7},
           {Act::Clock, 1, 0, 22},
           {Act::Cut, 1, 2, 21},
           {Act::Rename, 1, 2, 7},
           {Act::Cut, 0, 1, 19},
           {Act::Kill, 1, 2, 27},
           {Act::Rename, 2, 2, 0},
           {Act::Assistant, 0, 2, 0},
           {Act::Segment, 1, 2, 0},
           {Act::Delete, 0, 2, 5},
           {Act::Kill, 2, 2, 14},
           {Act::Delete, 1, 3, 0},
           {Act::Account, 0, 2, 0},
           {Act::Cut, 0, 3, 16},
       }},
      // A meeting left in part whose participants file a power cut emptied,
      // kept by an edit over a deletion: the empty file does not read, so
      // the meeting never went out and the service kept the deletion.
      {"a meeting left in part with a file a power cut emptied, kept by an edit over a deletion",
       {
           {Act::Clock, 0, 0, 7},
           {Act::Clock, 1, 0, 22},
           {Act::Cut, 1, 2, 21},
           {Act::Rename, 1, 2, 7},
           {Act::Cut, 0, 1, 19},
           {Act::Kill, 1, 2, 27},
           {Act::Rename, 2, 2, 0},
           {Act::Segment, 1, 2, 0},
           {Act::Delete, 0, 2, 5},
           {Act::Delete, 1, 3, 0},
           {Act::Cut, 0, 3, 16},
           {Act::Cut, 1, 1, 10},
       }},
      // A meeting a killed run left in part before its private notes were
      // written, then transcribed again here and renamed during the work:
      // the user's edit let the pulled version's side go, and the meeting
      // went out with empty private notes over the service's.
      {"a re-transcription and a rename of a meeting left in part without its private notes",
       {
           {Act::Run, 0, 0, 0},
           {Act::Kill, 2, 0, 35},
           {Act::StartWork, 2, 1, 0},
           {Act::Rename, 2, 1, 0},
           {Act::Run, 2, 0, 0},
       }},
      // A meeting a killed run left in part before its transcript was
      // written, edited here later than another device's deletion of it:
      // kept by the edit, it was never sent (it would go out without its
      // transcript), so the service kept the deletion. The deletion took the
      // transcript from every device that had it: the meeting as it is here
      // is all that is left, and goes out so.
      {"a meeting left in part without its transcript, kept by an edit over a deletion",
       {
           {Act::Clock, 2, 0, 50},
           {Act::Run, 0, 3, 0},
           {Act::Kill, 2, 1, 26},
           {Act::Assistant, 2, 2, 10},
           {Act::Segment, 0, 3, 0},
           {Act::Run, 0, 3, 0},
           {Act::Kill, 1, 2, 14},
           {Act::Delete, 1, 2, 0},
       }},
      // A meeting a killed run left in part, re-transcribed here with no run
      // while the work was under way: the next run took the service's copy
      // over the transcription's result (it was not told the work happened),
      // though the transcription is the newest change.
      {"a meeting left in part and re-transcribed between runs",
       {
           {Act::Cut, 0, 1, 29},
           {Act::Kill, 2, 1, 27},
           {Act::StartWork, 2, 3, 0},
       }},
      // A meeting a killed run left in part before its private notes were
      // written, transcribed again here: the pulled version's side waits for
      // the work, and the change of account dropped it with what waited, so
      // at the work's end the meeting went out without the private notes and
      // emptied them on every device. Here (seed 1234) the other account
      // shares the service; with a run of the other account that never
      // reaches it, on one account and one service as they really are.
      {"a side that completes a meeting left in part, across an account change",
       {
           {Act::Run, 0, 2, 0},
           {Act::Kill, 2, 1, 20},
           {Act::StartWork, 2, 2, 0},
           {Act::Run, 2, 2, 0},
           {Act::Account, 2, 0, 0},
       }},
      {"a side that completes a meeting left in part, across a sign-in elsewhere and back",
       {
           {Act::Run, 0, 2, 0},
           {Act::Kill, 2, 1, 20},
           {Act::StartWork, 2, 2, 0},
           {Act::Run, 2, 2, 0},
           {Act::Account, 2, 0, 0},
           {Act::Refuse, 2, 0, 1},
           {Act::Run, 2, 0, 0},
           {Act::Account, 2, 0, 0},
       }},
      // The same meeting, whose waiting side a newer version's side
      // replaced (another device's assistant appended to the private notes)
      // before the work ended: the newer side no longer said it completed a
      // meeting left in part, so a rename here during the work let it go, and
      // an account change dropped it (seed 2215); either way the meeting went
      // out with empty private notes over the newer ones.
      {"a newer side over one that completes a meeting left in part, and a rename here",
       {
           {Act::Kill, 0, 1, 28},
           {Act::Kill, 1, 2, 8},
           {Act::StartWork, 1, 3, 0},
           {Act::Assistant, 0, 3, 0},
           {Act::Run, 1, 0, 0},
           {Act::Kill, 0, 3, 22},
           {Act::Run, 1, 3, 0},
           {Act::Rename, 1, 3, 0},
       }},
      {"a newer side over one that completes a meeting left in part, across an account change",
       {
           {Act::Kill, 0, 1, 28},
           {Act::Kill, 1, 2, 8},
           {Act::StartWork, 1, 3, 0},
           {Act::Assistant, 0, 3, 0},
           {Act::Run, 1, 0, 0},
           {Act::Kill, 0, 3, 22},
           {Act::Cut, 1, 3, 15},
           {Act::Account, 1, 0, 0},
       }},
      // Not faults of the sync, kept for the check (seeds 908, 740, 3268, 772): a
      // re-transcription ends on one device after another device deleted the
      // meeting; the deletion reaches the working device first, which takes
      // it (the work does not count against a deletion), and then a third
      // device's edit made at or after the deletion's time brings back the
      // meeting as that device holds it, without the transcription's
      // transcript. The check wanted the transcription, the newest change
      // against edits. 740: the edit's device runs 27 s ahead, with renames
      // elsewhere meanwhile.
      // 1502: a run that skipped writing sync.json at its start, in the
      // account it already followed, lost a folder change across kills and
      // power cuts.
      {"folder changes across kills and power cuts, with the state written at each start",
       {
           {Act::Kill, 0, 1, 13},  {Act::Assistant, 0, 1, 0}, {Act::Assistant, 0, 3, 0}, {Act::Cut, 0, 2, 21},
           {Act::Move, 0, 1, 0},   {Act::Kill, 1, 0, 23},     {Act::Cut, 1, 3, 30},       {Act::Cut, 0, 2, 10},
           {Act::Rename, 0, 3, 0}, {Act::Run, 0, 1, 0},       {Act::Kill, 1, 2, 16},
       }},
      {"a re-transcription deleted by an older deletion, then a later edit elsewhere",
       {
           {Act::Kill, 1, 0, 19},
           {Act::Run, 0, 0, 0},
           {Act::StartWork, 0, 1, 0},
           {Act::Run, 1, 0, 0},
           {Act::Run, 2, 0, 0},
           {Act::Delete, 1, 1, 0},
           {Act::Run, 1, 3, 0},
           {Act::Notes, 2, 1, 0},
       }},
      {"a re-transcription deleted by an older deletion, then an edit elsewhere stamped ahead",
       {
           {Act::Clock, 2, 0, 57},    {Act::Kill, 0, 3, 26},   {Act::Run, 1, 0, 0},
           {Act::Assistant, 0, 0, 0}, {Act::Run, 2, 0, 0},     {Act::Notes, 2, 2, 0},
           {Act::FolderRename, 2, 2, 0}, {Act::StartWork, 1, 2, 0}, {Act::Rename, 1, 2, 12},
           {Act::Rename, 2, 1, 7},    {Act::Rename, 1, 3, 0},  {Act::Kill, 0, 3, 10},
           {Act::Rename, 0, 0, 6},    {Act::Rename, 0, 2, 11}, {Act::Run, 0, 2, 0},
           {Act::Rename, 1, 0, 0},    {Act::Kill, 2, 2, 13},   {Act::EndWork, 1, 3, 0},
           {Act::Delete, 0, 2, 0},
       }},
      // 3268: the deletion came during the work and waited for it; the
      // edit elsewhere, made during the work, reached the service only after
      // it ended: the next run here carries out the held deletion first (that
      // edit was not pulled during the work), then takes the edit.
      {"a re-transcription whose held deletion is carried out, then a later edit elsewhere",
       {
           {Act::Cut, 0, 2, 15},
           {Act::Run, 1, 0, 0},
           {Act::Delete, 1, 1, 0},
           {Act::Run, 2, 0, 0},
           {Act::StartWork, 2, 1, 0},
           {Act::Run, 1, 0, 0},
           {Act::Cut, 2, 3, 13},
           {Act::Rename, 0, 1, 0},
       }},
      // 772: the same on one device, while another, signed in to the other
      // account, ends its own re-transcription of the meeting, which it never
      // exchanged there: it ignores the deletion and sends the meeting, and
      // its transcription is the newest change.
      {"a re-transcription deleted by an older deletion, another sent across an account change",
       {
           {Act::Clock, 0, 0, 31},    {Act::Cut, 0, 0, 13},     {Act::Run, 2, 1, 0},
           {Act::Delete, 2, 1, 3},    {Act::Run, 1, 3, 0},      {Act::StartWork, 1, 1, 0},
           {Act::Account, 1, 2, 0},   {Act::Cut, 2, 1, 3},      {Act::StartWork, 0, 1, 0},
           {Act::Run, 2, 2, 0},
       }},
      // Seed 3632: the assistant appends to a meeting's private notes on the
      // other account, whose run sends them; a re-transcription starts, and
      // the device signs back in to the first account. Its first run there
      // pulled the older version during the work and let that version's
      // side wait: at the work's end the older notes replaced the newer ones
      // here, as the meeting had no edit of the user's marked any more (the
      // other account's push had taken the mark).
      {"a meeting exchanged on the other account, re-transcribed across a sign-in back",
       {
           {Act::Run, 0, 0, 0},
           {Act::Account, 0, 3, 0},
           {Act::Assistant, 0, 3, 0},
           {Act::Run, 0, 2, 0},
           {Act::StartWork, 0, 3, 0},
           {Act::Account, 0, 3, 0},
           {Act::Kill, 0, 2, 20},
       }},
      // Not faults of the sync, kept for the check (seeds 3278 and 3469): a
      // device signs in to the other account, deletes a folder, and signs
      // back in before any run there. Its sync.json still follows the first
      // account, so for its runs it never left: the deletion is a change it
      // sends the first account's service, which the check had counted on
      // none.
      {"a folder deleted while signed in elsewhere, signed back in before a run",
       {
           {Act::Run, 0, 1, 0},
           {Act::Run, 2, 3, 0},
           {Act::Account, 2, 1, 0},
           {Act::FolderDelete, 2, 0, 0},
           {Act::Account, 2, 0, 0},
       }},
      {"a folder deleted while signed in elsewhere after a killed run, signed back in",
       {
           {Act::Kill, 0, 3, 13},
           {Act::Account, 0, 0, 0},
           {Act::FolderDelete, 0, 1, 0},
           {Act::Account, 0, 1, 0},
       }},
      // Not a fault of the sync, kept for the check (seed 532): a meeting a
      // killed run left in part, renamed here, re-transcribed with no run
      // during the work, and another device's private notes meanwhile. The
      // run that completes it keeps the rename and the work's transcript and
      // takes the service's copy of the private notes, which the user did
      // not change here; the check wanted the notes the meeting had in part.
      {"a meeting left in part, renamed and re-transcribed, completed with another device's notes",
       {
           {Act::Clock, 1, 0, 53},
           {Act::Cut, 0, 1, 29},
           {Act::Kill, 2, 2, 16},
           {Act::Rename, 1, 3, 4},
           {Act::Kill, 1, 1, 14},
           {Act::StartWork, 1, 3, 0},
           {Act::Notes, 2, 3, 0},
           {Act::Run, 2, 1, 0},
       }},
      // Not a fault of the sync, kept for the check (seed 3138): device 0
      // signs in to the other account, whose service holds device 1's joined
      // list, and its first run there is cut off at its first write, before
      // it starts sync.json over. The folder time there was still the first
      // account's, later than the list on the new service, and the check took
      // that for the device having taken the list: it counted the join as
      // made then, with the device's list before it, and wanted a meeting the
      // join (which came at the next run) kept in both folders out of one.
      {"a run cut off before it starts the state over for the account signed in to",
       {
           {Act::Run, 0, 2, 0},
           {Act::Run, 1, 1, 0},
           {Act::Move, 1, 2, 0},
           {Act::Account, 1, 1, 0},
           {Act::Cut, 1, 2, 13},
           {Act::Account, 0, 1, 0},
           {Act::Cut, 0, 3, 1},
       }},
      // Not a fault of the sync, kept for the check (seed 4838): device 0's
      // first run is killed after the service took its meetings, before it
      // recorded the answer; it re-transcribes one, which another device
      // deletes meanwhile. Device 0 never exchanged that meeting, so it
      // ignores the deletion and sends the meeting when the work ends, as a
      // deletion of a meeting never exchanged is; the check allowed that only
      // after an account change.
      {"a re-transcription of a meeting whose first push lost its answer, deleted elsewhere",
       {
           {Act::Kill, 0, 2, 7},
           {Act::StartWork, 0, 2, 0},
           {Act::Run, 2, 0, 0},
           {Act::Delete, 2, 2, 0},
           {Act::Run, 2, 1, 0},
       }},
      // Seed 4885: device 1's run writes the merged folder list and is cut
      // off before it records the list it pulled; device 0 then moves a
      // meeting to the other folder and deletes another. Device 1's next run
      // takes the deletion, which rewrites folders.json, so the file no
      // longer held the marked merged list: the pulled list was joined with
      // it with no base, and the moved meeting stayed in its old folder too.
      // Seed 7998: device 1's run is killed while it takes a meeting, which
      // the user renames and then gives new private notes, after another
      // device deleted it. The next run keeps the meeting over the deletion
      // (the notes are newer) and makes it whole, but is killed before it
      // sends it; the run after takes the deletion again, and the mark of the
      // user's edits, still the rename's (the first since the meeting was
      // left in part), no longer held it off: the notes were lost.
      {"a deletion pulled again after the user's edits kept a meeting left in part over it",
       {
           {Act::Kill, 0, 0, 27},
           {Act::Kill, 1, 3, 22},
           {Act::Delete, 0, 3, 6},
           {Act::Rename, 1, 3, 0},
           {Act::Rename, 0, 1, 7},
           {Act::Kill, 0, 2, 28},
           {Act::Notes, 1, 3, 0},
           {Act::Run, 0, 2, 0},
           {Act::Segment, 2, 2, 3},
           {Act::Run, 2, 0, 0},
           {Act::Kill, 1, 1, 21},
       }},
      {"a pulled deletion after a merged folder list whose pulled list was not recorded",
       {
           {Act::Delete, 0, 1, 0},
           {Act::StartWork, 0, 0, 0},
           {Act::Kill, 0, 2, 14},
           {Act::Kill, 1, 2, 18},
           {Act::Notes, 1, 3, 3},
           {Act::Kill, 1, 3, 24},
           {Act::Move, 0, 0, 0},
           {Act::Rename, 1, 2, 0},
           {Act::Cut, 1, 1, 23},
           {Act::Delete, 0, 2, 0},
       }},
  };
  return cases;
}

// The random seeds stop their devices at any file call (Stops::AtCalls).
std::string report(unsigned seed, const std::vector<Step>& script, const SimOutcome& outcome,
                   Edits edits = Edits::AtOtherMeetings) {
  std::string text = fmt::format("seed {} fails:\n", seed);
  for (const auto& violation : outcome.violations) text += "  " + violation + "\n";
  const auto shorter = shrink(script, Services::PerAccount, edits, Stops::AtCalls);
  text += fmt::format("shrunk to {} of {} steps:\n{}", shorter.size(), script.size(), describe(shorter));
  for (const auto& violation : play(shorter, Services::PerAccount, 0, edits, Stops::AtCalls).violations) {
    text += "  " + violation + "\n";
  }
  return text;
}

TEST(SimulationTest, DevicesThatEditAreKilledAndLosePowerAtAnyWriteConvergeOnTheNewestChanges) {
  const char* more = std::getenv("ORLAVINE_SIM_SEEDS");
  const unsigned seeds = more != nullptr ? static_cast<unsigned>(std::strtoul(more, nullptr, 10)) : SEEDS;
  // The first failing seed ends it.
  bool failed = false;
  const SimOutcome total = play_seeds(1, seeds, STEPS, [&](unsigned seed, const auto& script, const auto& outcome) {
    if (!failed) ADD_FAILURE() << report(seed, script, outcome);
    failed = true;
  });
  // The seeds reach what they are for.
  EXPECT_GT(total.kills, 0);
  EXPECT_GT(total.lost, 0);
  EXPECT_GT(total.lost_renames, 0);
  EXPECT_GT(total.edits_during_runs, 0);
  EXPECT_GT(total.tied_edits, 0);
  std::printf("%u seeds: %d runs, %d kills, %d power cuts (%d files torn, %d renames and %d removals undone), %d of them "
              "at folders.json, %d saves of the user's ended, %d edits during runs, %d in the tick of the sync's write "
              "or read\n",
              seeds, total.runs, total.kills, total.cuts, total.lost, total.lost_renames, total.lost_unlinks,
              total.at_folders, total.killed_saves, total.edits_during_runs, total.tied_edits);
}

// The same seeds, with the user's edits during a run landing also right
// after the run's writes of the edited meeting, before it records them: a
// save the user makes meanwhile waits for those writes and must still go
// out. ORLAVINE_SIM_SEEDS applies here too.
TEST(SimulationTest, EditsRightAfterTheRunWroteTheSameMeetingConvergeToo) {
  const char* more = std::getenv("ORLAVINE_SIM_SEEDS");
  const unsigned seeds = more != nullptr ? static_cast<unsigned>(std::strtoul(more, nullptr, 10)) : SEEDS;
  bool failed = false;
  const SimOutcome total = play_seeds(
      1, seeds, STEPS,
      [&](unsigned seed, const auto& script, const auto& outcome) {
        if (!failed) ADD_FAILURE() << report(seed, script, outcome, Edits::AlsoAtTheirOwn);
        failed = true;
      },
      Edits::AlsoAtTheirOwn);
  EXPECT_GT(total.edits_after_own_writes, 0);
  std::printf("%u seeds: %d edits during runs, %d of them right after the run wrote that meeting\n", seeds,
              total.edits_during_runs, total.edits_after_own_writes);
}

// Each violation a script's play finds, one a line. A script that changes
// account is played with each account's own service and, as it may have been
// found, with one service for both.
std::string violations_of(const std::vector<Step>& script, std::uint64_t times = 0,
                          Edits edits = Edits::AtOtherMeetings, Stops stops = Stops::AtWrites) {
  std::string text;
  for (const auto& violation : play(script, Services::PerAccount, times, edits, stops).violations) {
    text += violation + "\n";
  }
  if (std::none_of(script.begin(), script.end(), [](const Step& step) { return step.act == Act::Account; })) {
    return text;
  }
  for (const auto& violation : play(script, Services::Shared, times, edits, stops).violations) {
    text += "(one service for both accounts) " + violation + "\n";
  }
  return text;
}

TEST(SimulationTest, ScriptsThatOnceFailedHold) {
  for (const Kept& kept : kept_cases()) {
    SCOPED_TRACE(kept.name);
    EXPECT_EQ(violations_of(kept.script), "");
  }
}

// A run killed (or cut off) after the service took its folder list, or after
// it wrote a pulled list into folders.json, before the device kept that list
// as its base: the next run must not merge from the older base, or from none,
// which makes the device's own change (or the one it pulled, taken for its
// own) again over a newer change of the same folder made over it (the join of
// another device's first exchange after an account change), or takes back a
// folder deleted here since, as new on the service. The stop falls at each
// write around the push or the merge, so the case holds however many writes
// a save takes.
TEST(SimulationTest, AFolderListMergedFromTheBaseBeforeAPushTheServiceTook) {
  struct Case {
    std::vector<Step> script;
    std::size_t stop_step;  // the kill or cut moved over the writes
    std::size_t first, last;
  };
  const std::vector<Case> cases = {
      {{{Act::Delete, 0, 3, 0}, {Act::Cut, 0, 2, 4}, {Act::FolderDelete, 0, 2, 0}}, 1, 2, 10},
      // Another device pulls the list and is cut off around its merge.
      {{{Act::Kill, 1, 0, 5}, {Act::Kill, 0, 2, 7}, {Act::Run, 2, 3, 0}, {Act::Notes, 1, 3, 3},
        {Act::Cut, 1, 3, 18}, {Act::Move, 1, 0, 0}, {Act::Kill, 1, 1, 30}, {Act::Cut, 2, 2, 19},
        {Act::Account, 0, 1, 0}},
       7, 16, 24},
  };
  for (const Case& c : cases) {
    for (std::size_t at = c.first; at <= c.last; ++at) {
      std::vector<Step> script = c.script;
      script[c.stop_step].at = at;
      SCOPED_TRACE(::testing::Message() << act_name(script[c.stop_step].act) << " at write " << at);
      EXPECT_EQ(violations_of(script), "");
    }
  }
}

// A device's first run pushed its folder list and lost power before it
// recorded the answer (seed 507); another device took that list and deleted
// one of its folders. With no list shared before, the next run joined the
// two and brought the folder back: the service's list has the other folder
// the pushed list carried, so the service took it, and it is the base.
TEST(SimulationTest, AFolderDeletedOverAListWhoseAnswerWasLost) {
  const std::vector<Step> script = {
      {Act::Cut, 0, 0, 7},
      {Act::Refuse, 2, 1, 2},
      {Act::Run, 1, 2, 0},
      {Act::FolderDelete, 1, 0, 0},
  };
  EXPECT_EQ(violations_of(script), "");
}

// A device signs in to another account while another device's folder list
// was taken by the service and its answer lost (seed 132), or after devices
// deleted a folder (566), or while another renamed one (760). Its first
// exchange there joins its list with that account's service's, which holds
// only that account's history: the members, folders and titles it brings
// back are none of the first account's, which keeps its changes. With one
// service for both accounts, as the simulation first had it, the join
// reached the first account's history and undid them there.
TEST(SimulationTest, AJoinAfterAnAccountChangeReachesOnlyTheNewAccountsService) {
  const std::vector<std::vector<Step>> scripts = {
      {{Act::Kill, 1, 0, 5}, {Act::Kill, 0, 2, 7}, {Act::Notes, 1, 3, 3}, {Act::Cut, 1, 3, 18},
       {Act::Move, 1, 0, 0}, {Act::Kill, 1, 1, 8}, {Act::Account, 0, 1, 0}},
      {{Act::Cut, 0, 2, 20}, {Act::Run, 2, 1, 0}, {Act::Run, 1, 3, 0}, {Act::FolderDelete, 1, 2, 0},
       {Act::FolderDelete, 0, 0, 0}, {Act::Account, 2, 1, 0}},
      {{Act::Kill, 0, 0, 21}, {Act::Run, 2, 2, 0}, {Act::FolderRename, 2, 3, 0}, {Act::Segment, 0, 0, 0},
       {Act::Run, 0, 2, 0}, {Act::Notes, 2, 2, 11}, {Act::Kill, 2, 1, 15}, {Act::Cut, 2, 2, 24},
       {Act::Account, 0, 3, 0}},
  };
  for (const auto& script : scripts) {
    std::string text;
    for (const auto& violation : play(script).violations) text += violation + "\n";
    EXPECT_EQ(text, "");
  }
}

// Still open, on one account: a device's run was killed after the service
// took its folder list (a move), before it recorded the answer; another
// device took that list and moved the meeting back; the first device's next
// run merges from its older base and makes its move again over the later
// one. The service's newer list holds nothing only the pushed list carried
// (no folder made here since the base), so this cannot be told from a push
// the service never took followed by another device's newer list built on
// the older one (the kept case "a newer folder list over a push the service
// never took"), where the move must stay. Telling them apart takes knowing
// which list each was built on, which the folder list as sent does not say.
// The kill falls at write 5 or 6, after the push. Enable with
// --gtest_also_run_disabled_tests.
TEST(SimulationTest, DISABLED_AMoveMadeAgainOverAListWhoseAnswerWasLost) {
  for (const std::size_t at : {5, 6}) {
    const std::vector<Step> script = {{Act::Run, 0, 0, 0}, {Act::Run, 1, 0, 0},  {Act::Run, 2, 0, 0},
                                      {Act::Move, 1, 0, 0}, {Act::Kill, 1, 0, at}, {Act::Run, 2, 0, 0},
                                      {Act::Move, 2, 0, 0}, {Act::Run, 2, 0, 0}};
    SCOPED_TRACE(::testing::Message() << "killed at write " << at);
    EXPECT_EQ(violations_of(script), "");
  }
}

// Still open, the same kind on one account (seed 1765, shrunk): device 2
// renames a folder, and its run is cut off after the service took the list,
// before it kept the answer; device 0 renames the folder again; device 2 then
// merges from its older base and sends its own title again over the newer
// one. As above, telling this from a push the service never took needs to
// know which list each was built on. Enable with
// --gtest_also_run_disabled_tests.
TEST(SimulationTest, DISABLED_ARenameMadeAgainOverAListWhoseAnswerWasLost) {
  EXPECT_EQ(violations_of({{Act::Kill, 0, 3, 19}, {Act::Run, 2, 1, 0}, {Act::FolderRename, 2, 3, 0},
                           {Act::Rename, 2, 1, 0}, {Act::Cut, 2, 1, 9}, {Act::Run, 0, 0, 0},
                           {Act::FolderRename, 0, 1, 0}}),
            "");
}

// Still open, the same kind, found by the bench beyond seed 6000: a device's
// run ends after the service took its folder list, before it kept the
// answer (folders_pending holds the list sent, folders_base the older one);
// another device's list over it undoes the change, and the first device
// then merges from its older base and makes its change again over the
// newer list. Seeds 7211 and 11968: a move. 8828 and 15147: a folder
// rename. 8017 and 15325: a folder rename, undone by another device's first
// exchange after an account change, whose join keeps that device's titles.
// 8788 and 12649: a folder deletion and a move, undone by such a join, which
// keeps every folder and member of either list. 15493, from the same older
// base: the device's own later move of the meeting back, made over the list
// it sent, is undone by the newer list that carries the first move. As
// above, telling this from a push the service never took needs to know
// which list each was built on. Seeds 24072 (a rename, undone by such a
// join), 24886 (a move), 28686 (a rename, undone by such a join), 29599 (as
// 15493) and 38474 (a folder deletion made again over such a join) are of
// the same kind, and so is 546, found with the stops at any file call and
// the user's edits also right after the run's writes (a power cut after the
// service took a move, then the move back made here). Enable with
// --gtest_also_run_disabled_tests.
TEST(SimulationTest, DISABLED_ChangesMadeAgainOverAListWhoseAnswerWasLost) {
  const std::vector<std::pair<unsigned, std::vector<Step>>> cases = {
      {7211,
       {{Act::Run, 0, 3, 0}, {Act::Run, 2, 3, 0}, {Act::Move, 2, 3, 0}, {Act::Kill, 2, 1, 5}, {Act::Run, 1, 0, 0},
        {Act::Move, 1, 3, 0}}},
      {8017,
       {{Act::Kill, 0, 2, 20}, {Act::Run, 1, 0, 0}, {Act::Run, 2, 0, 0}, {Act::Account, 2, 2, 0},
        {Act::Account, 1, 1, 0}, {Act::Run, 2, 0, 0}, {Act::FolderRename, 2, 0, 0}, {Act::Cut, 2, 1, 10}}},
      {8788,
       {{Act::Kill, 0, 1, 9}, {Act::Run, 2, 1, 0}, {Act::Account, 2, 1, 0}, {Act::Assistant, 1, 3, 7},
        {Act::Cut, 1, 2, 22}, {Act::Run, 2, 2, 0}, {Act::Segment, 2, 3, 0}, {Act::FolderDelete, 2, 2, 0},
        {Act::Account, 1, 1, 0}, {Act::Kill, 2, 0, 12}}},
      {8828,
       {{Act::Kill, 0, 2, 8}, {Act::Run, 2, 2, 0}, {Act::FolderRename, 2, 2, 0}, {Act::Rename, 2, 3, 0},
        {Act::Cut, 2, 2, 9}, {Act::Run, 1, 3, 0}, {Act::FolderRename, 1, 0, 0}}},
      {11968,
       {{Act::Cut, 0, 0, 13}, {Act::Kill, 0, 1, 19}, {Act::Rename, 0, 1, 0}, {Act::Move, 0, 2, 0}, {Act::Kill, 0, 2, 7},
        {Act::Run, 1, 0, 0}, {Act::Move, 1, 2, 0}, {Act::Run, 1, 2, 0}}},
      {12649,
       {{Act::Run, 0, 3, 0}, {Act::Run, 2, 3, 0}, {Act::Move, 2, 3, 0}, {Act::Account, 0, 0, 0}, {Act::Run, 0, 3, 0},
        {Act::Account, 0, 1, 0}, {Act::Kill, 2, 2, 5}}},
      {15147,
       {{Act::Cut, 0, 3, 15}, {Act::Assistant, 0, 1, 10}, {Act::Run, 2, 1, 0}, {Act::FolderRename, 2, 2, 0},
        {Act::Kill, 0, 3, 4}, {Act::Move, 0, 3, 0}, {Act::Kill, 2, 1, 5}, {Act::Run, 0, 1, 0},
        {Act::FolderRename, 0, 2, 0}}},
      {15325,
       {{Act::Kill, 0, 2, 30}, {Act::Run, 2, 3, 0}, {Act::FolderRename, 2, 3, 0}, {Act::Account, 0, 2, 0},
        {Act::Delete, 2, 0, 0}, {Act::Run, 0, 1, 0}, {Act::Account, 0, 0, 0}, {Act::Cut, 2, 1, 7}}},
      {15493,
       {{Act::Kill, 0, 2, 9}, {Act::Rename, 0, 1, 0}, {Act::Run, 1, 1, 0}, {Act::Rename, 1, 1, 0}, {Act::Run, 0, 0, 0},
        {Act::Move, 1, 0, 0}, {Act::FolderRename, 0, 0, 0}, {Act::Kill, 1, 0, 10}, {Act::Move, 1, 0, 0}}},
      {24072,
       {{Act::Account, 0, 1, 0}, {Act::Run, 0, 0, 0}, {Act::Account, 1, 0, 0}, {Act::Run, 1, 0, 0},
        {Act::StartWork, 1, 1, 0}, {Act::Delete, 1, 1, 0}, {Act::Cut, 1, 0, 16}, {Act::Account, 0, 3, 0},
        {Act::Cut, 0, 0, 5}, {Act::FolderRename, 1, 2, 0}, {Act::Account, 0, 3, 0}, {Act::Kill, 1, 1, 13}}},
      {24886,
       {{Act::Run, 0, 2, 0}, {Act::Rename, 0, 3, 0}, {Act::Run, 1, 1, 0}, {Act::Move, 1, 1, 0}, {Act::Run, 0, 2, 0},
        {Act::Rename, 1, 2, 0}, {Act::Cut, 1, 1, 23}, {Act::Run, 0, 3, 0}, {Act::Move, 0, 1, 0}}},
      {28686,
       {{Act::Kill, 0, 0, 9}, {Act::Account, 0, 2, 0}, {Act::Run, 0, 3, 0}, {Act::Run, 2, 0, 0}, {Act::Account, 0, 0, 0},
        {Act::Run, 1, 0, 0}, {Act::Segment, 1, 2, 0}, {Act::FolderRename, 1, 3, 0}, {Act::Kill, 1, 3, 7}}},
      {29599,
       {{Act::Kill, 0, 1, 21}, {Act::Run, 2, 1, 0}, {Act::Move, 0, 1, 0}, {Act::Rename, 0, 3, 0}, {Act::Kill, 0, 2, 11},
        {Act::FolderRename, 2, 0, 0}, {Act::Run, 2, 1, 0}, {Act::Move, 0, 1, 0}}},
      {38474,
       {{Act::Account, 2, 3, 0}, {Act::Kill, 0, 1, 20}, {Act::Account, 0, 2, 0}, {Act::Run, 1, 0, 0},
        {Act::Kill, 0, 1, 30}, {Act::Run, 2, 3, 0}, {Act::FolderDelete, 2, 3, 0}, {Act::Rename, 2, 3, 0},
        {Act::Account, 1, 3, 0}, {Act::Cut, 2, 0, 9}}},
  };
  for (const auto& [seed, script] : cases) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    EXPECT_EQ(violations_of(script), "");
  }
  const std::vector<std::pair<unsigned, std::vector<Step>>> at_calls = {
      {546,
       {{Act::StartWork, 0, 0, 0}, {Act::Account, 2, 0, 0}, {Act::Kill, 0, 3, 18}, {Act::FolderRename, 0, 0, 0},
        {Act::Account, 2, 1, 0}, {Act::Kill, 2, 0, 3}, {Act::Rename, 2, 2, 6}, {Act::Kill, 2, 0, 25},
        {Act::Move, 2, 3, 0}, {Act::Refuse, 0, 1, 2}, {Act::Cut, 0, 3, 21}, {Act::Cut, 2, 0, 13},
        {Act::Move, 2, 3, 0}}},
  };
  for (const auto& [seed, script] : at_calls) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    EXPECT_EQ(violations_of(script, 0, Edits::AlsoAtTheirOwn, Stops::AtCalls), "");
  }
}

// A meeting a killed pull left in part when the device signs in to another
// account is completed from the new account's service, not sent as it is:
// it brings there only what the user (or local work) changed on it since
// the mark, which stays over an older copy. Seed 2066: the meeting, left in
// part with the files' time of the machine's clock, comes whole from the
// copy another device brought. Seed 2341: the user's edit, stamped by a
// clock 23 s behind, lost to the service's newer version, whose pull a kill
// left in part before the account change; the new account's copy completes
// it. The third: an edit of the meeting in part, before the account change,
// must reach the new account's service over its older copy.
TEST(SimulationTest, MeetingsLeftInPartAtAnAccountChangeAreCompletedFromTheNewAccountsService) {
  const std::vector<std::vector<Step>> scripts = {
      {{Act::Run, 0, 1, 0}, {Act::Run, 2, 2, 0}, {Act::Kill, 1, 0, 20}, {Act::Account, 2, 0, 0},
       {Act::Account, 1, 0, 0}},
      {{Act::Clock, 2, 0, 7}, {Act::Cut, 0, 3, 15}, {Act::Run, 1, 0, 0}, {Act::Run, 2, 2, 0}, {Act::Notes, 2, 1, 0},
       {Act::Account, 1, 3, 0}, {Act::Kill, 2, 2, 13}, {Act::Kill, 2, 1, 8}, {Act::Account, 2, 0, 0}},
      {{Act::Run, 0, 1, 0}, {Act::Run, 2, 2, 0}, {Act::Kill, 1, 0, 20}, {Act::Notes, 1, 2, 0},
       {Act::Account, 2, 0, 0}, {Act::Account, 1, 0, 0}},
  };
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(violations_of(scripts[i]), "");
  }
}

// Found by the bench (seeds 862, 1317, 1560, 1765, 1807, 2169, 2277, 3036,
// 3068, 3414), each holding without its account change: the first exchange
// after a change of account joins the device's folder list with the new
// account's service's. With one service for both accounts the join reached
// the first account's history too (a run stopped at its first write after
// the change, with sync.json still holding the old account's folder time;
// or a join whose answer was lost, counted over a change that came after
// it); with each account's own service, as real accounts have, they hold.
TEST(SimulationTest, FolderJoinsAfterAnAccountChangeHoldOnTheNewAccountsService) {
  const std::vector<std::vector<Step>> scripts = {
      {{Act::Kill, 0, 2, 10}, {Act::Account, 0, 1, 0}, {Act::Cut, 0, 3, 1}, {Act::FolderDelete, 0, 3, 0}},
      {{Act::Run, 0, 0, 0}, {Act::Account, 0, 0, 0}, {Act::Cut, 0, 1, 1}, {Act::Move, 0, 1, 0}},
      {{Act::Cut, 0, 0, 28}, {Act::Run, 1, 1, 0}, {Act::Account, 1, 3, 0}, {Act::FolderDelete, 1, 0, 0},
       {Act::Cut, 1, 0, 1}},
      {{Act::Run, 0, 2, 0}, {Act::Move, 0, 0, 0}, {Act::Account, 0, 1, 0}, {Act::Cut, 0, 1, 1}},
      {{Act::Run, 0, 2, 0}, {Act::Account, 0, 2, 0}, {Act::FolderDelete, 0, 0, 0}, {Act::Cut, 0, 2, 1}},
      {{Act::Run, 0, 3, 0}, {Act::Run, 2, 3, 0}, {Act::Move, 2, 3, 0}, {Act::Cut, 2, 0, 24}, {Act::Refuse, 1, 0, 1},
       {Act::Account, 0, 2, 0}, {Act::Cut, 0, 2, 15}, {Act::FolderRename, 2, 1, 0}, {Act::Kill, 2, 2, 9}},
      {{Act::Kill, 0, 3, 20}, {Act::Account, 0, 2, 0}, {Act::Run, 2, 2, 0}, {Act::Move, 2, 1, 0}, {Act::Run, 1, 0, 0},
       {Act::Delete, 0, 3, 0}, {Act::Run, 2, 1, 0}, {Act::Rename, 1, 1, 0}, {Act::Kill, 1, 3, 9}},
      {{Act::Kill, 0, 3, 19}, {Act::Run, 2, 1, 0}, {Act::FolderRename, 2, 3, 0}, {Act::Account, 1, 2, 0},
       {Act::Rename, 2, 1, 0}, {Act::Cut, 2, 1, 9}, {Act::FolderRename, 0, 1, 0}},
      {{Act::Run, 0, 2, 0}, {Act::Assistant, 2, 3, 11}, {Act::Run, 1, 1, 0}, {Act::Account, 1, 2, 0},
       {Act::Delete, 0, 1, 0}, {Act::Run, 2, 1, 0}, {Act::FolderRename, 0, 0, 0}, {Act::Run, 0, 3, 0},
       {Act::Cut, 2, 1, 11}, {Act::Delete, 1, 0, 0}},
      {{Act::Run, 0, 0, 0}, {Act::Run, 1, 0, 0}, {Act::Account, 1, 1, 0}, {Act::Move, 0, 0, 0}, {Act::Run, 2, 2, 0},
       {Act::Kill, 0, 0, 16}, {Act::Assistant, 2, 2, 0}, {Act::Kill, 2, 1, 9}, {Act::Delete, 1, 3, 0}},
  };
  for (const auto& script : scripts) {
    std::string text;
    for (const auto& violation : play(script).violations) text += violation + "\n";
    EXPECT_EQ(text, "");
  }
}

// Seed 2588, with no account change: the first run of device 0 pushes its
// folder list and is killed before it records the answer; device 2 takes
// that list and deletes one of its folders; device 0, with no list it shares
// with the service, must not join the two and bring the folder back (the
// shape of seed 507).
TEST(SimulationTest, AFolderDeletedOverAFirstListWhoseAnswerWasLost) {
  EXPECT_EQ(violations_of({{Act::Kill, 0, 0, 8}, {Act::Run, 2, 0, 0}, {Act::FolderDelete, 2, 0, 0}, {Act::Run, 2, 3, 0}}),
            "");
}

// Seed 3535: two devices' first runs are killed and leave meetings in part;
// one deletes a meeting, the other writes its private notes (it has no
// transcript yet), and its next run completes the meeting around them. A
// power cut then left the rewritten record, summary and transcript empty:
// the meeting fell out of the list, was never sent, and the older deletion
// won though the notes are the newest change.
TEST(SimulationTest, AnEditOfAMeetingLeftInPartAfterADeletionAcrossPowerCuts) {
  EXPECT_EQ(violations_of({{Act::Kill, 0, 0, 8}, {Act::Kill, 1, 1, 10}, {Act::Delete, 0, 3, 0}, {Act::Notes, 1, 3, 0},
                           {Act::Cut, 1, 1, 14}, {Act::Cut, 0, 0, 9}}),
            "");
}

// The same, with the stops at any file call: the user renames the meeting
// left in part, the next run completes it around the new title, and the
// power goes before the page's flush. Had the parts that run rewrote, the
// record among them, been left to that flush, the cut would empty them: the
// meeting out of the list, never sent, and the older deletion winning over
// the rename. Such a copy reaches the disk file by file. Whether the cut
// finds those files unflushed depends on where the stops land and on the
// file times, hence two draws.
TEST(SimulationTest, AMeetingCompletedAroundARenameIsOnDiskBeforeThePowerGoes) {
  for (const auto& [cut_at, times] : {std::pair<std::size_t, std::uint64_t>{14, 1}, {10, 2}}) {
    SCOPED_TRACE(::testing::Message() << "cut at " << cut_at << ", file times " << times);
    EXPECT_EQ(violations_of({{Act::Kill, 0, 0, 8}, {Act::Kill, 1, 1, 6}, {Act::Delete, 0, 3, 0}, {Act::Rename, 1, 3, 0},
                             {Act::Cut, 1, 1, cut_at}, {Act::Cut, 0, 0, 9}},
                            times, Edits::AtOtherMeetings, Stops::AtCalls),
              "");
  }
}

// Seed 2040 (and 3877): after an account change a device's first exchange
// writes the pulled folder list, then a pulled deletion takes its meeting out
// of a folder. The second write often keeps the file's time (file times are
// coarse), and that change was neither sent nor kept against the service's
// list: the device stayed apart from the others. Whether the two writes share
// a time is the play's draw, so the script is played with several draws of
// the file times (some give the tie, some do not).
TEST(SimulationTest, AFolderChangeThatKeepsTheFolderFilesTime) {
  const std::vector<Step> script = {
      {Act::Kill, 1, 0, 29}, {Act::Account, 2, 2, 0}, {Act::EndWork, 1, 2, 0}, {Act::Cut, 2, 3, 20},
      {Act::StartWork, 0, 3, 0}, {Act::Kill, 0, 0, 20}, {Act::Notes, 2, 2, 0}, {Act::Rename, 0, 0, 12},
      {Act::Segment, 1, 2, 0}, {Act::Account, 2, 0, 0}, {Act::Delete, 1, 0, 7}, {Act::FolderRename, 1, 1, 0},
      {Act::Kill, 2, 0, 9}, {Act::Delete, 0, 2, 0},
  };
  for (std::uint64_t times = 0; times < 8; ++times) {
    SCOPED_TRACE(times);
    EXPECT_EQ(violations_of(script, times), "");
  }
}

// Seed 6293: a device whose run left a meeting in part renames it (its
// clock behind), another device deletes the meeting, and a re-transcription
// here then ends before any run. The next run pulls the deletion: the
// rename is older than it and the work does not count, so the meeting goes,
// although the newest of its files (the work's) is newer than the deletion.
TEST(SimulationTest, WorkOnAMeetingInPartDoesNotKeepItOverAnOlderDeletion) {
  EXPECT_EQ(violations_of({{Act::Clock, 0, 0, 56}, {Act::Clock, 1, 0, 41}, {Act::Cut, 0, 2, 25}, {Act::Rename, 0, 3, 0},
                           {Act::Cut, 0, 2, 18}, {Act::Account, 2, 0, 0}, {Act::Kill, 1, 2, 24}, {Act::Delete, 0, 1, 0},
                           {Act::Kill, 0, 0, 16}, {Act::Rename, 1, 1, 0}, {Act::Segment, 2, 1, 0},
                           {Act::StartWork, 1, 1, 0}, {Act::Refuse, 2, 3, 2}, {Act::Delete, 0, 0, 0},
                           {Act::Notes, 2, 0, 0}}),
            "");
}

// Seed 9285: a power cut empties the participants file a run wrote of a
// pulled meeting, and the next run is killed before it writes that file
// again, so the meeting stays in part; a re-transcription here begins, and a
// run during it lets the mark go (the work's result is the meeting from
// then on). The emptied file held nothing: the meeting goes out without
// it, not stays out as one with a part that does not read.
TEST(SimulationTest, AMeetingInPartTranscribedHereGoesOutWithoutAPartAPowerCutEmptied) {
  EXPECT_EQ(violations_of({{Act::Run, 0, 3, 0}, {Act::Cut, 2, 3, 28}, {Act::Kill, 2, 3, 15}, {Act::StartWork, 2, 3, 0},
                           {Act::Run, 2, 3, 0}}),
            "");
}

// Seed 9777: a device signs back in to the first account while a meeting
// is transcribed, and its first run there ends before it starts the state
// over, so sync.json still follows the other account. Another device has
// deleted the meeting on the first account's service; the next run, the
// exchange begun anew, ignores that deletion of a meeting it has not
// exchanged with this service and sends the meeting, with the work's end.
// The exchanges the other account's state names are none of this one's.
TEST(SimulationTest, ARunEndedBeforeAnAccountChangeTookEffectLeavesTheMeetingsUnexchanged) {
  EXPECT_EQ(violations_of({{Act::Run, 0, 3, 0}, {Act::Account, 0, 1, 0}, {Act::Run, 0, 3, 0}, {Act::Delete, 2, 3, 11},
                           {Act::Run, 2, 2, 0}, {Act::StartWork, 0, 3, 0}, {Act::Account, 0, 0, 0},
                           {Act::Cut, 0, 1, 2}}),
            "");
}

// Seed 9712: a meeting a killed run left in part is transcribed here; a run
// during the work takes another device's rename as the side that completes
// it, and the device signs in to the other account before the work ends.
// That side outlives the account change, so the meeting reaches the new
// account's service with the work's transcript and the other account's
// title (whose time, on a clock ahead, comes after the work's end). The
// second script (the seed shrunk with this held) has it go out with the
// side's time, which the rename has too: the version that service held is
// not the rename's.
TEST(SimulationTest, ASideThatWaitedForWorkReachesTheNextAccountsService) {
  const std::vector<std::vector<Step>> scripts = {
      {{Act::Clock, 0, 0, 60}, {Act::Cut, 0, 3, 12}, {Act::Kill, 1, 0, 16}, {Act::StartWork, 1, 3, 0},
       {Act::Rename, 0, 3, 0}, {Act::Kill, 0, 1, 25}, {Act::Run, 1, 3, 0}, {Act::Account, 1, 0, 0}},
      {{Act::Clock, 0, 0, 60}, {Act::Cut, 0, 3, 12}, {Act::Kill, 1, 0, 16}, {Act::StartWork, 1, 3, 0},
       {Act::Rename, 0, 3, 0}, {Act::Kill, 0, 1, 25}, {Act::Cut, 2, 0, 19}, {Act::Segment, 1, 2, 0},
       {Act::Cut, 2, 3, 26}, {Act::Run, 1, 3, 0}, {Act::Kill, 2, 2, 4}, {Act::Cut, 1, 2, 2}, {Act::EndWork, 2, 3, 0},
       {Act::Account, 1, 0, 0}, {Act::Segment, 1, 1, 4}, {Act::StartWork, 2, 0, 0}, {Act::EndWork, 1, 3, 0},
       {Act::EndWork, 1, 1, 0}},
  };
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(violations_of(scripts[i]), "");
  }
}

// Seed 9366: the user edits the private notes of a meeting a power cut left
// in part, and another device then deletes it. The next run completes the
// meeting around the edit, and its push fails; at the run after, the
// deletion comes first: the edit, newer than the deletion and not sent yet,
// keeps the meeting, as it would have on a meeting that was never in part.
TEST(SimulationTest, AnEditKeptWhenAMeetingInPartIsCompletedStillWinsOverAnOlderDeletion) {
  EXPECT_EQ(violations_of({{Act::Run, 0, 1, 0}, {Act::Run, 0, 1, 0}, {Act::Run, 2, 1, 0}, {Act::Segment, 1, 3, 11},
                           {Act::Segment, 0, 2, 12}, {Act::Cut, 1, 0, 22}, {Act::Refuse, 1, 3, 1},
                           {Act::Kill, 0, 0, 23}, {Act::Delete, 0, 2, 4}, {Act::Cut, 0, 3, 24}, {Act::Delete, 2, 3, 0},
                           {Act::Refuse, 0, 1, 2}, {Act::Notes, 0, 3, 0}}),
            "");
}

// Seed 8184: a device with no folder list in step yet joins the service's
// list, marks the merge and writes it, and a power cut comes before it
// records the list it pulled. Its next run merges a newer list (another
// device's rename) from the one the mark names, marks that merge in its
// place, and loses its write to another power cut: folders.json still holds
// the first merge. Replacing the mark left folders.json with no base, so the
// run after joined the lists again and sent the old title back over the
// rename.
TEST(SimulationTest, AFolderListMergedAgainBeforeTheLastMergeWasRecorded) {
  EXPECT_EQ(violations_of({{Act::Cut, 1, 3, 18}, {Act::StartWork, 0, 1, 0}, {Act::Run, 0, 0, 0}, {Act::Run, 2, 2, 0},
                           {Act::Assistant, 0, 3, 0}, {Act::Delete, 2, 0, 12}, {Act::Kill, 2, 3, 11},
                           {Act::Cut, 2, 1, 5}, {Act::Cut, 0, 3, 20}, {Act::FolderRename, 2, 0, 0},
                           {Act::Cut, 1, 0, 21}, {Act::Run, 2, 0, 0}, {Act::Cut, 1, 3, 19}}),
            "");
}

}  // namespace
}  // namespace orlavine::sync::testing

namespace orlavine::sync::testing {
namespace {

// Seed 11671, shrunk: a device's first exchange joins its list with the
// service's, marks the merge and writes it, and a power cut comes before it
// records the list it pulled; the user then renames a folder here. Once the
// rename is written, folders.json no longer holds the marked list, and
// nothing told whether that list had reached the file: the next pull joined
// the lists again with no base, and a meeting another device had moved
// meanwhile ended in both folders. A change through the folder store now
// settles the mark first, while the file still shows the merged list. As the
// writes of a run change in number, the place where the run ends between the
// write of the merged list and its record moves: the seed's script is played
// as found, and with a kill at each write of a stretch around that place.
TEST(SimulationTest, AFolderChangeAfterAMergedListWasWrittenButNotRecorded) {
  std::vector<Step> script = {{Act::Run, 0, 0, 0}, {Act::Kill, 2, 1, 30}, {Act::Rename, 2, 2, 7},
                              {Act::Rename, 2, 3, 0}, {Act::Rename, 2, 1, 9}, {Act::Move, 0, 1, 0},
                              {Act::Run, 2, 3, 0}, {Act::Cut, 1, 1, 22}, {Act::FolderRename, 1, 0, 0}};
  EXPECT_EQ(violations_of(script), "");
  script[7].act = Act::Kill;
  for (std::size_t at = 28; at <= 38; ++at) {
    script[7].at = at;
    SCOPED_TRACE(::testing::Message() << "killed at write " << at);
    EXPECT_EQ(violations_of(script), "");
  }
}

}  // namespace
}  // namespace orlavine::sync::testing

namespace orlavine::sync::testing {
namespace {

// Found by the bench over seeds 11501 to 12000 and shrunk (seeds 11895 and
// 11907), in the check rather than the program: the user edits a meeting
// during a run that writes it, after an earlier edit of the same file. The
// edit may take the time of the run's last write of the meeting only while
// no file of the meeting has a later time; the check looked at the files
// after the edit's own write, so the edit took a time older than the file it
// replaced, which a real clock cannot give, and the loss it reported was the
// check's. It now looks at the files before the edit. With that, a meeting
// in part that a run completes around such an edit goes out with the time
// of the run's later writes (see completed_around_changes), which the check
// now counts as a version the device made.
TEST(SimulationTest, AnEditDuringARunAfterAnEarlierEditOfTheSameFile) {
  const std::vector<std::vector<Step>> scripts = {
      // seed 11895
      {{Act::Kill, 0, 1, 8}, {Act::Kill, 2, 3, 14}, {Act::Assistant, 2, 3, 0}, {Act::Notes, 2, 3, 10}},
      // seed 11907
      {{Act::Run, 0, 0, 0}, {Act::Kill, 2, 1, 27}, {Act::Rename, 2, 2, 0}, {Act::Run, 2, 0, 0},
       {Act::Rename, 2, 2, 12}, {Act::Cut, 2, 1, 22}},
  };
  for (const auto& script : scripts) EXPECT_EQ(violations_of(script), "");
}

}  // namespace
}  // namespace orlavine::sync::testing

namespace orlavine::sync::testing {
namespace {
// Found by the bench with the user's edits landing right after the run's
// writes of the same meeting, before the run records it (Edits::
// AlsoAtTheirOwn), each shrunk:
// - Seed 153: a deletion during a device's first run. The run's record of
//   the version it had written took the deletion's tombstone away, so the
//   deletion never went out.
// - Seeds 4132 (private notes), 2042 (a rename) and 4361 (a segment): a save
//   of a file the pull had just written without flushing it, then a power
//   cut before the page's flush. The save flushed its file but not the
//   folder's entry, so the cut could leave the name on the pull's file, and
//   that file empty; the empty part then went out as the user's edit, or the
//   meeting dropped out of the list. A save now flushes the folder's entry.
// - Seed 464: a rename there, whose run's push did not go out; the run's
//   record took the rename's edit mark away, so a deletion from another
//   device, older than the rename, won over it at the next run.
TEST(SimulationTest, EditsRightAfterTheRunWroteTheSameMeeting) {
  const std::vector<std::pair<unsigned, std::vector<Step>>> cases = {
      {153, {{Act::Delete, 2, 2, 12}}},
      {464,
       {{Act::Clock, 1, 0, 28}, {Act::Cut, 0, 1, 7}, {Act::Run, 1, 3, 0}, {Act::Notes, 1, 3, 0}, {Act::Run, 1, 0, 0},
        {Act::Cut, 0, 2, 13}, {Act::Delete, 1, 2, 5}, {Act::Refuse, 1, 3, 2}, {Act::Rename, 0, 2, 6}}},
      {4132, {{Act::Run, 0, 2, 0}, {Act::Notes, 1, 3, 8}, {Act::Cut, 1, 3, 29}}},
      {2042, {{Act::Kill, 0, 3, 30}, {Act::Rename, 2, 3, 2}, {Act::Cut, 2, 3, 29}}},
      {4361, {{Act::Run, 0, 1, 0}, {Act::Cut, 2, 0, 20}, {Act::Segment, 2, 3, 6}, {Act::Cut, 2, 3, 22}}},
  };
  for (const auto& [seed, script] : cases) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    EXPECT_EQ(violations_of(script, 0, Edits::AlsoAtTheirOwn), "");
  }
}

// Found by the bench (seed 21977), in the check: device 2 re-transcribes a
// meeting and sends it, then signs in to another account, where a deletion
// of the meeting made there reaches it. The work no longer counted as a
// change anywhere, so the first account's service, which still holds the
// work's transcript and never saw the deletion, was held to an older version.
// The work now stops counting only on the service whose deletion its device
// took.
TEST(SimulationTest, AReTranscriptionDeletedOnAnotherAccountStillCountsOnItsOwn) {
  EXPECT_EQ(violations_of({{Act::Cut, 0, 3, 17}, {Act::Run, 2, 0, 0}, {Act::StartWork, 2, 1, 0}, {Act::EndWork, 2, 1, 0},
                           {Act::Run, 2, 2, 0}, {Act::Account, 2, 1, 0}, {Act::Account, 0, 3, 0}, {Act::Delete, 0, 1, 0}}),
            "");
}

// Found by the bench with the user's edits landing right after the run's
// writes (seed 10865), in the check: device 1's killed run leaves meeting 3 in
// part; the assistant appends to its private notes there, with a time older
// than the service's version, so the next (killed) run rightly writes the
// service's notes over it. Device 1 then renames the meeting and
// re-transcribes it, while device 0 changes its private notes. The run that
// completes the meeting keeps the rename and the work's transcript and
// takes device 0's notes from the service's copy. The check held the notes
// to the work's device because its user had once changed them since the
// mark; an edit that gave way to a newer version no longer keeps that part.
TEST(SimulationTest, AMeetingInPartWhoseNotesEditGaveWayIsCompletedWithTheServicesNotes) {
  EXPECT_EQ(violations_of({{Act::Run, 0, 2, 0}, {Act::Kill, 1, 2, 15}, {Act::Assistant, 1, 3, 0}, {Act::Notes, 0, 3, 12},
                           {Act::Kill, 1, 0, 14}, {Act::StartWork, 1, 3, 0}, {Act::Refuse, 0, 1, 1}, {Act::Rename, 1, 3, 5},
                           {Act::Run, 1, 0, 0}, {Act::Cut, 0, 0, 25}},
                          0, Edits::AlsoAtTheirOwn),
            "");
}

// Found by the bench (seed 27066), in the check: device 1's killed run leaves
// meeting 3 in part without its transcript; device 2 deletes it; device 1's
// user renames it, and the run that takes the deletion keeps the meeting and
// sends it without the transcript, which went with the deletion. Device 1
// then signs in to another account and brings the meeting there as it holds
// it. The check allowed the absent part only on the service that held the
// deletion; the version carries the part's absence to the other one too.
TEST(SimulationTest, AMeetingKeptOverADeletionWithoutAPartReachesAnotherAccountAsItIs) {
  EXPECT_EQ(violations_of({{Act::Kill, 0, 3, 18}, {Act::Delete, 2, 3, 3}, {Act::Kill, 1, 0, 14}, {Act::Rename, 1, 3, 11},
                           {Act::Run, 2, 1, 0}, {Act::Run, 1, 3, 0}, {Act::Account, 1, 1, 0}}),
            "");
}
}  // namespace
}  // namespace orlavine::sync::testing

namespace orlavine::sync::testing {
namespace {

// Found with the disk decided by the file calls made and the stops at any of
// them (Stops::AtCalls), each shrunk:
// - Seed 77, the program's: the user deletes a meeting, and a power cut
//   later brings back its record, note and private notes, whose removals
//   were never flushed; the user renames what came back, and it goes out
//   without its transcript. A deletion now flushes the folders it emptied.
// - Seeds 399 and 638, the program's: a killed run leaves a meeting in
//   part, its files written but not flushed; the user (399) or the assistant
//   (638) changes its private notes there, another device deletes it, and a
//   power cut empties or cuts the record the run wrote: the meeting, edit and
//   all, is gone, though the edit is newer than the deletion. A change of a
//   meeting in part now flushes the files the run left first.
// - Seed 20, the check's: a deletion the process died in, undone in part by
//   a power cut, reached the service; the check held it against a
//   re-transcription's end elsewhere, which does not count against a
//   deletion. A save the process died in is now weighed as made and as
//   never made.
// - Seed 1289, the check's: a meeting left in part without its transcript,
//   kept over another device's deletion by the user's edit, went out without
//   it (as the deletion took it); the device then signed in to another
//   account and brought it there as it holds it. The check let the absent
//   part through there only while the first service's mark of it stood, and
//   a later version there had brought the transcript back.
// - Seed 2000, the program's: a power cut empties the private notes a killed
//   run wrote of a meeting it left in part; the meeting is transcribed again
//   here and renamed during the work, and the service's version that waited
//   for the work wrote only the notes the run had not written: the empty
//   file counted as written, and the meeting went out with no notes over
//   the service's. A file of no bytes older than the user's edits since the
//   mark now counts as not written.
// - Seed 85, with the flush of the journal's folder taken out (it holds):
//   a device's first run makes the journal and marks the meetings it writes
//   in part there, and a power cut takes the journal's new name back with
//   the marks; the meetings, their transcripts cut short, no longer count
//   as in part, and are never completed.
TEST(SimulationTest, ScriptsFoundWithStopsAtAnyFileCallHold) {
  const std::vector<std::pair<unsigned, std::vector<Step>>> cases = {
      {77,
       {{Act::Kill, 0, 3, 13}, {Act::Kill, 0, 3, 6}, {Act::Rename, 0, 1, 12}, {Act::Delete, 0, 1, 0},
        {Act::Delete, 2, 2, 11}, {Act::Run, 2, 0, 0}, {Act::Cut, 0, 0, 5}}},
      {399,
       {{Act::Clock, 1, 0, 49}, {Act::StartWork, 0, 3, 0}, {Act::Kill, 0, 1, 23}, {Act::Kill, 1, 2, 13},
        {Act::Notes, 1, 1, 0}, {Act::Delete, 0, 1, 0}, {Act::Cut, 1, 1, 2}}},
      {638,
       {{Act::Cut, 0, 3, 24}, {Act::Kill, 1, 1, 23}, {Act::Run, 2, 1, 0}, {Act::Delete, 2, 0, 0},
        {Act::Assistant, 1, 0, 0}, {Act::Kill, 2, 0, 20}, {Act::Cut, 1, 0, 5}}},
      {20,
       {{Act::Cut, 0, 1, 25}, {Act::StartWork, 0, 3, 0}, {Act::Cut, 2, 1, 7}, {Act::Delete, 2, 3, 0},
        {Act::Cut, 2, 0, 5}, {Act::Cut, 2, 3, 25}}},
      {1289,
       {{Act::StartWork, 0, 3, 0}, {Act::Kill, 0, 0, 7}, {Act::Kill, 1, 1, 16}, {Act::Kill, 2, 3, 25},
        {Act::Delete, 2, 0, 4}, {Act::Cut, 2, 2, 2}, {Act::Rename, 0, 0, 0}, {Act::Notes, 1, 0, 0},
        {Act::Cut, 2, 1, 4}, {Act::Run, 1, 2, 0}, {Act::Account, 1, 0, 0}, {Act::Notes, 0, 0, 0}}},
      {2000, {{Act::Run, 0, 1, 0}, {Act::Cut, 1, 0, 22}, {Act::StartWork, 1, 2, 0}, {Act::Rename, 1, 2, 3}, {Act::Run, 1, 0, 0}}},
      {85, {{Act::Kill, 0, 2, 9}, {Act::Cut, 2, 0, 22}, {Act::Account, 2, 0, 0}}},
      // Seed 77 again, the power cut at the second call: with the files
      // removed through the folders held for the run, the calls the program
      // makes changed, and the first form no longer finds the deletion's
      // removals unflushed (it held with their flush taken out).
      {77,
       {{Act::Kill, 0, 3, 13}, {Act::Kill, 0, 3, 6}, {Act::Rename, 0, 1, 12}, {Act::Delete, 0, 1, 0},
        {Act::Delete, 2, 2, 11}, {Act::Run, 2, 0, 0}, {Act::Cut, 0, 0, 2}}},
  };
  for (const auto& [seed, script] : cases) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    EXPECT_EQ(violations_of(script, 0, Edits::AtOtherMeetings, Stops::AtCalls), "");
  }
}

}  // namespace
}  // namespace orlavine::sync::testing
