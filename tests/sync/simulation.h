// A deterministic simulation of synchronisation: three devices and strict fake
// services in one process, driven by a script of steps that a seed draws.
// Between any two steps a device's user or assistant edits a meeting's title,
// private notes or transcript, deletes a meeting or moves it between folders,
// a transcription starts or ends, the device changes account, the service
// fails its next request, or the device runs: whole, killed at any file call
// of its process (the user's saves included), or cut off from power there or
// after the run; what a power cut leaves is decided by the calls made, as a
// file system would (sim_disk.h): entries and bytes not flushed may be lost.
// Each device's clock runs ahead or behind by its own amount; file times are
// coarse, and an edit may share its time with the sync's write or read of
// the meeting just before it. Each of the two
// accounts has a service of its own, as for real: a device that signs in to
// the other account synchronises with that one's from then on, and brings
// it what it holds (or, for the scripts found that way, one service serves
// both accounts).
//
// After every run and at the end it checks what must always hold, for each
// account's service and the devices on that account at the end: every run
// ends; nothing reaches the service empty that was not empty; the service
// holds only versions someone made; and, once all devices are quiet, every
// device holds what the service holds, which is the newest change of each
// meeting by its time (a deletion included: a deleted meeting comes back only
// when edited after the deletion). The end of a re-transcription is such a
// change too, but not against a deletion, unless its version reached the
// service before the older deletion, which the service then refused, or came
// from a device that had not exchanged the meeting since it made it or since
// an account change (which ignores a deletion of such a meeting and sends
// it); once the
// working device took a deletion of the meeting, the work's result is gone
// and counts no more (a later edit elsewhere brings the meeting back as it
// is there). When it is the newest, the title and private notes may be those of another
// device's change that waited for the work (see newest_change_lost). The folder lists agree, and each item of
// them (a folder, its title, whether it holds a meeting) is as the latest
// changes of it set it: those that no device changed again over a list that
// reflected them (a deletion of the folder wins). Folders are renamed and
// deleted too. A change counts on an account's service when that service
// held it, or when a device on the account at the end made it there or held
// it when it signed in (a meeting goes out then with its files' time here);
// a device that signs back in to the account its sync.json follows, before
// any run on the other, never left it: what it changed meanwhile counts there;
// a meeting a run left in part is no such change (the new service's copy
// completes it), save what the user or local work changed on it since its
// mark. One a run against another account's service left in part, which
// this one never held, stays in part and is not compared.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/core.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "core/clock.h"
#include "core/json_read.h"
#include "session/deletion.h"
#include "session/folders.h"
#include "service/api_base.h"
#include "session/private_notes.h"
#include "session/store.h"
#include "sync/folder_merge.h"
#include "sync/protocol.h"
#include "sync/sim_disk.h"
#include "sync/sync_facts.h"
#include "sync/sync_run.h"
#include "sync/sync_state.h"
#include "support/unreachable_origin.h"
#include "sync/test_devices.h"
#include "sync/write_steps.h"

namespace orlavine::sync::testing {

namespace fs = std::filesystem;

enum class Act {
  Clock,      // sets the device's clock `at` - 30 seconds off (a script begins with one a device)
  Rename,     // the user renames the meeting
  Notes,      // the user rewrites its private notes
  Assistant,  // the assistant appends to its private notes
  Segment,    // the user corrects a transcript segment
  Delete,     // the user deletes the meeting
              // (these five with `at` > 0: during the device's next run, when
              // it writes another meeting's record at or after its write `at`)
  Move,       // the user moves it to the other folder
  StartWork,  // a re-transcription of it starts
  EndWork,    // that re-transcription ends with a new transcript
  Account,    // the device signs in to the other account (the state starts over)
  Refuse,     // the service fails the device's next request (`at`: 1 the pull, 2 the next)
  Run,        // the device synchronises to the end
  Kill,       // ... and is killed at write `at`
  Cut,        // ... and loses power at write `at`
  // Added after the scripts above were kept, so those keep their meaning:
  FolderRename,  // the user renames folder `meeting` % 2
  FolderDelete,  // the user deletes folder `meeting` % 2
};

struct Step {
  Act act;
  int device;
  int meeting;
  std::size_t at = 0;
  bool operator==(const Step&) const = default;
};

// Where the devices of each account synchronise: each account with its own
// service, as signing in with another e-mail is for real, or both accounts
// with one service (the model the earliest kept scripts were found with,
// kept for them: a change of account then starts the exchange over against
// the same history).
enum class Services { PerAccount, Shared };

// Where an edit made during a run lands: at the run's write of another
// meeting's record (the model the kept scripts were found with), or also
// right after the run's writes of the edited meeting itself end, when they
// let the meeting's lock go and before the run records that meeting (a save
// made meanwhile waits for that lock).
enum class Edits { AtOtherMeetings, AlsoAtTheirOwn };

// Where a kill or a power cut (`at` of Kill and Cut) lands: at the run's
// `at`-th step of its atomic writes (before a temporary file, before its
// rename) or journal appends, the model the kept scripts were found with;
// or at any file call of the device's process that changes the disk or asks
// it to flush (see sim_disk.h), the run's and the user's saves' alike,
// those of an edit made just before the stop included: a power cut that
// falls after the run's last call comes once it has ended.
enum class Stops { AtWrites, AtCalls };

struct SimOutcome {
  std::vector<std::string> violations;  // empty when every check held
  int kills = 0;
  int cuts = 0;
  int lost = 0;  // files the power cuts left empty, cut short, damaged or older
  int lost_renames = 0;  // renames the power cuts undid
  int lost_unlinks = 0;  // removals the power cuts undid
  int killed_saves = 0;  // the user's saves a kill or a power cut ended
  int at_folders = 0;  // kills and power cuts at a write of folders.json
  int edits_during_runs = 0;
  int edits_after_own_writes = 0;  // of those, right after the run wrote the edited meeting
  int tied_edits = 0;  // edits that took the time of the sync's write or read of the meeting just before
  int runs = 0;
};

inline constexpr int SIM_DEVICES = 3;
inline constexpr int SIM_MEETINGS = 4;
// A device's clock runs up to this far ahead or behind.
inline constexpr int SIM_SKEW_SECONDS = 30;

inline const char* act_name(Act act) {
  static constexpr const char* NAMES[] = {"Clock",   "Rename",    "Notes",   "Assistant", "Segment",
                                          "Delete",  "Move",      "StartWork", "EndWork", "Account",
                                          "Refuse",  "Run",       "Kill",    "Cut",     "FolderRename",
                                          "FolderDelete"};
  return NAMES[static_cast<int>(act)];
}

// The steps a seed draws: first each device's clock, then `steps` of the rest.
inline std::vector<Step> draw_script(unsigned seed, int steps) {
  std::mt19937 random(seed);
  const auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  std::vector<Step> script;
  for (int d = 0; d < SIM_DEVICES; ++d) script.push_back({Act::Clock, d, 0, pick(2 * SIM_SKEW_SECONDS + 1)});
  for (int i = 0; i < steps; ++i) {
    Step step{Act::Run, static_cast<int>(pick(SIM_DEVICES)), static_cast<int>(pick(SIM_MEETINGS)), 0};
    const unsigned roll = pick(100);
    // Runs most often, so that changes meet each other on the way.
    static constexpr std::pair<unsigned, Act> WEIGHTS[] = {
        {10, Act::Rename},    {16, Act::Notes},   {21, Act::Assistant}, {26, Act::Segment}, {32, Act::Delete},
        {37, Act::Move},      {42, Act::StartWork}, {49, Act::EndWork}, {52, Act::Account}, {56, Act::Refuse},
        {60, Act::FolderRename}, {61, Act::FolderDelete}, {74, Act::Run}, {88, Act::Kill}, {100, Act::Cut}};
    for (const auto& [below, act] : WEIGHTS) {
      if (roll < below) {
        step.act = act;
        break;
      }
    }
    const bool edit = step.act == Act::Rename || step.act == Act::Notes || step.act == Act::Assistant ||
                      step.act == Act::Segment || step.act == Act::Delete;
    if (edit && pick(3) == 0) step.at = 1 + pick(12);
    if (step.act == Act::Refuse) step.at = 1 + pick(2);
    if (step.act == Act::Kill || step.act == Act::Cut) step.at = 1 + pick(30);
    script.push_back(step);
  }
  return script;
}

inline std::string describe(const std::vector<Step>& script) {
  std::string out;
  for (const Step& step : script) {
    out += fmt::format("    {{Act::{}, {}, {}, {}}},\n", act_name(step.act), step.device, step.meeting, step.at);
  }
  return out;
}

namespace sim {

inline std::string meeting_id(int n) { return fmt::format("20240102-0930{:02}-123", n); }

// The play gives a file its time: no call of the program's.
inline void set_mtime_ms(const fs::path& path, std::int64_t ms) {
  const SimDisk::Own own;
  const timespec times[2] = {{0, UTIME_OMIT}, {ms / 1000, (ms % 1000) * 1'000'000}};
  (void)::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// What the synchronisation carries of a meeting, as far as the checks look.
struct Content {
  std::string title;
  std::string private_notes;
  std::vector<std::string> segments;
  bool operator==(const Content&) const = default;
};

inline constexpr const char* UNREADABLE = "<unreadable>";

inline std::optional<Content> content_here(const std::string& id) {
  auto record = session::load_session_record(id);
  if (!record) return std::nullopt;
  Content content;
  content.title = record->title;
  const fs::path notes = session::private_notes_path(id).value();
  if (auto text = read_text_file(notes)) {
    content.private_notes = *text;
  } else if (fs::exists(notes)) {
    content.private_notes = UNREADABLE;
  }
  const fs::path transcript = session::transcript_json_path(id).value();
  const auto segments = session::load_segments(id);
  for (const auto& segment : segments) content.segments.push_back(segment.text);
  // A segment file that reads as an empty list is an empty transcript.
  if (segments.empty() && fs::exists(transcript)) {
    const auto text = read_text_file(transcript);
    const auto value = text ? parse_json(*text) : Result<Json>(Err(std::string("unread")));
    if (!value || !value->is_array() || !value->empty()) content.segments = {UNREADABLE};
  }
  return content;
}

inline Content content_of(const Json& payload) {
  Content content;
  if (payload.contains("record") && payload["record"].contains("title")) {
    content.title = payload["record"]["title"].get<std::string>();
  }
  if (payload.contains("private_notes") && payload["private_notes"].is_string()) {
    content.private_notes = payload["private_notes"].get<std::string>();
  }
  if (payload.contains("segments") && payload["segments"].is_array()) {
    for (const auto& segment : payload["segments"]) {
      content.segments.push_back(segment.contains("text") ? segment["text"].get<std::string>() : "");
    }
  }
  return content;
}

inline std::string show(const std::optional<Content>& content) {
  if (!content) return "(none)";
  std::string segments;
  for (const auto& text : content->segments) segments += text + "|";
  return fmt::format("'{}' notes '{}' segments '{}'", content->title, content->private_notes, segments);
}

// One acknowledged change: the meeting as it stood on the device right
// after it, or none for a deletion.
enum class Part { Whole, Title, Notes, Segments };

struct Change {
  std::int64_t at = 0;
  std::optional<Content> content;
  int device = 0;
  // An edit of a meeting a killed run left in part holds only the part
  // edited: the run that completes the meeting takes the rest.
  Part only = Part::Whole;
  // The end of a re-transcription: its transcript, with the title and
  // private notes the device held then.
  bool work = false;
  // That work ended on a meeting left in part without its private notes:
  // the pulled side that waited for it fills them in.
  bool notes_absent = false;
  // That work ended on a meeting still marked in part: the run that
  // completes it takes the service's copy of the parts the user did not
  // change here since the mark.
  bool in_part = false;
  // The services whose deletion of the meeting that work's device took
  // afterwards (the work does not count against a deletion): the work's
  // result is gone there, and no longer a change that can win there. The
  // service of another account the device has left still holds it.
  std::set<int> deleted_after_on = {};
  // A save the device's process died in: the program never said it saved
  // it, so it may stand or not (see newest_change_lost).
  bool optional = false;
};

inline bool holds(const Change& change, const std::optional<Content>& content) {
  if (change.only == Part::Whole || !change.content || !content) return change.content == content;
  switch (change.only) {
    case Part::Title:
      return change.content->title == content->title;
    case Part::Notes:
      return change.content->private_notes == content->private_notes;
    default:
      return change.content->segments == content->segments;
  }
}

class World {
 public:
  // `times` picks another draw of the file times (see time_write) for the
  // same script.
  explicit World(const std::vector<Step>& script, Services services = Services::PerAccount, std::uint64_t times = 0,
                 Edits edits = Edits::AtOtherMeetings, Stops stops = Stops::AtWrites)
      : script_(script), shared_(services == Services::Shared), times_(times), edits_(edits), stops_(stops) {
    for (int s = 0; s < (shared_ ? 1 : 2); ++s) services_.push_back(std::make_unique<Service>());
    for (int d = 0; d < SIM_DEVICES; ++d) {
      devices_.push_back(std::make_unique<Device>(email_[0]));
      clocks_.push_back(nullptr);
      skew_ms_.push_back(d * 100 + 1);
      working_.emplace_back();
      account_.push_back(0);
    }
  }

  SimOutcome play() {
    base_ = now_ms() + 24LL * 3600 * 1000;
    base_ -= base_ % 2000;
    for (const Step& step : script_) {
      if (step.act == Act::Clock) {
        skew_ms_[step.device] =
            (static_cast<std::int64_t>(step.at) - SIM_SKEW_SECONDS) * 1000 + step.device * 100 + 1;
      }
    }
    WriteSteps writes([this](const fs::path& target, std::size_t n) { at_write(target, n); });
    writes_ = &writes;
    FileClock file_clock(this);
    LockReleases lock_releases;
    std::vector<fs::path> roots;
    for (const auto& device : devices_) roots.push_back(device->home.path());
    SimDisk disk(roots);
    disk_ = &disk;
    // A dead process sends nothing either.
    disk.on_death([unreachable = orlavine::testing::unreachable_origin()] {
      service::set_api_base_for_tests(unreachable);
    });
    set_up();
    disk.settle();
    if (!outcome_.violations.empty()) {
      disk_ = nullptr;
      return outcome_;
    }
    std::map<std::array<std::size_t, 4>, std::uint64_t> seen;
    for (std::size_t i = 0; i < script_.size(); ++i) {
      now_step_ = static_cast<std::int64_t>(i) + 1;
      const Step& step = script_[i];
      const std::array<std::size_t, 4> fields = {static_cast<std::size_t>(step.act), static_cast<std::size_t>(step.device),
                                                 static_cast<std::size_t>(step.meeting), step.at};
      begin_step(mix({fields[0], fields[1], fields[2], fields[3], seen[fields]++}));
      // A stop right after the user's save on the same device may fall in
      // that save.
      if (stops_ == Stops::AtCalls && i + 1 < script_.size() && is_save(step) && step.at == 0) {
        const Step& next = script_[i + 1];
        if ((next.act == Act::Kill || next.act == Act::Cut) && next.device == step.device) {
          disk.arm(static_cast<std::size_t>(step.device), stop_call(next));
        }
      }
      act(script_[i], i);
      trace_meeting(script_[i]);
      trace(fmt::format("step {} {} d{} m{} at{}", i, act_name(script_[i].act), script_[i].device, script_[i].meeting, script_[i].at));
      if (outcome_.violations.size() > 0) {
        writes_ = nullptr;
        disk_ = nullptr;
        return outcome_;
      }
    }
    // Quiet: the work ends, the service answers, every device runs.
    const std::int64_t end = now_step_ + 1;
    for (int d = 0; d < SIM_DEVICES; ++d) {
      for (int m = 0; m < SIM_MEETINGS; ++m) {
        now_step_ = end;
        begin_step(mix({QUIET, 0, static_cast<std::uint64_t>(d), static_cast<std::uint64_t>(m)}));
        act({Act::EndWork, d, m, 0}, script_.size());
      }
    }
    for (int round = 0; round < 4; ++round) {
      for (int d = 0; d < SIM_DEVICES; ++d) {
        now_step_ = end + 1 + round;
        begin_step(mix({QUIET, 1 + static_cast<std::uint64_t>(round), static_cast<std::uint64_t>(d)}));
        act({Act::Run, d, 0, 0}, script_.size());
        trace_meeting({Act::Run, d, 0, 0});
        trace(fmt::format("quiet run d{}", d));
      }
    }
    if (outcome_.violations.empty()) check_quiet();
    config::set_profile_dir_override(std::nullopt);
    writes_ = nullptr;
    disk_ = nullptr;
    return outcome_;
  }

 private:
  // The time on device `d`'s clock at this step: every step takes two
  // seconds, and each device's clock is off by its own amount (whole
  // seconds and a hundred milliseconds of its own, so no two devices ever
  // stamp alike).
  // An edit made during a run is stamped a second before the run's time,
  // and each a millisecond after the one before it in that run or after it.
  std::int64_t stamp(int d) const { return base_ + now_step_ * 2000 + skew_ms_[d] + shift_ms_; }

  // The times of the files the program writes. A write takes the time of the
  // machine's clock, and file times are coarse: whether a write shares its
  // tick with the one before it decides whether the sync sees a change (a
  // meeting rewritten, folders.json changed after the list was exchanged).
  // So the play chooses that, not the real clock: every write of a meeting's
  // files or of folders.json takes the time of that file's last write on the
  // device (the same tick) or a few milliseconds after it, as a draw from the
  // step and the write's place in it decides; each device's machine clock
  // starts a day and its own hours before its device clock, as far behind the
  // stamps the user's edits take as the real clock was (but for an edit
  // right after the sync's write or read of the meeting, which may share its
  // time: see edit_time). The choice is the
  // same at every play of the script, and stays with a step when others are
  // dropped around it.
  static std::uint64_t mix(std::initializer_list<std::uint64_t> values) {
    std::uint64_t h = 0x9e3779b97f4a7c15ULL;
    for (const std::uint64_t v : values) {
      h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
      h ^= h >> 30;
      h *= 0xbf58476d1ce4e5b9ULL;
      h ^= h >> 27;
      h *= 0x94d049bb133111ebULL;
      h ^= h >> 31;
    }
    return h;
  }
  static constexpr std::uint64_t QUIET = 1000;
  static constexpr std::uint64_t TIE = 2000;
  static constexpr std::uint64_t CUT = 3000;
  static constexpr std::uint64_t STOP = 4000;

  // The user's saves that a stop right after them may end.
  static bool is_save(const Step& step) {
    switch (step.act) {
      case Act::Rename:
      case Act::Notes:
      case Act::Assistant:
      case Act::Segment:
      case Act::Delete:
      case Act::Move:
      case Act::FolderRename:
      case Act::FolderDelete:
        return true;
      default:
        return false;
    }
  }

  // With Stops::AtCalls, the call a Kill or Cut stops the process at: `at`
  // spread over about as many calls as its writes make, as the step's own
  // draw chooses.
  static constexpr std::size_t CALLS_PER_WRITE = 6;
  std::size_t stop_call(const Step& step) const {
    const std::uint64_t draw = mix({STOP, static_cast<std::uint64_t>(step.act), static_cast<std::uint64_t>(step.device),
                                    static_cast<std::uint64_t>(step.meeting), step.at, times_});
    return (std::max<std::size_t>(step.at, 1) - 1) * CALLS_PER_WRITE + 1 + static_cast<std::size_t>(draw % CALLS_PER_WRITE);
  }

  // The sync's waits for the file clock come to the play.
  struct FileClock {
    explicit FileClock(World* world) {
      playing_ = world;
      set_file_clock_hook(&World::file_clock_passed);
    }
    ~FileClock() {
      set_file_clock_hook(nullptr);
      playing_ = nullptr;
    }
    FileClock(const FileClock&) = delete;
    FileClock& operator=(const FileClock&) = delete;
  };

  // The run's threads come to the play when they let a meeting's lock go.
  struct LockReleases {
    LockReleases() { session::set_record_lock_released_hook(&World::meeting_lock_released); }
    ~LockReleases() { session::set_record_lock_released_hook(nullptr); }
    LockReleases(const LockReleases&) = delete;
    LockReleases& operator=(const LockReleases&) = delete;
  };

  static void meeting_lock_released(std::string_view id) {
    World* world = playing_;
    if (world == nullptr || user_thread_ || !world->own_meeting_edit_) return;
    world->own_meeting_edit_(std::string(id));
  }

  // The sync waits for the file clock to pass a time, before it reads a
  // meeting to push: no edit after the read takes that time. (The sync's
  // own writes take a clock of their own, far behind the stamps, see
  // time_write: the wait says nothing of the times they took.)
  static void file_clock_passed(std::int64_t ms) {
    World& world = *playing_;
    std::lock_guard lock(world.times_mutex_);
    world.passed_[world.writing_device_].insert(ms);
  }

  // The meetings a run's pushes sent: each was read at the time it went out
  // with, which an edit after the read may share, unless the run waited for
  // the file clock to pass it.
  void note_pushed_reads(int d, std::size_t first_request, int s) {
    const auto requests = services_[s]->service.requests();
    std::lock_guard lock(times_mutex_);
    for (std::size_t i = first_request; i < requests.size(); ++i) {
      if (requests[i].method != "POST" || requests[i].path != "/v1/sync/push") continue;
      const auto body = parse_json(requests[i].body);
      if (!body || !body->is_object() || !body->contains("items")) continue;
      for (const Json& item : (*body)["items"]) {
        if (!item.is_object() || item.value("kind", "") != "meeting" || item.value("deleted", true)) continue;
        const std::int64_t at = item.value("updated_at", std::int64_t{0});
        if (!passed_[d].contains(at)) tie_[{d, item.value("id", "")}] = at;
      }
    }
  }

  void begin_step(std::uint64_t key) {
    std::lock_guard lock(times_mutex_);
    step_key_ = times_ == 0 ? key : mix({key, times_});
    writes_in_step_.clear();
    ties_in_step_ = 0;
  }

  // Which file clock a write takes: a meeting's files share one (they are
  // compared as one version), folders.json has its own; the rest the sync
  // never compares.
  static std::optional<std::string> timed_as(const fs::path& target) {
    const std::string name = target.filename().string();
    if (name == "folders.json") return name;
    const fs::path folder = target.parent_path();
    if (folder == config::notes_dir() || folder == config::transcripts_dir()) return name.substr(0, name.find('.'));
    return std::nullopt;
  }

  // Every write_atomic comes here twice: before it makes its temporary file
  // and before it renames it over the target. At the second the temporary
  // file holds its bytes, and takes the time chosen for it.
  void at_write(const fs::path& target, std::size_t n) {
    if (half_written_ != target) {
      half_written_ = target;
    } else {
      half_written_.clear();
      time_write(target);
    }
    if (!run_step_) return;
    try {
      run_step_(target, n - run_first_write_);
    } catch (...) {
      half_written_.clear();
      throw;
    }
  }

  void time_write(const fs::path& target) {
    const auto clock = timed_as(target);
    if (!clock) return;
    std::int64_t at = 0;
    {
      std::lock_guard lock(times_mutex_);
      const int d = writing_device_;
      const std::uint64_t draw = mix({step_key_, std::hash<std::string>{}(*clock), writes_in_step_[*clock]++});
      const auto last =
          file_clock_.try_emplace({d, *clock}, base_ - 24LL * 3600 * 1000 - (d + 1) * 3600LL * 1000).first;
      last->second += draw % 3 == 0 ? 0 : 1 + static_cast<std::int64_t>((draw / 3) % 3);
      at = last->second;
      if (in_run_ && !user_thread_ && *clock != "folders.json") tie_[{d, *clock}] = at;
    }
    fs::path written = target;
    written += ".tmp";
    set_mtime_ms(written, at);
  }

  Device& on(int d) {
    writing_device_ = d;
    Device& device = *devices_[d];
    device.use();
    service::set_api_base_for_tests(services_[service_of(d)]->service.origin());
    // Each device is a process of its own: the state in memory is its own.
    sync_state_forget();
    clocks_[d] = std::make_unique<ManualClock>(ManualClock::wall_time(std::chrono::milliseconds(stamp(d))));
    device.clock = clocks_[d].get();
    return device;
  }

  // ORLAVINE_SIM_TRACE_MEETING=m: after each step, what the service and
  // each device hold of meeting m, each device's marks of it, and each
  // change of it acknowledged.
  void trace_meeting(const Step& step) {
    const char* which = std::getenv("ORLAVINE_SIM_TRACE_MEETING");
    if (which == nullptr) return;
    const int m = std::atoi(which);
    const std::string id = meeting_id(m);
    std::string text = fmt::format("step {} {} d{} m{} at {}\n", now_step_, act_name(step.act), step.device,
                                   step.meeting, step.at);
    for (int s = 0; s < static_cast<int>(services_.size()); ++s) {
      const auto stored = store(s).get("meeting", id);
      if (!stored) continue;
      text += fmt::format("  service {} seq {} at {}{} {}\n", s, stored->seq, stored->updated_at - base_,
                          stored->deleted ? " DELETED" : "",
                          stored->deleted ? "" : show(content_of(stored->payload)));
    }
    for (int d = 0; d < SIM_DEVICES; ++d) {
      on(d);
      const auto mark = [&](const IdMap& map) {
        const auto it = map.find(id);
        if (it == map.end()) return std::string("-");
        // 0 is no time (a meeting counted as exchanged at no version of this device's).
        return fmt::format("{}", it->second == 0 ? 0 : it->second - base_);
      };
      std::string marks;
      sync_state_read([&](const SyncState& s) {
        marks = fmt::format("acct {} exch {} taken {} edited {} applying {} worked {} tomb {} held {}", s.account,
                            mark(s.meetings), mark(s.versions), mark(s.edited), mark(s.applying), mark(s.worked),
                            mark(s.tombstones), mark(s.held));
      });
      text += fmt::format("  d{}{} {} | {}\n", d, working_[d].contains(m) ? " (working)" : "",
                          show(content_here(id)), marks);
    }
    for (std::size_t i = traced_meeting_changes_; i < changes_[m].size(); ++i) {
      const Change& c = changes_[m][i];
      text += fmt::format("  change by d{} at {}{}{}{}: {}\n", c.device, c.at - base_, c.work ? " work" : "",
                          c.in_part ? " in_part" : "", c.notes_absent ? " notes_absent" : "", show(c.content));
    }
    traced_meeting_changes_ = changes_[m].size();
    std::fputs(text.c_str(), stderr);
    sync_state_forget();
  }

  // With ORLAVINE_SIM_TRACE set, each step's folder lists go to standard
  // error: the service's and, per device, folders.json and the folder marks
  // of its sync.json (times from the start of the script), and each write a
  // run makes; enough to follow a folder case by hand.
  static std::string list_text(const std::vector<session::Folder>& folders) {
    std::string out = "[";
    for (const auto& f : folders) {
      out += f.title + ":";
      for (const auto& id : f.session_ids) out += id.substr(14, 1);
      out += " ";
    }
    return out + "]";
  }
  void trace(const std::string& what) {
    if (std::getenv("ORLAVINE_SIM_TRACE") == nullptr) return;
    std::fprintf(stderr, "== %s\n", what.c_str());
    for (int s = 0; s < static_cast<int>(services_.size()); ++s) {
      std::fprintf(stderr, "   service %d %s\n", s, list_text(service_folders(s)).c_str());
    }
    for (int d = 0; d < SIM_DEVICES; ++d) {
      on(d);
      const SyncState st = sync_state_load();
      std::fprintf(stderr, "   d%d acct %s folders %s base %s pending %s merging %s version %lld remote_at %lld mtime %lld\n", d,
                   st.account.c_str(), list_text(session::folders_list()).c_str(),
                   st.folders_base ? list_text(*st.folders_base).c_str() : "none",
                   st.folders_pending ? list_text(st.folders_pending->folders).c_str() : "-",
                   st.folders_merging ? (list_text(st.folders_merging->remote) + "->" + list_text(st.folders_merging->merged)).c_str() : "-",
                   (long long)(st.folders_version ? st.folders_version - base_ : 0), (long long)(st.folders_remote_at ? st.folders_remote_at - base_ : 0),
                   (long long)(folders_mtime_ms() ? folders_mtime_ms() - base_ : 0));
    }
    sync_state_forget();
  }

  void set_up() {
    now_step_ = 0;
    // Each device's program has started once: its data folder is there, as
    // the start makes it, long on disk.
    for (int d = 0; d < SIM_DEVICES; ++d) {
      on(d);
      for (const fs::path& dir : {config::recordings_dir(), config::transcripts_dir(), config::notes_dir()}) {
        (void)create_private_dirs(dir);
      }
    }
    on(0);
    for (int m = 0; m < SIM_MEETINGS; ++m) {
      const std::string id = meeting_id(m);
      record_meeting(id, "Original");
      for (const fs::path& path : session::session_file_paths(id)) {
        if (fs::exists(path)) set_mtime_ms(path, stamp(0));
      }
      acknowledge(m, 0, stamp(0), content_here(id));
      // Made here: not exchanged until a run records it so (a run that is
      // stopped after the service took the meeting, before it recorded the
      // answer, leaves it so).
      unexchanged_[0].insert(m);
    }
    for (const char* title : {"A", "B"}) {
      auto made = session::folders_create(title, "");
      if (!made) {
        violation(0, fmt::format("folder {} not made: {}", title, made.error().full_text()));
        return;
      }
      folders_.push_back(made->folder.id);
    }
    for (int m = 0; m < SIM_MEETINGS; ++m) (void)session::folders_add_session(folders_[0], meeting_id(m));
    folders_changed(0, {});
  }

  void acknowledge(int m, int d, std::int64_t at, std::optional<Content> content, Part only = Part::Whole,
                   bool work = false, bool notes_absent = false, bool in_part = false, bool optional = false) {
    changes_[m].push_back({at, std::move(content), d, only, work, notes_absent, in_part, {}, optional});
    if (left_[d]) left_[d]->acknowledged.push_back({m, changes_[m].size() - 1});
    if (optional) {
      owed_[d].insert({m, changes_[m].size() - 1});
      return;
    }
    // What the device brought of the meeting when it signed in is no longer
    // what it holds: this change replaced it here, whatever the times say
    // (the version it brought may come from a clock ahead of this one's).
    std::erase_if(carried_[d], [&](const std::pair<int, std::size_t>& entry) {
      if (entry.first != m) return false;
      owed_[d].erase(entry);
      return true;
    });
    owed_[d].insert({m, changes_[m].size() - 1});
  }

  // The folder list as items: each folder's existence and title, and
  // whether it holds each meeting.
  std::map<std::string, std::string> folder_items(const std::vector<session::Folder>& folders) const {
    std::map<std::string, std::string> items;
    for (const auto& folder : folders) {
      const auto at = std::find(folders_.begin(), folders_.end(), folder.id);
      const std::string name = at == folders_.end() ? folder.id : std::string(1, static_cast<char>('A' + (at - folders_.begin())));
      items["folder " + name] = "there";
      items["title of " + name] = folder.title;
      for (int m = 0; m < SIM_MEETINGS; ++m) {
        const bool in = std::find(folder.session_ids.begin(), folder.session_ids.end(), meeting_id(m)) !=
                        folder.session_ids.end();
        items[fmt::format("{} holds {}", name, m)] = in ? "yes" : "no";
      }
    }
    return items;
  }

  // The user of device `d` changed its folder list from `before`: each item
  // that differs is an acknowledged change, made over the changes the
  // device's list reflects (one that may stand or not when the process died
  // in the save, see check_folders).
  void folders_changed(int d, const std::vector<session::Folder>& before, bool optional = false) {
    const auto was = folder_items(before);
    const auto now = folder_items(session::folders_list());
    std::set<std::string> keys;
    for (const auto& [key, value] : was) keys.insert(key);
    for (const auto& [key, value] : now) keys.insert(key);
    for (const std::string& key : keys) {
      const auto it = now.find(key);
      std::string value;
      if (it != now.end()) {
        value = it->second;
      } else if (key.starts_with("folder ")) {
        value = "deleted";
      } else {
        continue;  // a deleted folder's title and members
      }
      if (const auto old = was.find(key); old != was.end() && old->second == value) continue;
      folder_edits_.push_back({key, value, d, folder_seen_[d], service_of(d), optional});
      folder_seen_[d].insert(static_cast<int>(folder_edits_.size()) - 1);
    }
  }

  std::vector<session::Folder> service_folders(int s) const {
    const auto stored = store(s).get(std::string(KIND_FOLDERS), std::string(FOLDERS_ITEM_ID));
    if (!stored || stored->deleted) return {};
    return folders_from_value(stored->payload).value_or(std::vector<session::Folder>{});
  }

  void violation(std::size_t step, const std::string& what) {
    outcome_.violations.push_back(fmt::format("after step {}: {}", step, what));
  }

  // Whether the user of device `d` can edit meeting `m` now: a meeting a
  // killed run left in part is edited too.
  bool editable(int d, int m) {
    if (!in_run_) on(d);
    const SimDisk::Own looking;
    const std::string id = meeting_id(m);
    const auto content = content_here(id);
    content_before_edit_ = content;
    // The meeting's version before the edit writes: the time the edit may
    // take is weighed against it (see edit_time).
    version_before_edit_ = local_version(id);
    // What does not read is not edited either: the user sees no meeting to edit.
    return content && content->private_notes != UNREADABLE &&
           (content->segments.empty() || content->segments[0] != UNREADABLE);
  }

  void edited(int d, int m, const fs::path& path, Part part) {
    const std::string id = meeting_id(m);
    const std::int64_t at = edit_time(d, id);
    set_mtime_ms(path, at);
    bool in_part = false;
    {
      const SimDisk::Own looking;
      sync_state_read([&](const SyncState& state) { in_part = state.applying.contains(id); });
    }
    record_user_edit(id);
    if (disk_->dead()) {
      // Noted in part or not at all: the program did not say it saved it.
      ++outcome_.killed_saves;
      const SimDisk::Own looking;
      acknowledge(m, d, at, content_here(id), in_part ? part : Part::Whole, false, false, false, true);
      return;
    }
    acknowledge(m, d, at, content_here(id), in_part ? part : Part::Whole);
  }

  // The user's save of `part` of meeting `m` on device `d`, into `path`,
  // that makes the meeting `expected`: `save` writes it and says whether it
  // did. The process may die in it: the save then said nothing, and what it
  // wrote may stand or not (it takes the time the edit would have).
  template <typename Save>
  void user_save(int d, int m, const fs::path& path, Part part, const Content& expected, Save&& save) {
    if (disk_->dead()) return;  // a dead process saves nothing
    const bool saved = save();
    if (!disk_->dead()) {
      if (saved) edited(d, m, path, part);
      return;
    }
    ++outcome_.killed_saves;
    const std::string id = meeting_id(m);
    const std::int64_t at = edit_time(d, id);
    const SimDisk::Own looking;
    const auto here = content_here(id);
    if (here && holds(Change{at, expected, d, part}, here)) set_mtime_ms(path, at);
    bool in_part = false;
    sync_state_read([&](const SyncState& state) { in_part = state.applying.contains(id); });
    acknowledge(m, d, at, expected, in_part ? part : Part::Whole, false, false, false, true);
  }

  // The meeting as the edit of `part` to `value` would leave it.
  Content expected_after(Part part, const std::string& value) const {
    Content content = content_before_edit_.value_or(Content{});
    switch (part) {
      case Part::Title:
        content.title = value;
        break;
      case Part::Notes:
        content.private_notes = value;
        break;
      default:
        if (content.segments.empty()) content.segments.push_back(value);
        content.segments[0] = value;
        break;
    }
    return content;
  }

  // The time an edit of the meeting on device `d` takes: its stamp, or, in
  // half of the draws, the time of the sync's last write or read of the
  // meeting there (see tie_), when the file clock may still stand there: the
  // sync said nothing of waiting for it to pass, and none of the meeting's
  // files had a later time before the edit (the edit's own write took the
  // play's time, which says nothing of the clock).
  std::int64_t edit_time(int d, const std::string& id) {
    std::lock_guard lock(times_mutex_);
    const auto tie = tie_.find({d, id});
    if (tie == tie_.end()) return stamp(d);
    const std::int64_t at = tie->second;
    tie_.erase(tie);
    const bool drawn = mix({step_key_, std::hash<std::string>{}(id), TIE, ties_in_step_++}) % 2 == 0;
    if (!drawn || version_before_edit_ > at) return stamp(d);
    ++outcome_.tied_edits;
    return at;
  }

  void act(const Step& step, std::size_t index) {
    const int d = step.device;
    const int m = step.meeting;
    const std::string id = meeting_id(m);
    ++counter_;
    const bool edit = step.act == Act::Rename || step.act == Act::Notes || step.act == Act::Assistant ||
                      step.act == Act::Segment || step.act == Act::Delete;
    if (edit && step.at > 0 && !in_run_) {
      // Made while the device's next run writes.
      pending_[d].push_back(step);
      return;
    }
    switch (step.act) {
      case Act::Clock:
        break;
      case Act::Rename: {
        if (!editable(d, m)) break;
        const std::string title = fmt::format("T{}", counter_);
        user_save(d, m, session::record_path(id).value(), Part::Title, expected_after(Part::Title, title),
                  [&] { return session::set_session_title(id, title).ok(); });
        break;
      }
      // Each save takes the locks the window's and the assistant's take.
      case Act::Notes: {
        if (!editable(d, m)) break;
        const std::string notes = fmt::format("N{}", counter_);
        user_save(d, m, session::private_notes_path(id).value(), Part::Notes, expected_after(Part::Notes, notes), [&] {
          std::optional<std::string> stale;
          return session::write_private_notes_over(id, notes, std::nullopt, stale).ok();
        });
        break;
      }
      case Act::Assistant: {
        if (!editable(d, m)) break;
        const std::string added = fmt::format(" +A{}", counter_);
        const std::string notes = content_before_edit_ ? content_before_edit_->private_notes + added : added;
        user_save(d, m, session::private_notes_path(id).value(), Part::Notes, expected_after(Part::Notes, notes), [&] {
          bool saved = false;
          session::with_session_record_lock(id, [&] {
            auto guard = session::PRIVATE_NOTES_LOCK.lock_even_if_poisoned();
            auto read = read_text_file(session::private_notes_path(id).value());
            saved = read && write_atomic(session::private_notes_path(id).value(), *read + added).ok();
          });
          return saved;
        });
        break;
      }
      case Act::Segment: {
        if (working_[d].contains(m) || !editable(d, m)) break;
        auto segments = session::load_segments(id);
        if (segments.empty()) break;
        segments[0].text = fmt::format("S{}", counter_);
        user_save(d, m, session::transcript_json_path(id).value(), Part::Segments,
                  expected_after(Part::Segments, segments[0].text), [&] {
                    const auto saved =
                        session::write_if_session_exists(id, [&] { return session::write_transcript(id, segments); });
                    return saved && *saved;
                  });
        break;
      }
      case Act::Delete: {
        if (!editable(d, m)) break;
        const auto before = session::folders_list();
        record_deletion(id, stamp(d));
        session::delete_session_files(id);
        (void)session::folders_replace_session(id, std::nullopt);
        const bool died = disk_->dead();
        if (died) ++outcome_.killed_saves;
        acknowledge(m, d, stamp(d), std::nullopt, Part::Whole, false, false, false, died);
        const SimDisk::Own looking;
        folders_changed(d, before, died);
        break;
      }
      case Act::Move: {
        if (!editable(d, m)) break;
        const auto folders = session::folders_list();
        const auto in = [&](const std::string& folder) {
          for (const auto& f : folders) {
            if (f.id == folder) return std::find(f.session_ids.begin(), f.session_ids.end(), id) != f.session_ids.end();
          }
          return false;
        };
        const bool in_first = in(folders_[0]);
        (void)session::folders_remove_session(folders_[in_first ? 0 : 1], id);
        (void)session::folders_add_session(folders_[in_first ? 1 : 0], id);
        folder_saved(d, folders);
        break;
      }
      case Act::FolderRename: {
        on(d);
        const auto before = session::folders_list();
        (void)session::folders_update(folders_[m % 2], fmt::format("F{}", counter_), std::nullopt);
        folder_saved(d, before);
        break;
      }
      case Act::FolderDelete: {
        on(d);
        const auto before = session::folders_list();
        (void)session::folders_delete(folders_[m % 2]);
        folder_saved(d, before);
        break;
      }
      case Act::StartWork:
        if (working_[d].contains(m) || !editable(d, m)) break;
        working_[d].insert(m);
        loose_.insert(m);
        restart_with_work(d);
        (void)session::update_session_record(id, [](SessionRecord& r) {
          r.state = SessionState::Processing;
          return Ok();
        });
        break;
      case Act::EndWork: {
        if (!working_[d].contains(m)) break;
        on(d);
        working_[d].erase(m);
        restart_with_work(d);
        if (!session::load_session_record(id)) break;
        (void)session::write_transcript(id, {{0.0, 1.5, "Você", "voce", fmt::format("W{}", counter_)}});
        (void)session::update_session_record(id, [](SessionRecord& r) {
          r.state = SessionState::Done;
          return Ok();
        });
        set_mtime_ms(session::transcript_json_path(id).value(), stamp(d));
        set_mtime_ms(session::record_path(id).value(), stamp(d));
        bool in_part = false;
        sync_state_read([&](const SyncState& state) { in_part = state.applying.contains(id); });
        // As the re-transcription tells it: its files are those from here on.
        record_work_ended(id, stamp(d));
        // A private notes file of no bytes may be what a power cut left of a
        // run's write: the side that waited may fill it as an absent one.
        std::error_code ignored;
        const fs::path notes = session::private_notes_path(id).value();
        const bool notes_absent = !fs::exists(notes, ignored) || fs::file_size(notes, ignored) == 0;
        acknowledge(m, d, stamp(d), content_here(id), Part::Whole, true, notes_absent, in_part);
        break;
      }
      case Act::Account: {
        Device& device = on(d);
        std::string follows;
        sync_state_read([&](const SyncState& state) { follows = state.account; });
        const int left = service_of(d);
        account_[d] = 1 - account_[d];
        if (!follows.empty() && follows == email_[account_[d]] && left_[d]) {
          // Back to the account its sync.json follows, before any run on the
          // other: for its runs it never left.
          come_back(d, left);
        } else {
          left_[d].reset();
          if (!follows.empty() && follows == email_[1 - account_[d]]) {
            left_[d] = Left{owed_[d], carried_[d], unexchanged_[d], account_fresh_[d], {}, folder_edits_.size(), {}};
          }
          if (service_of(d) != left) carry(d, left);
          account_fresh_[d] = true;
          for (int other = 0; other < SIM_MEETINGS; ++other) unexchanged_[d].insert(other);
        }
        (void)save_overlay(device.config, Json{{"account", {{"email", email_[account_[d]]}}}});
        break;
      }
      case Act::Refuse:
        store(service_of(d)).fail_request(step.at, 500);
        break;
      case Act::Run:
      case Act::Kill:
      case Act::Cut:
        run(step, index);
        break;
    }
  }

  // A folder change the user saved on device `d` over `before`, or may have
  // when the process died in the save.
  void folder_saved(int d, const std::vector<session::Folder>& before) {
    const bool died = disk_->dead();
    if (died) ++outcome_.killed_saves;
    const SimDisk::Own looking;
    folders_changed(d, before, died);
  }

  // A meeting in part that the run completed around the changes made here
  // since its mark is a version of its own: the run wrote the other parts
  // after those changes, and the meeting goes out with the newest time of
  // its files. That is the change's time unless one of the run's writes is
  // newer (an edit that took the time of the run's write before it).
  void completed_around_changes(int d, const std::set<int>& in_part_before) {
    IdMap applying;
    sync_state_read([&](const SyncState& state) { applying = state.applying; });
    for (const int m : in_part_before) {
      const std::string id = meeting_id(m);
      const auto here = content_here(id);
      if (applying.contains(id) || !here) continue;
      const auto& changes = changes_[m];
      std::int64_t newest_kept = 0;
      for (std::size_t i = mark_from_[d][m]; i < changes.size(); ++i) {
        const Change& change = changes[i];
        if (change.device != d || !change.content) continue;
        if ((change.only != Part::Whole || (change.work && change.in_part)) && holds(change, here)) {
          newest_kept = std::max(newest_kept, change.at);
        }
      }
      const std::int64_t version = local_version(id);
      if (newest_kept == 0 || version <= newest_kept) continue;
      const bool known = std::any_of(changes.begin(), changes.end(), [&](const Change& change) {
        return change.at == version && change.content == here;
      });
      if (!known) acknowledge(m, d, version, here);
    }
  }

  bool is_record_of_another(const fs::path& target, int m) const {
    for (int other = 0; other < SIM_MEETINGS; ++other) {
      if (other != m && target == session::record_path(meeting_id(other)).value()) return true;
    }
    return false;
  }

  void restart_with_work(int d) {
    Device& device = *devices_[d];
    restart(device);
    auto manager = session::lock_session_manager(*device.sessions.manager);
    for (int m : working_[d]) manager->transcribing.insert(meeting_id(m));
  }

  void run(const Step& step, std::size_t index) {
    Device& device = on(step.device);
    const int s = service_of(step.device);
    const std::size_t requests = services_[s]->service.requests().size();
    // The meetings this device has not exchanged since it changed account,
    // and what the service holds of them before the run.
    std::map<int, std::int64_t> unexchanged;
    // The play's looks are no calls of the device's process.
    std::optional<SimDisk::Own> looking(std::in_place);
    for (int m : unexchanged_[step.device]) {
      const auto stored = store(s).get("meeting", meeting_id(m));
      unexchanged[m] = stored ? stored->seq : -1;
    }
    const auto folders_before = store(s).get(std::string(KIND_FOLDERS), std::string(FOLDERS_ITEM_ID));
    std::set<int> here_before;
    // Meetings whose deletion the device holds for work that has ended: the
    // run carries it out first, and may then take a newer version.
    std::map<int, std::optional<Content>> held_before;
    // Meetings in part before the run, and the changes of each made so far.
    std::set<int> in_part_before;
    std::map<int, std::size_t> changes_before;
    for (int m = 0; m < SIM_MEETINGS; ++m) {
      if (content_here(meeting_id(m))) here_before.insert(m);
      changes_before[m] = changes_[m].size();
      bool held = false;
      sync_state_read([&](const SyncState& state) {
        held = state.held.contains(meeting_id(m));
        if (state.applying.contains(meeting_id(m))) in_part_before.insert(m);
      });
      if (held && !working_[step.device].contains(m)) held_before[m] = content_here(meeting_id(m));
    }
    sync_state_forget();
    looking.reset();
    bool ended = false;
    {
      const std::size_t at = step.act == Act::Run ? 0 : step.at;
      std::atomic<bool> due = false;
      // Armed already when the stop may fall in the save just before.
      if (stops_ == Stops::AtWrites) {
        disk_->arm(static_cast<std::size_t>(step.device), 0);
      } else if (!disk_->armed()) {
        disk_->arm(static_cast<std::size_t>(step.device), step.act == Act::Run ? 0 : stop_call(step));
      }
      std::mutex pending_mutex;
      bool editing = false;
      run_first_write_ = writes_->count();
      // The user's edit is made on a thread of its own, as the window's
      // would be, while the writer that reached the place waits. One edit
      // at a time: a writer that meets a place while another's edit is
      // under way goes on.
      const auto edit_if = [&](std::size_t n, const std::function<bool(int)>& of_meeting, bool own) {
        std::optional<Step> edit;
        {
          std::lock_guard lock(pending_mutex);
          auto& pending = pending_[step.device];
          if (!editing && !pending.empty() && n >= pending.front().at && of_meeting(pending.front().meeting)) {
            edit = pending.front();
            pending.erase(pending.begin());
            editing = true;
          }
        }
        if (!edit) return;
        // A dead process's user saves nothing more.
        if (disk_->dead()) {
          std::lock_guard lock(pending_mutex);
          pending_[step.device].insert(pending_[step.device].begin(), *edit);
          editing = false;
          return;
        }
        ++shift_ms_;
        std::thread([&] {
          user_thread_ = true;
          act(*edit, index);
        }).join();
        ++outcome_.edits_during_runs;
        if (own) ++outcome_.edits_after_own_writes;
        std::lock_guard lock(pending_mutex);
        editing = false;
      };
      run_step_ = [&](const fs::path& target, std::size_t n) {
        // The user's own writes are no steps of the run.
        if (user_thread_) return;
        if (std::getenv("ORLAVINE_SIM_TRACE") != nullptr) std::fprintf(stderr, "     write %zu %s\n", n, target.filename().c_str());
        // At a meeting's record, under that meeting's lock alone, and only
        // of another meeting.
        edit_if(n, [&](int m) { return is_record_of_another(target, m); }, false);
        if (stops_ == Stops::AtWrites) {
          if (n == at) due = true;
          if (due) {
            if (target.filename() == "folders.json") ++outcome_.at_folders;
            disk_->kill();
            throw RunEnded{};
          }
        } else if (disk_->dead()) {
          // What is left of a dead process's run goes no further.
          throw RunEnded{};
        }
      };
      if (edits_ == Edits::AlsoAtTheirOwn) {
        // Right after the run's writes of the edited meeting let its lock go.
        own_meeting_edit_ = [&](const std::string& id) {
          edit_if(writes_->count() - run_first_write_, [&](int m) { return meeting_id(m) == id; }, true);
        };
      }
      in_run_ = true;
      shift_ms_ = -1000;
      {
        std::lock_guard lock(times_mutex_);
        passed_[step.device].clear();
      }
      try {
        // A process that died in the save just before runs nothing.
        if (!disk_->dead()) device.sync();
      } catch (const RunEnded&) {
        ended = true;
      }
      ended = ended || disk_->dead();
      in_run_ = false;
      if (stops_ == Stops::AtCalls && ended) {
        const std::string died_at = fs::path(disk_->death_path()).filename().string();
        if (died_at == "folders.json" || died_at == "folders.json.tmp") ++outcome_.at_folders;
      }
      note_pushed_reads(step.device, requests, s);
      run_step_ = nullptr;
      own_meeting_edit_ = nullptr;
      shift_ms_ = 0;
      // With the stop at any call, a power cut after the run's last call
      // comes once the run has ended.
      if (step.act == Act::Cut && (ended || stops_ == Stops::AtCalls)) {
        const DiskLoss loss = disk_->cut(static_cast<std::size_t>(step.device), mix({step_key_, CUT}));
        outcome_.lost += loss.files;
        outcome_.lost_renames += loss.renames;
        outcome_.lost_unlinks += loss.unlinks;
        ended = true;
      }
      disk_->revive();
    }
    // A meeting this run deleted as the service did, or whose held deletion
    // it carried out (a newer version may have come back after it): the end
    // of a transcription here before it lost to that deletion.
    for (int m = 0; m < SIM_MEETINGS; ++m) {
      const auto stored = store(s).get("meeting", meeting_id(m));
      const auto now = content_here(meeting_id(m));
      const bool deleted = here_before.contains(m) && !now && stored && stored->deleted;
      const auto held = held_before.find(m);
      if (!deleted && (held == held_before.end() || held->second == now)) continue;
      for (Change& change : changes_[m]) {
        if (change.work && change.device == step.device) change.deleted_after_on.insert(s);
      }
    }
    // What the device's folder list reflects now: the service's, once its
    // state on disk says it took it (or pushed over it); and the service's
    // list is the device's, once it took a push.
    sync_state_forget();
    std::int64_t folders_remote_at = 0;
    std::string follows;
    sync_state_read([&](const SyncState& state) {
      folders_remote_at = state.folders_remote_at;
      follows = state.account;
    });
    // A run that ended before it started sync.json over for the account the
    // device signed in to took nothing of this service's: the folder time
    // there is still the other account's, from the other service (with one
    // service for both it is of the same history, but the join is still to
    // come).
    const bool this_account = follows == email_[account_[step.device]];
    if (!this_account && !shared_) folders_remote_at = 0;
    if (folders_before && folders_remote_at >= folders_before->updated_at) {
      folder_seen_[step.device].insert(service_seen_[s].begin(), service_seen_[s].end());
    }
    // A service with no list yet takes the device's, the first it is sent.
    if ((folders_before && folders_remote_at >= folders_before->updated_at) || (!folders_before && folders_remote_at > 0)) {
      // The first exchange after an account change has no list shared with
      // the service to tell a change from the other side's: the lists join
      // (every member and folder of either stays, this one's titles win).
      // That join is the device's own change over both.
      if (account_fresh_[step.device] && this_account) {
        account_fresh_[step.device] = false;
        folders_changed(step.device, {});
      }
    }
    const auto folders_after = store(s).get(std::string(KIND_FOLDERS), std::string(FOLDERS_ITEM_ID));
    if (folders_after && (!folders_before || folders_after->seq != folders_before->seq)) {
      service_seen_[s] = folder_seen_[step.device];
    }
    // What the run ended before is made after it.
    auto left = std::move(pending_[step.device]);
    pending_[step.device].clear();
    shift_ms_ = 0;
    for (Step edit : left) {
      edit.at = 0;
      ++shift_ms_;
      act(edit, index);
    }
    shift_ms_ = 0;
    on(step.device);
    ++outcome_.runs;
    if (ended) ++(step.act == Act::Cut ? outcome_.cuts : outcome_.kills);
    sync_state_forget();
    restart_with_work(step.device);
    // Every run ends, and within a bound of requests.
    if (services_[s]->service.requests().size() - requests > 50) violation(index, "a run made more than 50 requests");
    // A version of such a meeting that this run pushed: the service's
    // deletion of it, if any, was none of this device's to take.
    for (const auto& [m, seq] : unexchanged) {
      const auto stored = store(s).get("meeting", meeting_id(m));
      if (stored && !stored->deleted && stored->seq != seq) pushed_unexchanged_[s][m].insert(stored->updated_at);
    }
    completed_around_changes(step.device, in_part_before);
    sync_state_read([&](const SyncState& state) {
      // A state that still follows the other account (the run ended before
      // it started the state over) holds that account's exchanges, none of
      // this one's.
      if (state.account == email_[account_[step.device]]) {
        std::erase_if(unexchanged_[step.device], [&](int m) { return state.meetings.contains(meeting_id(m)); });
      }
      // Where the changes made on each meeting since its mark as in part
      // begin: none are while it is whole; a mark this run set follows
      // every change made before the run (an edit during the run made
      // before the mark is acknowledged as one of the whole meeting).
      for (int m = 0; m < SIM_MEETINGS; ++m) {
        if (!state.applying.contains(meeting_id(m))) {
          mark_from_[step.device][m] = changes_[m].size();
        } else if (!in_part_before.contains(m)) {
          mark_from_[step.device][m] = changes_before[m];
        }
      }
    });
    check_service(index, s);
  }

  // What the service holds is always a version someone made, never empty,
  // except for a part no one holds any more: a deletion on the service takes
  // every part of the meeting with it, and a version made after it on a
  // device that held the meeting in part (a run had not written that part
  // yet, or a power cut emptied it) brings the meeting back as it is there;
  // later changes of it may keep the part so. The part the user edited is
  // checked as any change is.
  void check_service(std::size_t index, int s) {
    auto& gone = gone_of_[s];
    for (int m = 0; m < SIM_MEETINGS; ++m) {
      const auto stored = store(s).get("meeting", meeting_id(m));
      if (!stored) continue;
      service_had_[s][m].insert({stored->updated_at, stored->deleted});
      auto& held_then = service_held_[s][m][stored->updated_at];
      const std::optional<Content> held_content =
          stored->deleted ? std::nullopt : std::optional<Content>(content_of(stored->payload));
      if (std::find(held_then.begin(), held_then.end(), held_content) == held_then.end()) {
        held_then.push_back(held_content);
      }
      const std::optional<Content> content =
          stored->deleted ? std::nullopt : std::optional<Content>(content_of(stored->payload));
      if (!content) gone[m] = {Part::Title, Part::Notes, Part::Segments};
      for (const auto& [part, empty] : {std::pair{Part::Title, content && content->title.empty()},
                                        std::pair{Part::Notes, content && content->private_notes.empty()},
                                        std::pair{Part::Segments, content && content->segments.empty()}}) {
        if (!content) break;
        if (!empty) {
          gone[m].erase(part);
          continue;
        }
        // Made in part, or by a user who held it so.
        bool held_so = loose_.contains(m);
        for (const Change& change : changes_[m]) {
          held_so = held_so || (change.at == stored->updated_at && change.content &&
                                (change.only != Part::Whole ||
                                 holds(Change{change.at, change.content, change.device, part}, content)));
        }
        // Such a version brought to another account's service, by a device
        // that signed in there, carries the part's absence with it (also
        // once a later version elsewhere brought the part back there).
        for (int other = 0; other < static_cast<int>(services_.size()) && held_so && !gone[m].contains(part); ++other) {
          if (other != s && gone_of_[other][m].contains(part)) gone[m].insert(part);
        }
        if (held_so && empty_before_[m][part].contains(stored->updated_at)) gone[m].insert(part);
        if (!gone[m].contains(part) || !held_so) {
          violation(index, fmt::format("meeting {} reached the service empty: {}", m, show(content)));
        } else {
          empty_before_[m][part].insert(stored->updated_at);
        }
      }
      if (loose_.contains(m)) continue;
      bool made = false;
      for (const Change& change : changes_[m]) made = made || (change.at == stored->updated_at && holds(change, content));
      if (!made) {
        violation(index, fmt::format("the service holds a version of meeting {} nobody made: {} at {}", m,
                                     show(content), stored->updated_at - base_));
      }
    }
  }

  // Once all are quiet: every device holds what the service holds, and that
  // is the newest change of each meeting.
  void check_quiet() {
    for (int s = 0; s < static_cast<int>(services_.size()); ++s) {
      std::vector<int> on_it;
      for (int d = 0; d < SIM_DEVICES; ++d) {
        if (service_of(d) == s) on_it.push_back(d);
      }
      if (!on_it.empty()) check_quiet(s, on_it);
    }
  }

  // The devices `on_it`, the ones on service `s`, against it.
  void check_quiet(int s, const std::vector<int>& on_it) {
    const std::size_t index = script_.size();
    const std::string where = shared_ ? "" : fmt::format(" (account {})", s);
    // A meeting a run on another account's service left in part here, which
    // this one never held: it stays so until a run against a service that
    // has it completes it, and is never sent as it is.
    for (int d : on_it) {
      on(d);
      stuck_[d].clear();
      sync_state_read([&](const SyncState& state) {
        for (int m = 0; m < SIM_MEETINGS; ++m) {
          if (state.applying.contains(meeting_id(m)) && !service_had_[s].contains(m)) stuck_[d].insert(m);
        }
      });
    }
    std::vector<session::Folder> first_folders;
    for (int m = 0; m < SIM_MEETINGS; ++m) {
      const auto stored = store(s).get("meeting", meeting_id(m));
      const std::optional<Content> on_service =
          !stored || stored->deleted ? std::nullopt : std::optional<Content>(content_of(stored->payload));
      if (const std::string lost = newest_change_lost(m, on_service, s); !lost.empty()) {
        violation(index, fmt::format("meeting {}: the service{} holds {}, {}", m, where, show(on_service), lost));
      }
      for (int d : on_it) {
        if (stuck_[d].contains(m)) continue;
        on(d);
        const auto here = content_here(meeting_id(m));
        if (here != on_service) {
          violation(index, fmt::format("meeting {}: device {} holds {}, the service{} {}", m, d, show(here), where,
                                       show(on_service)));
        }
      }
    }
    for (int d : on_it) {
      on(d);
      auto folders = session::folders_list();
      for (auto& folder : folders) std::sort(folder.session_ids.begin(), folder.session_ids.end());
      if (d == on_it.front()) {
        first_folders = folders;
      } else if (!session::folders_equal(folders, first_folders)) {
        violation(index, fmt::format("device {}'s folders differ from device {}'s", d, on_it.front()));
      }
    }
    check_folders(index, s);
  }

  // Why what the service holds of meeting `m` at the end is not the newest
  // change, or nothing when it is. The newest user's change wins whole (a
  // deletion included); the end of a re-transcription counts as a change
  // against the users' edits but not against a deletion, save one the
  // service refused as older than the version it held, and only while its
  // result stands on its device (not deleted there since). When it is the
  // newest, the service holds its transcript, and the title and private
  // notes it ended with, or those of another device's change that waited
  // for it: one no older than the last change made on the working device.
  // A save the process died in may stand or not: the service may hold what
  // follows from it as made, or as never made.
  std::string newest_change_lost(int m, const std::optional<Content>& on_service, int s) const {
    std::string lost = newest_change_lost(m, on_service, s, false);
    if (!lost.empty() && newest_change_lost(m, on_service, s, true).empty()) lost.clear();
    return lost;
  }

  std::string newest_change_lost(int m, const std::optional<Content>& on_service, int s, bool with_optional) const {
    std::vector<Change> changes = changes_on(m, s);
    std::vector<Change> all = changes_.at(m);
    if (!with_optional) {
      std::erase_if(changes, [](const Change& change) { return change.optional; });
      std::erase_if(all, [](const Change& change) { return change.optional; });
    }
    const auto& held_here = service_had_[s];
    const auto& pushed_here = pushed_unexchanged_[s];
    const Change* newest = nullptr;
    const Change* work = nullptr;
    for (const Change& change : changes) {
      if (change.work && !change.deleted_after_on.contains(s) && (work == nullptr || change.at > work->at)) work = &change;
    }
    // A deletion the service never held, older than the end of a
    // transcription whose version it did hold: that version reached the
    // service first, the service refused the older deletion, and the device
    // that made it took the service's version, as any refused change is.
    const auto service_had = [&](std::int64_t at, bool deleted) {
      const auto had = held_here.find(m);
      return had != held_here.end() && had->second.contains({at, deleted});
    };
    // Nor one the service held when the transcription's version reached it
    // from a device that had not exchanged the meeting since it made it or
    // signed in to another account: a deletion of a meeting never exchanged
    // is ignored,
    // and the meeting is sent as any other.
    const auto pushed_unexchanged = [&](std::int64_t at) {
      const auto pushed = pushed_here.find(m);
      return pushed != pushed_here.end() && pushed->second.contains(at);
    };
    const auto refused = [&](const Change& change) {
      if (change.content || work == nullptr || !work->content || change.at >= work->at) return false;
      return (!service_had(change.at, true) && service_had(work->at, false)) || pushed_unexchanged(work->at);
    };
    for (const Change& change : changes) {
      if (change.work || refused(change)) continue;
      if (newest == nullptr || change.at > newest->at) newest = &change;
    }
    if (newest == nullptr && work == nullptr) return {};
    if (work == nullptr || !work->content || (newest != nullptr && (!newest->content || newest->at > work->at))) {
      if (newest == nullptr) return {};
      if (holds(*newest, on_service)) return {};
      return fmt::format("the newest change ({}) is {}", newest->at - base_, show(newest->content));
    }
    const auto expected = fmt::format("the end of the transcription ({}) made {}", work->at - base_, show(work->content));
    if (!on_service || on_service->segments != work->content->segments) return expected;
    std::int64_t last_here = 0;
    for (const Change& change : changes) {
      if (change.device == work->device && !change.work && change.at <= work->at) last_here = std::max(last_here, change.at);
    }
    const auto sides_of = [&](const Change& change) {
      if (!change.content) return false;
      const bool title = change.content->title == on_service->title;
      const bool notes = change.content->private_notes == on_service->private_notes;
      switch (change.only) {
        case Part::Title: return title;
        case Part::Notes: return notes;
        case Part::Segments: return false;
        default: return title && notes;
      }
    };
    if (sides_of(*work)) return {};
    for (const Change& change : changes) {
      if (change.device != work->device && change.at < work->at && change.at >= last_here && sides_of(change)) return {};
    }
    // A side pulled to complete a meeting in part, waiting for the work,
    // outlives a change of account: it may be a change of the other
    // account's, which this service never held, and its time on another
    // device's clock may come after the work's end.
    const auto on_this_service = [&](const Change& change) {
      return std::any_of(changes.begin(), changes.end(),
                         [&](const Change& c) { return c.at == change.at && c.device == change.device; });
    };
    for (const Change& change : all) {
      if (change.device != work->device && change.at >= last_here && !on_this_service(change) && sides_of(change)) {
        return {};
      }
    }
    // Still in part when the work ended: the title and private notes may
    // come from the service's copy that completes the meeting (another
    // device's change), where the user did not change them here since the
    // mark, or changed them before that copy's version (an edit older than
    // the service's version gives way to it).
    if (work->in_part) {
      std::map<Part, std::int64_t> users;
      for (const Change& change : changes) {
        if (change.device == work->device && !change.work && change.only != Part::Whole && change.at <= work->at) {
          const auto [user, first] = users.emplace(change.only, change.at);
          if (!first) user->second = std::max(user->second, change.at);
        }
      }
      const auto from_copy = [&](Part part) {
        const auto user = users.find(part);
        for (const Change& change : changes) {
          if (change.device == work->device || change.at >= work->at || !change.content) continue;
          if (user != users.end() && change.at <= user->second) continue;
          if (part == Part::Title ? change.content->title == on_service->title
                                  : change.content->private_notes == on_service->private_notes) {
            return true;
          }
        }
        return false;
      };
      const bool title = on_service->title == work->content->title || from_copy(Part::Title);
      const bool notes = on_service->private_notes == work->content->private_notes || from_copy(Part::Notes);
      if (title && notes) return {};
    }
    // Notes the meeting did not have here come from a side that waited, even
    // one older than the user's edits here, which keep the title. Such a side
    // outlives a change of account, so it may come from the other account's
    // service: every change of the meeting is looked at, not only this one's.
    if (work->notes_absent && on_service->title == work->content->title) {
      for (const Change& change : all) {
        if (change.device != work->device && change.at < work->at && change.content &&
            change.content->private_notes == on_service->private_notes) {
          return {};
        }
      }
    }
    return expected;
  }

  // At the end, each item of the folder list (a folder's existence, its
  // title, whether it holds a meeting) is as one of the latest changes of it
  // set it: one no device changed again over a list that reflected it.
  // A deletion of the folder wins over any change of it.
  void check_folders(std::size_t index, int s) {
    const auto items = folder_items(service_folders(s));
    std::map<std::string, std::vector<std::size_t>> by_item;
    for (std::size_t i = 0; i < folder_edits_.size(); ++i) {
      if (folder_edits_[i].service == s) by_item[folder_edits_[i].item].push_back(i);
    }
    for (const auto& entry : by_item) {
      const std::string& item = entry.first;
      const std::vector<std::size_t>& edits = entry.second;
      const auto found = items.find(item);
      std::string value = found == items.end() ? "" : found->second;
      if (item.starts_with("folder ")) {
        if (value.empty()) value = "deleted";
      } else if (value.empty()) {
        continue;  // the folder is gone
      }
      // A meeting deleted anywhere leaves its folders on each device that
      // takes the deletion: that is no change of the user's to check.
      if (const auto held = item.find(" holds "); held != std::string::npos) {
        const int m = std::stoi(item.substr(held + 7));
        const auto listed = changes_.find(m);
        if (listed != changes_.end() &&
            std::any_of(listed->second.begin(), listed->second.end(), [](const Change& c) { return !c.content; })) {
          continue;
        }
      }
      // The latest changes, with the saves a process died in as made and as
      // never made (they may stand or not).
      const auto latest_of = [&](bool with_optional) {
        std::set<std::string> latest;
        for (std::size_t i : edits) {
          if (!with_optional && folder_edits_[i].optional) continue;
          bool replaced = false;
          for (std::size_t j : edits) {
            if (!with_optional && folder_edits_[j].optional) continue;
            replaced = replaced || (j != i && folder_edits_[j].saw.contains(static_cast<int>(i)));
          }
          if (!replaced) latest.insert(folder_edits_[i].value);
        }
        if (latest.contains("deleted")) latest = {"deleted"};
        return latest;
      };
      std::set<std::string> latest = latest_of(true);
      if (!latest.contains(value)) {
        const auto without = latest_of(false);
        latest.insert(without.begin(), without.end());
      }
      if (!latest.contains(value)) {
        std::string wanted;
        for (const auto& v : latest) wanted += " '" + v + "'";
        violation(index, fmt::format("{}: the service's folders say '{}', the latest changes{}", item, value, wanted));
      }
    }
  }

  struct Service {
    FakeService service;
    FakeSync store{service};
  };
  int service_of(int d) const { return shared_ ? 0 : account_[d]; }
  FakeSync& store(int s) { return services_[s]->store; }
  const FakeSync& store(int s) const { return services_[s]->store; }

  // The changes of meeting `m` that count on service `s`: those it held at
  // some time, and those a device on it now made or brought there since it
  // signed in to its account, which its runs owe the service.
  std::vector<Change> changes_on(int m, int s) const {
    std::vector<Change> out;
    const auto listed = changes_.find(m);
    if (listed == changes_.end()) return out;
    // Held as it was made: a version made of a side that waited for work
    // and the work's transcript goes out with the side's time, which the
    // change it came from has too (on another account's service, say).
    const auto held = service_held_[s].find(m);
    const auto held_as_made = [&](const Change& change) {
      if (held == service_held_[s].end()) return false;
      const auto at = held->second.find(change.at);
      if (at == held->second.end()) return false;
      return std::any_of(at->second.begin(), at->second.end(),
                         [&](const std::optional<Content>& c) { return holds(change, c); });
    };
    for (std::size_t i = 0; i < listed->second.size(); ++i) {
      const Change& change = listed->second[i];
      bool counts = held_as_made(change);
      for (int d = 0; d < SIM_DEVICES && !counts; ++d) {
        counts = service_of(d) == s && owed_[d].contains({m, i}) && !stuck_[d].contains(m);
      }
      if (counts) out.push_back(change);
    }
    return out;
  }

  // Device `d` signed in to another account, leaving service `left`: what it
  // made there and that service never held is no longer owed to it, and so
  // is each folder change of its that the service's list never reflected;
  // what it holds now (each meeting as it is here, each deletion made here
  // that no service took) it owes the new one.
  void carry(int d, int left) {
    for (auto& edit : folder_edits_) {
      if (edit.device == d && edit.service == left &&
          !service_seen_[left].contains(static_cast<int>(&edit - folder_edits_.data()))) {
        edit.service = -1;
        if (left_[d]) left_[d]->unsent.push_back(static_cast<std::size_t>(&edit - folder_edits_.data()));
      }
    }
    owed_[d].clear();
    carried_[d].clear();
    IdMap tombstones;
    IdMap applying;
    sync_state_read([&](const SyncState& state) {
      tombstones = state.tombstones;
      applying = state.applying;
    });
    for (int m = 0; m < SIM_MEETINGS; ++m) {
      const auto here = content_here(meeting_id(m));
      auto& changes = changes_[m];
      std::optional<std::size_t> held;
      if (here && applying.contains(meeting_id(m))) {
        // Left in part: it is not sent as it is, but completed from the new
        // service's copy, when that has one (otherwise it stays in part, see
        // check_quiet), which gives every part the user or local work did
        // not change here since the mark. What it brings is those changes,
        // each kept over an older copy. Neither the files the run wrote
        // (with the machine's own time) nor a change made here before the
        // mark are any: the run was replacing them with the version it
        // pulled (a version of the other account, which this one never
        // gets).
        for (std::size_t i = mark_from_[d][m]; i < changes.size(); ++i) {
          const Change& change = changes[i];
          if (change.device != d || !change.content) continue;
          if (change.only != Part::Whole || (change.work && change.in_part)) {
            owed_[d].insert({m, i});
            carried_[d].insert({m, i});
          }
        }
        continue;
      }
      if (here) {
        // It goes out with the time of its files here, and that is the
        // change the new service weighs: for a meeting it took from a
        // service, when it wrote it (the same meeting, made anew).
        const std::int64_t version = local_version(meeting_id(m));
        for (std::size_t i = 0; i < changes.size(); ++i) {
          if (changes[i].at == version && changes[i].content == here) held = i;
        }
        if (!held) {
          changes.push_back({version, here, d});
          held = changes.size() - 1;
        }
      } else {
        for (std::size_t i = 0; i < changes.size(); ++i) {
          const Change& change = changes[i];
          if (!change.content && change.device == d && tombstones.contains(meeting_id(m)) &&
              tombstones.at(meeting_id(m)) == change.at) {
            held = i;
          }
        }
      }
      if (held) {
        owed_[d].insert({m, *held});
        carried_[d].insert({m, *held});
      }
    }
  }

  // Device `d` signed back in to the account its sync.json follows, from
  // service `left`, with no run there since it signed out: what it owed its
  // service then it owes it still, with every change it made since, folder
  // changes too; nothing of it was the other account's.
  void come_back(int d, int left) {
    Left was = std::move(*left_[d]);
    left_[d].reset();
    owed_[d] = std::move(was.owed);
    carried_[d] = std::move(was.carried);
    for (const auto& acknowledged : was.acknowledged) {
      const int m = acknowledged.first;
      std::erase_if(carried_[d], [&](const std::pair<int, std::size_t>& entry) {
        if (entry.first != m) return false;
        owed_[d].erase(entry);
        return true;
      });
      owed_[d].insert(acknowledged);
    }
    unexchanged_[d] = std::move(was.unexchanged);
    account_fresh_[d] = was.fresh;
    for (std::size_t i : was.unsent) folder_edits_[i].service = service_of(d);
    for (std::size_t i = was.folder_edits; i < folder_edits_.size(); ++i) {
      if (folder_edits_[i].device == d && folder_edits_[i].service == left) folder_edits_[i].service = service_of(d);
    }
  }

  const std::vector<Step>& script_;
  const bool shared_;
  const std::uint64_t times_;
  const Edits edits_;
  const Stops stops_;
  // Set while a run plays with Edits::AlsoAtTheirOwn.
  std::function<void(const std::string&)> own_meeting_edit_;
  // What a device owed the service of the account its sync.json follows
  // when it signed in to the other, and what it did since, until it runs.
  struct Left {
    std::set<std::pair<int, std::size_t>> owed;
    std::set<std::pair<int, std::size_t>> carried;
    std::set<int> unexchanged;
    bool fresh = false;
    std::vector<std::pair<int, std::size_t>> acknowledged;  // changes made since
    std::size_t folder_edits = 0;                           // the folder changes made before
    std::vector<std::size_t> unsent;                        // those of its the signing out left unsent
  };
  std::vector<std::optional<Left>> left_ = std::vector<std::optional<Left>>(SIM_DEVICES);
  std::vector<std::unique_ptr<Service>> services_;
  std::vector<std::set<std::pair<int, std::size_t>>> owed_ = std::vector<std::set<std::pair<int, std::size_t>>>(SIM_DEVICES);
  std::vector<std::set<std::pair<int, std::size_t>>> carried_ = std::vector<std::set<std::pair<int, std::size_t>>>(SIM_DEVICES);
  std::vector<std::set<int>> stuck_ = std::vector<std::set<int>>(SIM_DEVICES);
  // Per device and meeting, the first of the meeting's changes made since
  // its mark as in part there (every change, until the device's first run).
  std::vector<std::map<int, std::size_t>> mark_from_ = std::vector<std::map<int, std::size_t>>(SIM_DEVICES);
  std::vector<std::unique_ptr<Device>> devices_;
  std::vector<std::unique_ptr<ManualClock>> clocks_;
  std::vector<std::int64_t> skew_ms_;
  std::vector<std::set<int>> working_;
  std::vector<std::vector<Step>> pending_ = std::vector<std::vector<Step>>(SIM_DEVICES);
  std::atomic<bool> in_run_ = false;
  static inline thread_local bool user_thread_ = false;
  std::atomic<std::int64_t> shift_ms_ = 0;
  std::vector<int> account_;
  std::vector<bool> account_fresh_ = std::vector<bool>(SIM_DEVICES, false);
  const std::string email_[2] = {"a@x", "b@x"};
  std::vector<std::string> folders_;
  std::map<int, std::vector<Change>> changes_;
  // Parts of each meeting gone with a deletion the service held, until a
  // version that has them.
  std::map<int, std::set<Part>> gone_of_[2];
  // The versions of each meeting that reached a service without a part the
  // check let go so.
  std::map<int, std::map<Part, std::set<std::int64_t>>> empty_before_;
  std::set<int> loose_;
  // Each version of each meeting the service held after a run: its time,
  // and whether it was a deletion.
  std::map<int, std::set<std::pair<std::int64_t, bool>>> service_had_[2];
  // And what each of those versions held (none for a deletion).
  std::map<int, std::map<std::int64_t, std::vector<std::optional<Content>>>> service_held_[2];
  // Meetings each device has not exchanged since it made them or changed
  // account, and the versions of each meeting a device pushed while it had
  // not.
  std::vector<std::set<int>> unexchanged_ = std::vector<std::set<int>>(SIM_DEVICES);
  std::map<int, std::set<std::int64_t>> pushed_unexchanged_[2];
  // Each acknowledged change of an item of the folder list, with the changes
  // the list it was made over reflected; what each device's list and the
  // service's reflect.
  struct FolderEdit {
    std::string item;
    std::string value;
    int device = 0;
    std::set<int> saw;
    int service = 0;  // the service it counts on; -1 when it never reached one
    bool optional = false;  // saved by a process that died in the save
  };
  std::vector<FolderEdit> folder_edits_;
  std::vector<std::set<int>> folder_seen_ = std::vector<std::set<int>>(SIM_DEVICES);
  std::set<int> service_seen_[2];
  std::int64_t base_ = 0;
  // The file times (see time_write).
  WriteSteps* writes_ = nullptr;
  std::function<void(const fs::path&, std::size_t)> run_step_;  // the hook of the run under way
  std::size_t run_first_write_ = 0;
  std::mutex times_mutex_;
  std::uint64_t step_key_ = 0;
  std::map<std::string, std::uint64_t> writes_in_step_;
  std::map<std::pair<int, std::string>, std::int64_t> file_clock_;
  // Per device and meeting, the time of the sync's last write of the
  // meeting's files there, or of its last read of them for a push; an edit
  // right after it may share the time (see edit_time).
  std::map<std::pair<int, std::string>, std::int64_t> tie_;
  // Set by editable(), read by edit_time() and expected_after(): one edit at a time.
  std::int64_t version_before_edit_ = 0;
  std::optional<Content> content_before_edit_;
  std::uint64_t ties_in_step_ = 0;
  // Per device, the times the run under way waited for the file clock to pass.
  std::vector<std::set<std::int64_t>> passed_ = std::vector<std::set<std::int64_t>>(SIM_DEVICES);
  static inline World* playing_ = nullptr;
  std::atomic<int> writing_device_ = 0;
  SimDisk* disk_ = nullptr;
  static inline thread_local fs::path half_written_;
  std::int64_t now_step_ = 0;
  int counter_ = 0;
  std::size_t traced_meeting_changes_ = 0;
  SimOutcome outcome_;
};

}  // namespace sim

inline SimOutcome play(const std::vector<Step>& script, Services services = Services::PerAccount,
                       std::uint64_t times = 0, Edits edits = Edits::AtOtherMeetings, Stops stops = Stops::AtWrites) {
  return sim::World(script, services, times, edits, stops).play();
}

// Drops steps, halves first and then one at a time, while the script still
// fails: the shortest failing script found.
inline std::vector<Step> shrink(std::vector<Step> script, Services services = Services::PerAccount,
                                Edits edits = Edits::AtOtherMeetings, Stops stops = Stops::AtWrites) {
  for (std::size_t chunk = script.size() / 2; chunk >= 1; chunk /= 2) {
    for (std::size_t from = 0; from + chunk <= script.size();) {
      std::vector<Step> shorter = script;
      shorter.erase(shorter.begin() + static_cast<std::ptrdiff_t>(from),
                    shorter.begin() + static_cast<std::ptrdiff_t>(from + chunk));
      if (!play(shorter, services, 0, edits, stops).violations.empty()) {
        script = std::move(shorter);
      } else {
        from += chunk;
      }
    }
  }
  return script;
}

// Seeds `first` to `first + count - 1`, `steps` steps each: the totals, and
// each failing seed's script and outcome handed to `failed`.
inline SimOutcome play_seeds(unsigned first, unsigned count, int steps,
                             const std::function<void(unsigned, const std::vector<Step>&, const SimOutcome&)>& failed,
                             Edits edits = Edits::AtOtherMeetings, Stops stops = Stops::AtCalls) {
  SimOutcome total;
  for (unsigned seed = first; seed < first + count; ++seed) {
    const auto script = draw_script(seed, steps);
    const SimOutcome outcome = play(script, Services::PerAccount, 0, edits, stops);
    total.kills += outcome.kills;
    total.cuts += outcome.cuts;
    total.lost += outcome.lost;
    total.lost_renames += outcome.lost_renames;
    total.lost_unlinks += outcome.lost_unlinks;
    total.killed_saves += outcome.killed_saves;
    total.at_folders += outcome.at_folders;
    total.runs += outcome.runs;
    total.edits_during_runs += outcome.edits_during_runs;
    total.edits_after_own_writes += outcome.edits_after_own_writes;
    total.tied_edits += outcome.tied_edits;
    if (outcome.violations.empty()) continue;
    total.violations.push_back(fmt::format("seed {}", seed));
    failed(seed, script, outcome);
  }
  return total;
}

}  // namespace orlavine::sync::testing
