#include "session/library_index.h"

#include <gtest/gtest.h>

#include <fmt/core.h>
#include <fmt/ranges.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/paths.h"
#include "core/content_hash.h"
#include "core/dir_watch.h"
#include "core/file_cache.h"
#include "session/file_caches.h"
#include "session/files.h"
#include "session/participants.h"
#include "session/private_notes.h"
#include "session/store.h"
#include "session/transcript.h"
#include "support/file_size_limit.h"
#include "support/other_user.h"
#include "support/temp_home.h"

namespace orlavine::session {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path index_path() { return config::data_dir() / LIBRARY_INDEX_NAME; }

// A start of the program as the library sees it: nothing kept, the index taken
// again by the next call.
void restart() { set_file_caches_settle(0s); }

// Each file in the index's folder, by name, with its bytes.
std::map<std::string, std::string> index_files() {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(index_path(), ec)) {
    out.emplace(entry.path().filename().string(), orlavine::testing::read_file(entry.path()));
  }
  return out;
}

// A piece's bytes with its last line made anew for them: a piece that reads
// whole, whatever its entries say. The count of entries is the one the piece
// named, or `entries`.
std::string sealed(std::string_view bytes, std::optional<std::size_t> entries = std::nullopt) {
  const std::size_t end = bytes.rfind("end ");
  const std::string_view body = bytes.substr(0, end);
  std::size_t count = 0;
  const std::string_view line = bytes.substr(end + 4);
  std::from_chars(line.data(), line.data() + line.size(), count);
  return fmt::format("{}end {} {}\n", body, entries.value_or(count), content_hash(body).hex());
}

// The names a piece holds entries of.
std::set<std::string> names_in(const LibraryIndex& piece) {
  std::set<std::string> out;
  for (const auto& file : piece.records) out.insert(file.name);
  for (const auto& file : piece.rosters) out.insert(file.name);
  for (const auto& file : piece.speakers) out.insert(file.name);
  for (const auto& file : piece.notes) out.insert(file.name);
  return out;
}

// The files of `from` copied to `to` as `cp -a` copies them: new files (new
// inodes and change times) with the bytes, modes and modification times of
// the old.
void copy_keeping_times(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    const fs::path target = to / entry.path().filename();
    struct stat st {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    if (S_ISDIR(st.st_mode)) {
      copy_keeping_times(entry.path(), target);
    } else {
      orlavine::testing::write_file(target, orlavine::testing::read_file(entry.path()));
    }
    ::chmod(target.c_str(), st.st_mode & 07777);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
}

// Writes `bytes` over the file at `path` in place (the same inode), and puts
// its modification time back as it was.
void rewrite_keeping_time(const fs::path& path, std::string_view bytes) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  orlavine::testing::write_file(path, bytes);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Every file counts as settled, so what is read is kept and goes into the
// index; both ways of learning of changes (the kernel's reports, and a look
// at every file where there are none).
class LibraryIndexTest : public orlavine::testing::TempHomeTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    DirWatch::set_disabled_for_tests(!GetParam());
    restart();
  }
  void TearDown() override {
    set_file_caches_settle(FILE_CACHE_SETTLE);
    set_library_piece_bytes(0);
    DirWatch::set_disabled_for_tests(false);
  }

  // What is written here need not outlive a power cut: nothing waits for the disk.
  DeferredFlush unflushed_;

  void add_meeting(int n, bool notes) {
    SessionRecord record;
    record.id = fmt::format("20250101-1000{:02}-000", n);
    record.title = fmt::format("Reunião {}", n);
    record.summary = fmt::format("Resumo {}:\nnúmeros 12:3", n);
    record.duration_seconds = 3600.25 + n;
    ASSERT_TRUE(save_session_record(record).ok());
    // Names that look like the index's own framing.
    ASSERT_TRUE(write_participants(record.id, {{fmt::format("3:Ana {}", n), "", "Zé\nda Silva"}, {}}).ok());
    ASSERT_TRUE(write_transcript(record.id, {{0, 1, "Você", "voce", "oi"},
                                             {1, 2, fmt::format("Bia {}", n % 3), "outros", "olá"}})
                    .ok());
    if (notes) orlavine::testing::write_file(*private_notes_path(record.id), fmt::format("nota {}\n", n));
    ids_.push_back(record.id);
  }

  // All a walk of the listings and searches takes from the library, and how
  // many files it read for it.
  struct Walk {
    std::vector<std::string> seen;
    std::size_t reads = 0;
  };
  Walk walk() {
    const std::size_t before = library_file_reads();
    Walk out;
    std::vector<std::string_view> ids;
    const auto records = library_records();
    for (const auto& record : records) {
      out.seen.push_back(session_record_to_json(*record));
      ids.push_back(record->id);
    }
    const auto rosters = library_rosters(ids);
    const auto speakers = library_speakers(ids);
    const auto notes = library_private_notes(ids);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      out.seen.push_back(rosters[i] ? fmt::format("roster {}", fmt::join(*rosters[i], "|")) : "no roster");
      out.seen.push_back(fmt::format("speakers {}", fmt::join(speakers[i], "|")));
      out.seen.push_back(notes[i] ? *notes[i] : "no notes");
    }
    out.reads = library_file_reads() - before;
    return out;
  }

  // What a walk gives with no index at all: the truth of the files. The
  // index is kept aside meanwhile.
  std::vector<std::string> truth() {
    const fs::path aside = config::profile_dir() / "index-aside";
    const bool indexed = fs::exists(index_path());
    if (indexed) fs::rename(index_path(), aside);
    restart();
    auto seen = walk().seen;
    if (indexed) fs::rename(aside, index_path());
    restart();
    return seen;
  }

  std::vector<std::string> ids_;
};
INSTANTIATE_TEST_SUITE_P(Watched, LibraryIndexTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Watched" : "Unwatched"; });

// A start with the index reads no file that did not change since it was
// written, and reads each one that did, whichever way it changed while the
// program was not running; the answers are those of the files.
TEST_P(LibraryIndexTest, AStartReadsOnlyWhatChangedSinceTheIndex) {
  for (int n = 0; n < 12; ++n) add_meeting(n, n % 3 == 0);
  const Walk first = walk();
  EXPECT_EQ(first.reads, 12u * 4);  // record, roster, transcript and notes (missing on most) of each
  ASSERT_TRUE(write_library_index_now().ok());
  EXPECT_EQ(orlavine::testing::mode_of(index_path()), 0700u);
  ASSERT_FALSE(index_files().empty());
  for (const auto& [file, bytes] : index_files()) EXPECT_EQ(orlavine::testing::mode_of(index_path() / file), 0600u);

  restart();
  const Walk again = walk();
  EXPECT_EQ(again.seen, first.seen);
  EXPECT_EQ(again.reads, 0u);

  // While the program is not running: each kind of file changed in one meeting.
  ASSERT_TRUE(set_session_title(ids_[1], "Outra").ok());
  orlavine::testing::write_file(*participants_path(ids_[2]), R"({"roster": ["Caio"], "speaking": []})");
  ASSERT_TRUE(write_transcript(ids_[4], {{0, 1, "Duda", "outros", "oi"}}).ok());
  orlavine::testing::write_file(*private_notes_path(ids_[6]), "nota 66");  // in place, at the same size
  fs::remove(*private_notes_path(ids_[3]));
  orlavine::testing::write_file(*private_notes_path(ids_[1]), "nota nova");  // where there were none
  fs::remove(*record_path(ids_[5]));
  fs::remove(*transcript_json_path(ids_[7]));
  orlavine::testing::write_file(*participants_path(ids_[8]), "{");
  add_meeting(20, true);

  restart();
  const Walk changed = walk();
  // The six files changed or new (the ones gone are seen gone at the look),
  // and the four of the meeting added.
  EXPECT_EQ(changed.reads, 6u + 4);
  EXPECT_EQ(changed.seen, truth());
}

// A piece that does not read as one (a write a crash or a power cut left cut
// or unwritten, a file changed or put there by another program) is never
// believed in part: the meetings it held are read from their files, the
// others still come from the index, and the next write puts a good piece in
// its place and removes what no piece needs.
TEST_P(LibraryIndexTest, APieceThatDoesNotReadCountsAsNone) {
  set_library_piece_bytes(1500);
  for (int n = 0; n < 24; ++n) add_meeting(n, n % 4 == 0);
  const Walk first = walk();
  ASSERT_TRUE(write_library_index_now().ok());
  const auto good = index_files();
  ASSERT_GE(good.size(), 4u);
  const std::string file = std::next(good.begin(), 2)->first;
  const std::string bytes = std::next(good.begin(), 2)->second;
  const auto held = decode_library_index(bytes);
  ASSERT_TRUE(held);
  // A meeting's four files: record, roster, transcript and notes (a read
  // that finds none counts).
  const std::size_t its_reads = 4 * names_in(*held).size();
  ASSERT_GT(its_reads, 0u);
  // An entry that says another title with the true stamp and hash, in a
  // piece that reads whole: believed only were it the program's own.
  std::string lying = bytes;
  const std::size_t title = lying.find("Reunião");
  ASSERT_NE(title, std::string::npos);
  lying.replace(title, 9, "Reuniãx");
  lying = sealed(lying);
  std::string flipped = bytes;
  flipped[title + 2] ^= 1;
  std::string other_version = bytes;
  other_version[other_version.find('2')] = '9';
  std::string counted_off = sealed(bytes, 99);

  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
    std::size_t reads;
    bool needs_root = false;
  };
  const Case cases[] = {
      {"whole", [&](const fs::path& at) { orlavine::testing::write_file(at, bytes); }, 0},
      {"missing", [](const fs::path&) {}, its_reads},
      {"cut short", [&](const fs::path& at) { orlavine::testing::write_file(at, bytes.substr(0, bytes.size() - 20)); },
       its_reads},
      {"cut before its last line",
       [&](const fs::path& at) { orlavine::testing::write_file(at, bytes.substr(0, bytes.rfind("end "))); }, its_reads},
      {"zeros where its bytes should be (a power cut)",
       [&](const fs::path& at) { orlavine::testing::write_file(at, std::string(bytes.size(), '\0')); }, its_reads},
      {"empty", [](const fs::path& at) { orlavine::testing::write_file(at, ""); }, its_reads},
      {"a byte changed", [&](const fs::path& at) { orlavine::testing::write_file(at, flipped); }, its_reads},
      {"of another version", [&](const fs::path& at) { orlavine::testing::write_file(at, sealed(other_version)); },
       its_reads},
      {"a count that is off", [&](const fs::path& at) { orlavine::testing::write_file(at, counted_off); }, its_reads},
      {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, its_reads},
      {"another user's file",
       [&](const fs::path& at) {
         orlavine::testing::write_file(at, lying);
         ASSERT_EQ(::lchown(at.c_str(), orlavine::testing::OTHER_UID, orlavine::testing::OTHER_GID), 0);
       },
       its_reads, true},
      {"the user's link to a piece elsewhere",
       [&](const fs::path& at) {
         const fs::path elsewhere = config::profile_dir() / "elsewhere";
         orlavine::testing::write_file(elsewhere, lying);
         fs::create_symlink(elsewhere, at);
       },
       its_reads},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && !orlavine::testing::can_become_other_user()) continue;
    fs::remove_all(index_path());
    fs::create_directory(index_path());
    for (const auto& [name, piece] : good) {
      if (name != file) orlavine::testing::write_file(index_path() / name, piece);
    }
    c.plant(index_path() / file);
    // What a write a kill cut short leaves beside the pieces.
    orlavine::testing::write_file(index_path() / (file + ".tmp"), "orlavine library");
    restart();
    const Walk walked = walk();
    EXPECT_EQ(walked.seen, first.seen);
    EXPECT_EQ(walked.reads, c.reads);
    ASSERT_TRUE(write_library_index_now().ok());
    // Only pieces that read are left, and they need no file read again.
    const auto after = index_files();
    for (const auto& [name, piece] : after) EXPECT_TRUE(decode_library_index(piece)) << name;
    EXPECT_FALSE(after.contains(file + ".tmp"));
    restart();
    const Walk again = walk();
    EXPECT_EQ(again.seen, first.seen);
    EXPECT_EQ(again.reads, 0u);
  }
}

// What stands at the index's name and is not a folder of the user's is never
// believed: the library is read from its files, and the first write makes
// the folder (the earlier version's index file removed, anything else set
// aside).
TEST_P(LibraryIndexTest, AnIndexFolderThatIsNotTheUsersCountsAsNone) {
  for (int n = 0; n < 4; ++n) add_meeting(n, n == 0);
  const Walk first = walk();
  ASSERT_TRUE(write_library_index_now().ok());
  auto lying = index_files();
  bool lied = false;
  for (auto& [name, piece] : lying) {
    if (const std::size_t title = piece.find("Reunião 0"); title != std::string::npos) {
      piece.replace(title, 9, "Reunião X");
      piece = sealed(piece);
      lied = true;
    }
  }
  ASSERT_TRUE(lied);
  const auto plant_lies = [&](const fs::path& folder) {
    fs::create_directories(folder);
    for (const auto& [name, piece] : lying) orlavine::testing::write_file(folder / name, piece);
  };
  const auto chown_all = [](const fs::path& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), orlavine::testing::OTHER_UID, orlavine::testing::OTHER_GID), 0);
    }
    ASSERT_EQ(::lchown(folder.c_str(), orlavine::testing::OTHER_UID, orlavine::testing::OTHER_GID), 0);
  };
  struct Case {
    const char* what;
    std::function<void()> plant;
    bool set_aside;
    bool needs_root = false;
  };
  const Case cases[] = {
      {"missing", [] {}, false},
      {"the index file of the earlier version",
       [] { orlavine::testing::write_file(index_path(), "orlavine library index 1\nend 0\n"); }, false},
      {"a FIFO", [] { ASSERT_EQ(::mkfifo(index_path().c_str(), 0600), 0); }, true},
      {"another user's folder",
       [&] {
         plant_lies(index_path());
         chown_all(index_path());
       },
       true, true},
      {"the user's link to another user's folder",
       [&] {
         const fs::path elsewhere = config::profile_dir() / "elsewhere";
         plant_lies(elsewhere);
         chown_all(elsewhere);
         fs::create_directory_symlink(elsewhere, index_path());
       },
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && !orlavine::testing::can_become_other_user()) continue;
    fs::remove_all(index_path());
    fs::remove_all(fs::path(index_path()).concat(".alheio"));
    fs::remove_all(config::profile_dir() / "elsewhere");
    c.plant();
    restart();
    const Walk walked = walk();
    EXPECT_EQ(walked.seen, first.seen);
    EXPECT_EQ(walked.reads, first.reads);  // every file, as with no index
    ASSERT_TRUE(write_library_index_now().ok());
    EXPECT_EQ(fs::exists(fs::symlink_status(fs::path(index_path()).concat(".alheio"))), c.set_aside);
    EXPECT_EQ(orlavine::testing::mode_of(index_path()), 0700u);
    restart();
    EXPECT_EQ(walk().reads, 0u);
  }
}

// A change to one meeting writes the one piece that holds it anew, and
// nothing else of the index; a call that changes nothing writes nothing.
// Pieces that grow are cut, and every piece stays within its bound.
TEST_P(LibraryIndexTest, AChangeWritesOnlyItsPiece) {
  set_library_piece_bytes(2000);
  for (int n = 0; n < 40; ++n) add_meeting(n, n % 5 == 0);
  (void)walk();
  ASSERT_TRUE(write_library_index_now().ok());
  const auto before = index_files();
  ASSERT_GE(before.size(), 8u);
  const auto changed_files = [&](const std::map<std::string, std::string>& then) {
    const auto now = index_files();
    std::size_t gone = 0, added = 0;
    for (const auto& [name, bytes] : then) gone += now.contains(name) ? 0 : 1;
    for (const auto& [name, bytes] : now) {
      if (!then.contains(name)) {
        ++added;
      } else {
        EXPECT_EQ(bytes, then.at(name)) << name;  // a piece is never written in place
      }
    }
    return std::pair(gone, added);
  };

  // Nothing changed: nothing written.
  (void)walk();
  ASSERT_TRUE(write_library_index_now().ok());
  EXPECT_EQ(changed_files(before), std::pair(std::size_t{0}, std::size_t{0}));

  // Each kind of change to one meeting: one piece written anew in place of one.
  const std::function<void()> changes[] = {
      [&] { ASSERT_TRUE(set_session_title(ids_[17], "Outra").ok()); },
      [&] { ASSERT_TRUE(write_participants(ids_[3], {{"Caio"}, {}}).ok()); },
      [&] { ASSERT_TRUE(write_transcript(ids_[30], {{0, 1, "Duda", "outros", "oi"}}).ok()); },
      [&] { orlavine::testing::write_file(*private_notes_path(ids_[12]), "nota nova"); },
  };
  for (const auto& change : changes) {
    const auto then = index_files();
    change();
    (void)walk();
    ASSERT_TRUE(write_library_index_now().ok());
    EXPECT_EQ(changed_files(then), std::pair(std::size_t{1}, std::size_t{1}));
  }

  // Many meetings in the range of one piece: it is cut, and no piece is
  // past twice the size pieces are cut to, with a meeting's entries.
  for (int n = 0; n < 30; ++n) {
    SessionRecord record;
    record.id = fmt::format("20250101-100017-{:03}", n);  // between two meetings of one piece
    record.title = fmt::format("Entre {}", n);
    ASSERT_TRUE(save_session_record(record).ok());
  }
  (void)walk();
  ASSERT_TRUE(write_library_index_now().ok());
  for (const auto& [name, bytes] : index_files()) EXPECT_LE(bytes.size(), 2 * 2000u + 1000) << name;
  restart();
  const Walk from_index = walk();
  EXPECT_EQ(from_index.reads, 0u);
  EXPECT_EQ(from_index.seen, truth());
}

// A run killed at any step of a write of the index (before a piece's
// temporary file, before its rename, or before the pieces it replaced were
// removed) leaves an index whose every answer is the files'.
TEST_P(LibraryIndexTest, AWriteCutShortAtAnyStepLeavesAnIndexTrueToTheFiles) {
  struct Killed {};
  static int steps_left = 0;
  set_library_piece_bytes(1500);
  for (int n = 0; n < 10; ++n) add_meeting(n, n % 3 == 0);
  (void)walk();
  ASSERT_TRUE(write_library_index_now().ok());
  const auto base = index_files();
  ASSERT_GE(base.size(), 3u);
  const auto change = [&](int round) {
    // A title in each piece, and meetings in between, so that a piece is cut.
    for (int n = 0; n < 10; n += 4) ASSERT_TRUE(set_session_title(ids_[n], fmt::format("Volta {}", round)).ok());
    for (int n = 0; n < 4; ++n) {
      SessionRecord record;
      record.id = fmt::format("20250101-100005-{:03}", n);
      record.title = fmt::format("Nova {}", round);
      ASSERT_TRUE(save_session_record(record).ok());
    }
  };
  bool finished = false;
  for (int kill_at = 1; !finished; ++kill_at) {
    SCOPED_TRACE(kill_at);
    fs::remove_all(index_path());
    fs::create_directory(index_path());
    for (const auto& [name, piece] : base) orlavine::testing::write_file(index_path() / name, piece);
    restart();
    (void)walk();
    change(kill_at);
    (void)walk();
    const auto before = index_files();
    steps_left = kill_at;
    set_write_step_hook([](const fs::path&) {
      if (--steps_left == 0) throw Killed{};
    });
    try {
      ASSERT_TRUE(write_library_index_now().ok());
      finished = true;
    } catch (const Killed&) {
    }
    set_write_step_hook(nullptr);
    if (finished) {
      // The last step: the replaced pieces not yet removed.
      for (const auto& [name, piece] : before) orlavine::testing::write_file(index_path() / name, piece);
    }
    restart();
    const auto seen = walk().seen;
    ASSERT_TRUE(write_library_index_now().ok());
    EXPECT_EQ(seen, truth());
    restart();
    EXPECT_EQ(walk().reads, 0u);
  }
}

// A write of the index that fails (a full disk) loses nothing of what was to
// be written: the next write writes it, and leaves no file of the failed one.
TEST_P(LibraryIndexTest, AWriteThatFailsIsTakenUpByTheNext) {
  set_library_piece_bytes(1500);
  for (int n = 0; n < 8; ++n) add_meeting(n, n % 2 == 0);
  const Walk first = walk();
  {
    const orlavine::testing::FileSizeLimit full_disk(600);  // less than any piece
    EXPECT_FALSE(write_library_index_now().ok());
  }
  ASSERT_TRUE(write_library_index_now().ok());
  for (const auto& [name, piece] : index_files()) EXPECT_TRUE(decode_library_index(piece)) << name;
  restart();
  const Walk again = walk();
  EXPECT_EQ(again.seen, first.seen);
  EXPECT_EQ(again.reads, 0u);
}

// A copy of the library (cp -a, rsync -a, a backup restored: new inodes and
// change times, the same bytes and modification times) keeps its index: its
// files are read once to tell a copy from a change, but nothing is made
// anew of them; a file changed in the copy at the same size and time is
// seen. Once the index takes the copy's stamps, a start reads nothing.
TEST_P(LibraryIndexTest, ACopyOfTheLibraryKeepsItsIndexAndShowsAChangedFile) {
  for (int n = 0; n < 10; ++n) add_meeting(n, n % 2 == 0);
  const Walk first = walk();
  ASSERT_TRUE(write_library_index_now().ok());
  const fs::path original = config::profile_dir() / "original";
  fs::rename(config::data_dir(), original);
  copy_keeping_times(original, config::data_dir());
  // In the copy, one roster changed at the same size and time.
  const fs::path roster = *participants_path(ids_[4]);
  std::string text = orlavine::testing::read_file(roster);
  const std::size_t ana = text.find("Ana 4");
  ASSERT_NE(ana, std::string::npos);
  text.replace(ana, 5, "Ema 4");
  rewrite_keeping_time(roster, text);

  restart();
  const std::size_t made = library_values_made();
  const Walk copied = walk();
  const std::size_t made_now = library_values_made() - made;
  ASSERT_TRUE(write_library_index_now().ok());
  EXPECT_EQ(copied.seen, truth());
  EXPECT_NE(copied.seen, first.seen);
  // Every file that is there (the notes of half the meetings are not) read
  // once, and only the changed one made anew.
  EXPECT_EQ(copied.reads, 10u * 3 + 5);
  EXPECT_EQ(made_now, 1u);

  restart();
  const Walk again = walk();
  EXPECT_EQ(again.seen, copied.seen);
  EXPECT_EQ(again.reads, 0u);
}

// A file of the library with another name elsewhere (a hard link) changes
// unseen by the folders' watch when it is written through that name: it is
// looked at on every call, from the first read or from the index at a start.
TEST_P(LibraryIndexTest, AnEditThroughAnotherNameShowsAtTheNextCall) {
  for (int n = 0; n < 4; ++n) add_meeting(n, true);
  const fs::path elsewhere = config::profile_dir() / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path files[] = {*record_path(ids_[0]), *participants_path(ids_[1]), *transcript_json_path(ids_[2]),
                            *private_notes_path(ids_[3])};
  for (std::size_t k = 0; k < std::size(files); ++k) {
    fs::create_hard_link(files[k], elsewhere / std::to_string(k));
  }
  // Each file written through its other name, in place (its inode kept).
  const auto edit = [&](int round) {
    SessionRecord record = *load_session_record(ids_[0]);
    record.title = fmt::format("Editada {}", round);
    orlavine::testing::write_file(elsewhere / "0", session_record_to_json(record));
    orlavine::testing::write_file(elsewhere / "1", fmt::format(R"({{"roster": ["Lia {}"], "speaking": []}})", round));
    orlavine::testing::write_file(elsewhere / "2", segments_to_json({{0, 1, fmt::format("Rui {}", round), "outros", "x"}}));
    orlavine::testing::write_file(elsewhere / "3", fmt::format("nota {}", round));
  };
  (void)walk();
  edit(1);
  const auto seen = walk().seen;
  ASSERT_TRUE(write_library_index_now().ok());
  EXPECT_EQ(seen, truth());
  (void)walk();  // from the index
  edit(22);
  const auto seen_again = walk().seen;
  EXPECT_EQ(seen_again, truth());
}

// The index written while readers walk the library, a warm-up runs and a
// meeting's files change: whatever moment each write caught, the next start
// answers what the files hold.
TEST_P(LibraryIndexTest, WritesAmongReadersAndChangesLeaveAnIndexTrueToTheFiles) {
  for (int n = 0; n < 6; ++n) add_meeting(n, n == 0);
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    while (!done) (void)write_library_index_now();
  });
  threads.emplace_back([&] {
    while (!done) warm_library();
  });
  threads.emplace_back([&] {
    while (!done) (void)walk();
  });
  for (int round = 0; round < 40; ++round) {
    ASSERT_TRUE(write_transcript(ids_[round % 6], {{0, 1, fmt::format("Fala {}", round), "outros", "oi"}}).ok());
    ASSERT_TRUE(set_session_title(ids_[(round + 1) % 6], fmt::format("Título {}", round)).ok());
    orlavine::testing::write_file(*private_notes_path(ids_[0]), fmt::format("nota {}", round));
  }
  done = true;
  for (auto& t : threads) t.join();
  // Each file once more at a size it never had: with every file counting as
  // settled, two versions of one size a moment apart could show one stamp.
  for (const std::string& id : ids_) {
    ASSERT_TRUE(write_transcript(id, {{0, 1, "Fala ao fim", "outros", "oi"}}).ok());
    ASSERT_TRUE(set_session_title(id, "Título ao fim").ok());
  }
  orlavine::testing::write_file(*private_notes_path(ids_[0]), "nota ao fim");
  (void)walk();
  ASSERT_TRUE(write_library_index_now().ok());
  restart();
  const auto with_index = walk().seen;
  EXPECT_EQ(with_index, truth());
}

TEST(LibraryIndexBytes, ReadBackAsWritten) {
  const auto names = [](const Names& n) { return std::make_shared<const PackedNames>(n); };
  SessionRecord record;
  record.id = "20250101-100000-000";
  record.title = "Título\n\"com\" aspas";
  record.summary = "R\n12:3";
  record.started_at = 1735725600.125;
  record.ended_at = 0.1 + 0.2;
  record.duration_seconds = 1e-300;
  record.state = SessionState::Error;
  record.summary_backend = "";
  record.error = "=";
  record.progress = "1:x";
  LibraryIndex index;
  const ContentHash hash = content_hash("x");
  index.records.push_back({record.id, FileStamp{1, 2, 3, -4, 5}, hash, std::make_shared<const SessionRecord>(record)});
  // Left out, to be read from their files: one with failed pieces, one that
  // would not read back the same.
  SessionRecord pieces = record;
  pieces.failed_pieces = FailedPieces{1, {}};
  index.records.push_back({"pieces", FileStamp{}, {}, std::make_shared<const SessionRecord>(pieces)});
  SessionRecord nan = record;
  nan.started_at = std::numeric_limits<double>::quiet_NaN();
  index.records.push_back({"nan", FileStamp{}, {}, std::make_shared<const SessionRecord>(nan)});
  index.rosters.push_back({"a", FileStamp{7, 8, 9, 10, 11}, {},
                           std::make_shared<const std::optional<PackedNames>>(PackedNames(Names{"", "2:ab", "x\ny"}))});
  index.rosters.push_back({"b", FileStamp{}, {}, std::make_shared<const std::optional<PackedNames>>()});
  index.speakers.push_back({"c", FileStamp{}, {}, names({})});
  index.speakers.push_back({"d d", FileStamp{}, {}, names({"Você", "10:"})});
  index.notes.push_back({"e", FileStamp{}, {}, std::make_shared<const std::string>("end 0\n")});
  const auto back = decode_library_index(encode_library_index(index));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->records.size(), 1u);
  EXPECT_EQ(*back->records[0].value, record);
  EXPECT_EQ(back->records[0].stamp, index.records[0].stamp);
  EXPECT_EQ(back->records[0].hash, hash);
  ASSERT_EQ(back->rosters.size(), 2u);
  EXPECT_EQ(*back->rosters[0].value, *index.rosters[0].value);
  EXPECT_EQ((*back->rosters[0].value)->unpack(), (Names{"", "2:ab", "x\ny"}));
  EXPECT_EQ(back->rosters[0].stamp, index.rosters[0].stamp);
  EXPECT_FALSE(*back->rosters[1].value);
  ASSERT_EQ(back->speakers.size(), 2u);
  EXPECT_EQ(*back->speakers[1].value, *index.speakers[1].value);
  EXPECT_EQ(back->speakers[1].value->unpack(), (Names{"Você", "10:"}));
  EXPECT_TRUE(back->speakers[1].value->any_of([](std::string_view name) { return name == "10:"; }));
  EXPECT_FALSE(back->speakers[1].value->any_of([](std::string_view name) { return name == "10"; }));
  EXPECT_EQ(back->speakers[1].name, "d d");
  ASSERT_EQ(back->notes.size(), 1u);
  EXPECT_EQ(*back->notes[0].value, "end 0\n");
}

// A packed list of names is only what reads whole as one: counts that run
// past the end, or bytes that are no count, are none.
TEST(LibraryIndexBytes, PackedNamesReadOnlyWhole) {
  EXPECT_EQ(PackedNames::from_bytes("")->unpack(), Names{});
  EXPECT_EQ(PackedNames::from_bytes("0:3:a:b")->unpack(), (Names{"", "a:b"}));
  for (std::string_view bad : {"3:ab", "2ab", ":", "x:", "1:a2", "-1:a"}) {
    EXPECT_FALSE(PackedNames::from_bytes(bad)) << bad;
  }
}

// Lists made at the same time on several threads, as a start's index and
// its readers make them: a name they share is held once (each list sees it
// at the same bytes), and each list keeps its own names in its own order,
// repeats included, whether made from names or from the index's bytes.
TEST(LibraryIndexBytes, ListsMadeAtOnceShareNamesAndKeepTheirOwn) {
  constexpr int kThreads = 8;
  constexpr int kLists = 300;
  const Names shared{"Yasmin Quint", "Zé", "", "Ana Beatriz Albuquerque de Souza"};
  const auto made_of = [&](int thread, int list) {
    Names names;
    for (int k = 0; k < 4; ++k) names.push_back(shared[(thread + list + k) % shared.size()]);
    names.push_back(names[1]);  // said twice
    names.push_back(fmt::format("Só {} {}", thread, list));
    names.push_back(fmt::format("Nova {}", list));  // first made on any of the threads
    return names;
  };
  std::vector<std::vector<PackedNames>> lists(kThreads);
  {
    std::vector<std::jthread> makers;
    for (int t = 0; t < kThreads; ++t) {
      makers.emplace_back([&, t] {
        for (int i = 0; i < kLists; ++i) {
          const Names names = made_of(t, i);
          lists[t].push_back(i % 2 == 0 ? PackedNames(names) : *PackedNames::from_bytes(PackedNames(names).bytes()));
        }
      });
    }
  }  // joined
  std::map<std::string, const char*> held;  // each name's bytes, as the first list showed them
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLists; ++i) {
      const PackedNames& list = lists[t][i];
      ASSERT_EQ(list.unpack(), made_of(t, i)) << t << " " << i;
      EXPECT_EQ(list, PackedNames(made_of(t, i)));
      (void)list.any_of([&](std::string_view name) {
        const auto [at, first] = held.emplace(std::string(name), name.data());
        EXPECT_TRUE(first || at->second == name.data()) << "\"" << name << "\" held twice";
        return false;
      });
    }
  }
  EXPECT_EQ(held.size(), shared.size() + kThreads * kLists + kLists);
}

// A piece of many entries reads back whole and in order; one entry anywhere
// that does not read (bytes that are not UTF-8 in a name or a value, a list
// of names that does not read) makes the whole of it count as none, whether
// its last line holds the hash of the bytes as they were written or one
// made anew for the changed bytes.
TEST(LibraryIndexBytes, AManyEntryIndexReadsBackWholeOrNotAtAll) {
  constexpr int kMeetings = 6000;
  LibraryIndex index;
  for (int n = 0; n < kMeetings; ++n) {
    SessionRecord record;
    record.id = fmt::format("20250101-{:06}-000", n);
    record.title = fmt::format("Reunião {}", n);
    const FileStamp stamp{1, static_cast<std::uint64_t>(n), n, n, n};
    const ContentHash hash = content_hash(record.id);
    index.records.push_back({record.id, stamp, hash, std::make_shared<const SessionRecord>(record)});
    index.speakers.push_back(
        {record.id, stamp, hash, std::make_shared<const PackedNames>(Names{fmt::format("Zé {}", n)})});
  }
  const std::string bytes = encode_library_index(index);
  const auto back = decode_library_index(bytes);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->records.size(), std::size_t{kMeetings});
  ASSERT_EQ(back->speakers.size(), std::size_t{kMeetings});
  for (int n : {0, kMeetings / 2, kMeetings - 1}) {
    EXPECT_EQ(*back->records[n].value, *index.records[n].value);
    EXPECT_EQ(back->records[n].stamp, index.records[n].stamp);
    EXPECT_EQ(back->speakers[n].name, index.speakers[n].name);
    EXPECT_EQ(*back->speakers[n].value, *index.speakers[n].value);
  }
  struct Fault {
    const char* what;
    std::string find, put;
  };
  const Fault faults[] = {
      // A two-byte letter made the lead of three, or followed by a letter.
      {"a title not UTF-8, first entry", "Reunião 0", "Reuni\xE3\xA3o 0"},
      {"a title not UTF-8, in the middle", "Reunião 3000", "Reuni\xE3\xA3o 3000"},
      {"a speaker not UTF-8, last entry", fmt::format("Zé {}", kMeetings - 1), fmt::format("Z\xC3\x41 {}", kMeetings - 1)},
      {"a name not UTF-8", "20250101-004000-000", "20250101-00400\xFF-000"},
      {"a list of names that does not read", fmt::format("8:Zé {}", kMeetings - 2), fmt::format("9:Zé {}", kMeetings - 2)},
  };
  for (const Fault& fault : faults) {
    std::string changed = bytes;
    const std::size_t at = changed.rfind(fault.find);
    ASSERT_NE(at, std::string::npos) << fault.what;
    ASSERT_EQ(fault.find.size(), fault.put.size()) << fault.what;
    changed.replace(at, fault.find.size(), fault.put);
    EXPECT_FALSE(decode_library_index(changed)) << fault.what;
    EXPECT_FALSE(decode_library_index(sealed(changed))) << fault.what << ", sealed";
  }
}

}  // namespace
}  // namespace orlavine::session
