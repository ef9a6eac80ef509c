// The words index beside the library: it may leave a meeting without a match
// to be read, never rule out one with a match, and a meeting counts as
// covered only while its transcript shows the stamp its entry was made from,
// or holds the very bytes (a copy). It is kept by small writes, a build cut
// short keeps what it did, and what does not read whole is never believed.
#include "search/words_index.h"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config/paths.h"
#include "core/clock.h"
#include "core/file_version.h"
#include "core/file_cache.h"
#include "session/file_caches.h"
#include "session/files.h"
#include "session/deletion.h"
#include "session/record.h"
#include "session/store.h"
#include "session/transcript.h"
#include "support/other_user.h"
#include "support/temp_home.h"

namespace orlavine::search {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Whether some utterance of the transcript matches some group, as the search
// decides it.
bool parsed_match(std::string_view json, const std::vector<KeywordGroup>& groups) {
  for (const session::Segment& s : session::segments_of(json)) {
    if (count_matched_groups(fold_text(s.text), groups) > 0) return true;
  }
  return false;
}

std::string transcript(std::string_view escaped_text) {
  return std::string(R"([{"start": 0.0, "end": 1.0, "speaker": "Ana", "channel": "outros", "text": ")") +
         std::string(escaped_text) + "\"}]";
}

// The files of the index folder, by name.
std::vector<std::string> index_files() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(words_index_path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::uintmax_t index_bytes() {
  std::uintmax_t n = 0;
  for (const auto& entry : fs::directory_iterator(words_index_path())) n += entry.file_size();
  return n;
}

class WordsIndexTest : public orlavine::testing::TempHomeTest {
 protected:
  // Every file settled: only the stamps tell. Small pieces, so that a few
  // dozen meetings make several.
  void SetUp() override {
    session::set_file_caches_settle(0s);
    how_.settle = 0s;
    how_.clock = &clock_;
    how_.piece_signatures = 8;
    how_.piece_records = 16;
    how_.log_bytes = 16 << 10;
    how_.readers = 2;
  }
  void TearDown() override { session::set_file_caches_settle(FILE_CACHE_SETTLE); }

  // A meeting whose transcript file holds `bytes`.
  std::string add_meeting(const std::string& bytes) {
    session::SessionRecord record;
    record.id = fmt::format("20250101-10{:04}-000", ids_.size());
    record.title = "R";
    EXPECT_TRUE(session::save_session_record(record).ok());
    orlavine::testing::write_file(*session::transcript_json_path(record.id), bytes);
    ids_.push_back(record.id);
    files_.push_back(bytes);
    return record.id;
  }
  void add_meetings(int n, const std::string& word = "reunião") {
    for (int i = 0; i < n; ++i) add_meeting(transcript(fmt::format("{} {}", word, ids_.size())));
  }

  void refresh() { ASSERT_TRUE(refresh_words_index(words_index_path(), how_).ok()); }
  // The transcripts a refresh reads.
  std::size_t refresh_reads() {
    const std::size_t before = words_index_reads();
    refresh();
    return words_index_reads() - before;
  }

  WordsVerdict consult(const std::vector<std::string>& keywords) {
    std::vector<std::string_view> ids(ids_.begin(), ids_.end());
    return consult_words_index(words_index_path(), keyword_groups(keywords), ids);
  }

  // How many meetings a search of `keywords` passes over.
  long ruled_out(const std::vector<std::string>& keywords) {
    const WordsVerdict verdict = consult(keywords);
    return std::count(verdict.ruled_out.begin(), verdict.ruled_out.end(), true);
  }

  // No meeting that holds a match of `keywords` is ruled out.
  void expect_sound(const std::vector<std::string>& keywords, const std::string& when) {
    const auto groups = keyword_groups(keywords);
    const WordsVerdict verdict = consult(keywords);
    for (std::size_t m = 0; m < ids_.size(); ++m) {
      if (parsed_match(files_[m], groups)) {
        EXPECT_FALSE(verdict.ruled_out[m]) << when << ": " << keywords[0] << " in " << files_[m];
      }
    }
  }

  ManualClock clock_;
  WordsRefresh how_;
  std::vector<std::string> ids_;
  std::vector<std::string> files_;
};

TEST_F(WordsIndexTest, RulesOutOnlyMeetingsWithoutAMatchingUtterance) {
  const std::string texts[] = {
      R"(A\u00e7\u00e3o \"r\u00e1pida\")",  // escaped accents and quotes
      "AÇÃO em CAPITAIS",
      "cafe\u0301 decomposto",
      "İSTANBUL, 5 \u212A",       // one capital becomes two characters; the Kelvin sign
      "plano 2025-03: revisar.",  // numbers and punctuation
      "bom dia a todos",
      R"(linha1\nLinha2\tfim)",
      "ΟΔΟΣ",
      "banana",
      "\xff\xfe bytes que não são UTF-8",  // no text: read by no one, ruled on by nothing
  };
  for (const std::string& t : texts) add_meeting(transcript(t));
  add_meeting("[]");
  add_meeting("isto não é JSON");
  add_meeting(R"([{"start": 0, "end": 1, "speaker": "Xilofone", "text": "sem a palavra"}])");
  refresh();

  const std::vector<std::vector<std::string>> queries = {
      {"ação"},        {"acao rapida"},    {"\"rapida\""},
      {"capitais"},    {"café"},           {"cafe\u0301"},
      {"istanbul"},    {"i\u0307stanbul"}, {"5 k"},
      {"2025-03"},     {"03: rev"},        {"revisar."},
      {"bom dia"},     {"dia a to"},       {"m di"},
      {"linha2\tfim"}, {"οδοσ"},           {"ana"},
      {"nan"},         {"xilofone"},       {"xilofone", "banana"},
      {"bytes"},       {"sem a palavra"},  {"al"},
      {"a b"},         {"zzz ab"},         {"ção"},
      {"😀"},
  };
  bool ruled_out_any = false;
  for (const auto& keywords : queries) {
    EXPECT_FALSE(consult(keywords).uncovered);
    expect_sound(keywords, "built");
    const WordsVerdict verdict = consult(keywords);
    ruled_out_any = ruled_out_any || std::count(verdict.ruled_out.begin(), verdict.ruled_out.end(), true) > 0;
  }
  EXPECT_TRUE(ruled_out_any);
  // Only the meeting that does not fold is left for a word said nowhere.
  const WordsVerdict absent = consult({"xilofone"});
  for (std::size_t m = 0; m < ids_.size(); ++m) {
    // 9 is no text; 12 has the word, though only as a speaker's name.
    EXPECT_EQ(absent.ruled_out[m], m != 9 && m != 12) << files_[m];
  }
  // A group with no word of three bytes rules nothing out, whatever the others do.
  EXPECT_EQ(ruled_out({"xilofone", "al"}), 0);
}

TEST_F(WordsIndexTest, AnEntryCountsOnlyWhileItsTranscriptShowsTheSameStamp) {
  add_meetings(20);
  const std::string changed = ids_[3];
  refresh();
  ASSERT_EQ(ruled_out({"xilofone"}), 20);

  // Changed after the index was made: read again, so its new words are found.
  orlavine::testing::write_file(*session::transcript_json_path(changed), transcript("Xilofone novo"));
  WordsVerdict verdict = consult({"xilofone"});
  EXPECT_TRUE(verdict.uncovered);
  EXPECT_FALSE(verdict.ruled_out[3]);
  EXPECT_EQ(std::count(verdict.ruled_out.begin(), verdict.ruled_out.end(), true), 19);
  // A meeting added after it, the same.
  add_meeting(transcript("outro xilofone"));
  verdict = consult({"xilofone"});
  EXPECT_FALSE(verdict.ruled_out.back());
  // Brought up to date: only the changed and the new meetings are read.
  EXPECT_EQ(refresh_reads(), 2U);
  verdict = consult({"xilofone"});
  EXPECT_FALSE(verdict.uncovered);
  EXPECT_EQ(std::count(verdict.ruled_out.begin(), verdict.ruled_out.end(), true), 19);
  EXPECT_FALSE(verdict.ruled_out[3]);
  EXPECT_FALSE(verdict.ruled_out.back());
  // A meeting whose transcript is gone leaves nothing to rule on.
  fs::remove(*session::transcript_json_path(ids_[5]));
  verdict = consult({"xilofone"});
  EXPECT_FALSE(verdict.ruled_out[5]);
  EXPECT_FALSE(verdict.uncovered);
}

// A change writes a record and its bits to the log, a few kilobytes, and
// leaves every piece as it is; a refresh with nothing to do writes nothing.
// A log that grows with what is of no more use is written anew; whole pieces'
// worth goes into a piece, and the log with it.
TEST_F(WordsIndexTest, ChangesAreKeptBySmallWrites) {
  add_meetings(40);
  refresh();
  const auto pieces = index_files();
  ASSERT_EQ(pieces.size(), 5U);  // 40 signatures, 8 a piece: no log
  std::vector<FileStamp> piece_stamps;
  for (const auto& name : pieces) piece_stamps.push_back(*file_stamp(words_index_path() / name));

  std::size_t before = words_index_written_bytes();
  EXPECT_EQ(refresh_reads(), 0U);
  EXPECT_EQ(words_index_written_bytes(), before);

  orlavine::testing::write_file(*session::transcript_json_path(ids_[7]), transcript("Xilofone de hoje"));
  files_[7] = transcript("Xilofone de hoje");
  before = words_index_written_bytes();
  EXPECT_EQ(refresh_reads(), 1U);
  const std::size_t one_change = words_index_written_bytes() - before;
  EXPECT_GT(one_change, 2048U);
  EXPECT_LT(one_change, 2400U);
  EXPECT_EQ(ruled_out({"xilofone"}), 39);
  for (std::size_t i = 0; i < pieces.size(); ++i) EXPECT_EQ(*file_stamp(words_index_path() / pieces[i]), piece_stamps[i]);

  // The same meeting changed again and again: the log keeps only what is of
  // use once it passes its bound, so it stays within about twice that.
  for (int round = 0; round < 30; ++round) {
    files_[7] = transcript(fmt::format("Xilofone rodada {}", round));
    orlavine::testing::write_file(*session::transcript_json_path(ids_[7]), files_[7]);
    refresh();
    EXPECT_LT(fs::file_size(words_index_path() / "registo"), 2 * how_.log_bytes + 4096) << round;
  }
  expect_sound({"rodada 29"}, "changed again and again");
  EXPECT_EQ(ruled_out({"rodada"}), 39);

  // Seven meetings more: with the one the log holds, a piece, and the log goes.
  add_meetings(7);
  refresh();
  EXPECT_FALSE(fs::exists(words_index_path() / "registo"));
  EXPECT_EQ(ruled_out({"xilofone"}), 46);
  EXPECT_EQ(refresh_reads(), 0U);
}

// A build from nothing writes each fact at most twice (the log as it goes,
// then a piece), even when it writes what it has after every transcript; and
// a build cut short at any write keeps what it wrote: the next one reads only
// the transcripts left.
TEST_F(WordsIndexTest, ABuildWritesLittleMoreThanTheIndexAndGoesOnWhereItStopped) {
  add_meetings(16);
  how_.write_every = 0s;  // what it has after every transcript: the most it can write
  how_.readers = 1;
  const std::size_t before = words_index_written_bytes();
  refresh();
  EXPECT_LT(words_index_written_bytes() - before, 3 * index_bytes());
  EXPECT_EQ(ruled_out({"xilofone"}), 16);

  struct Ended {};
  static int stop_at;
  static int steps;
  for (stop_at = 1;; ++stop_at) {
    SCOPED_TRACE(stop_at);
    fs::remove_all(words_index_path());
    steps = 0;
    set_write_step_hook([](const fs::path&) {
      if (++steps == stop_at) throw Ended{};
    });
    bool ended = false;
    try {
      (void)refresh_words_index(words_index_path(), how_);
    } catch (const Ended&) {
      ended = true;
    }
    set_write_step_hook(nullptr);
    if (!ended) break;
    expect_sound({"reunião 7"}, "cut");
    // Each transcript's entry is written as soon as it is read: all but the
    // last few before the cut are kept.
    const long kept = ruled_out({"xilofone"});
    EXPECT_GE(kept * 3, (stop_at - 1) * 2);
    EXPECT_EQ(refresh_reads(), 16U - static_cast<std::size_t>(kept));
    EXPECT_EQ(ruled_out({"xilofone"}), 16);
    expect_sound({"reunião 7"}, "after");
  }
  EXPECT_GT(stop_at, 16);  // a write for each transcript, and the pieces'
}

// What the index cannot read whole (a piece cut short or changed, a log's cut
// end, another version) rules nothing out: only what reads whole does, and a
// refresh makes the rest anew.
TEST_F(WordsIndexTest, WhatDoesNotReadWholeIsNeverBelieved) {
  add_meetings(16);
  refresh();  // two pieces
  add_meetings(4, "outra");
  refresh();  // and a log
  ASSERT_EQ(index_files(), (std::vector<std::string>{"peca-0000000000000001", "peca-0000000000000002", "registo"}));
  const fs::path piece = words_index_path() / "peca-0000000000000001";
  const fs::path log = words_index_path() / "registo";
  std::vector<std::pair<fs::path, std::string>> good;
  for (const auto& name : index_files()) {
    good.emplace_back(words_index_path() / name, orlavine::testing::read_file(words_index_path() / name));
  }
  const std::string good_piece = good[0].second;
  const std::string good_log = good[2].second;
  ASSERT_EQ(ruled_out({"xilofone"}), 20);

  struct Case {
    const char* what;
    fs::path path;
    std::string bytes;
    long ruled_out;  // of the 8 in the piece, the 8 in the other, the 4 in the log
  };
  const auto changed = [](std::string bytes, std::size_t at) {
    bytes[at] ^= 0x10;
    return bytes;
  };
  // Eight signatures a piece: a byte each, four blocks of 4096 slices at its end.
  std::string every_block_changed = good_piece;
  for (std::size_t k = 0; k < 4; ++k) every_block_changed[good_piece.size() - 16384 + k * 4096 + 100] ^= 0x10;
  const Case cases[] = {
      {"a piece emptied", piece, "", 12},
      {"a piece cut short", piece, good_piece.substr(0, good_piece.size() - 1), 12},
      {"a piece's header only", piece, good_piece.substr(0, 48), 12},
      {"a piece grown", piece, good_piece + "x", 12},
      {"a piece of another version", piece, changed(good_piece, 7), 12},
      {"a byte of a piece's table", piece, changed(good_piece, 60), 12},
      {"a byte of each block of a piece's slices", piece, every_block_changed, 12},
      {"the log cut in its last record", log, good_log.substr(0, good_log.size() - 100), 19},
      {"a byte of the log's first record", log, changed(good_log, 8 + 20 + 5), 16},
      {"the log of another version", log, changed(good_log, 7), 16},
  };
  for (const Case& c : cases) {
    orlavine::testing::write_file(c.path, c.bytes);
    expect_sound({"reunião 3"}, c.what);
    expect_sound({"outra"}, c.what);
    EXPECT_EQ(ruled_out({"xilofone"}), c.ruled_out) << c.what;
    EXPECT_TRUE(consult({"xilofone"}).uncovered) << c.what;
    refresh();
    EXPECT_EQ(ruled_out({"xilofone"}), 20) << c.what;
    EXPECT_FALSE(consult({"xilofone"}).uncovered) << c.what;
    // Back as the case found it, for the next.
    fs::remove_all(words_index_path());
    for (const auto& [path, bytes] : good) orlavine::testing::write_file(path, bytes);
  }
}

// A copy of the library (cp -a) shows every transcript under another stamp:
// a refresh reads each to tell by its bytes that it is the same, adds a
// record of its new stamp and works out no bits. A transcript changed with
// its size and times kept is told by its bytes, and gets bits of its own.
TEST_F(WordsIndexTest, ACopyKeepsItsEntriesAndAChangeWithSizeAndTimesKeptIsStillCaught) {
  add_meetings(12);
  refresh();
  ASSERT_EQ(ruled_out({"xilofone"}), 12);

  orlavine::testing::TempDir elsewhere;
  ASSERT_TRUE(orlavine::testing::copy_profile_to(elsewhere.path()));
  session::set_file_caches_settle(0s);

  // Same size and times, other bytes: a change made behind the program's back.
  const fs::path changed = *session::transcript_json_path(ids_[4]);
  ASSERT_EQ(transcript("xilofone 4").size(), files_[4].size());
  files_[4] = transcript("xilofone 4");
  orlavine::testing::rewrite_keeping_times(changed, files_[4]);

  // The library reads the copy's transcripts once and keeps the hash of
  // their bytes: the eleven copies are told by it, unread by the search; the
  // changed one is left for the search to read.
  const WordsVerdict copied = consult({"xilofone"});
  EXPECT_TRUE(copied.uncovered);
  EXPECT_EQ(std::count(copied.ruled_out.begin(), copied.ruled_out.end(), true), 11);
  EXPECT_FALSE(copied.ruled_out[4]);
  for (std::size_t m = 0; m < ids_.size(); ++m) EXPECT_EQ(copied.copies[m].has_value(), m == 4) << m;
  EXPECT_TRUE(copied.copies[4]->rules_out);  // what the entry says; only the bytes tell
  const std::size_t written = words_index_written_bytes();
  EXPECT_EQ(refresh_reads(), 1U);  // the copies the search found need no read
  // Records alone for the eleven copies, bits for the changed one.
  EXPECT_LT(words_index_written_bytes() - written, 11 * 120 + 2400U);
  EXPECT_EQ(ruled_out({"xilofone"}), 11);
  expect_sound({"xilofone"}, "copied");
  EXPECT_FALSE(consult({"xilofone"}).uncovered);

  config::set_profile_dir_override(home_.path());
  session::set_file_caches_settle(0s);
}

// A search right after a copy, the transcripts still within the settle
// time: what the library read of them for the search tells the copies, as
// for settled ones, and the changed one is still left to read.
TEST_F(WordsIndexTest, ASearchRightAfterACopyTellsTheCopiesFromWhatTheLibraryRead) {
  add_meetings(6);
  refresh();
  orlavine::testing::TempDir elsewhere;
  ASSERT_TRUE(orlavine::testing::copy_profile_to(elsewhere.path()));
  session::set_file_caches_settle(24h);  // every file is young
  ASSERT_EQ(transcript("xilofone 4").size(), files_[4].size());
  files_[4] = transcript("xilofone 4");
  orlavine::testing::rewrite_keeping_times(*session::transcript_json_path(ids_[4]), files_[4]);

  const WordsVerdict copied = consult({"xilofone"});
  EXPECT_EQ(std::count(copied.ruled_out.begin(), copied.ruled_out.end(), true), 5);
  EXPECT_FALSE(copied.ruled_out[4]);
  for (std::size_t m = 0; m < ids_.size(); ++m) EXPECT_EQ(copied.copies[m].has_value(), m == 4) << m;

  config::set_profile_dir_override(home_.path());
  session::set_file_caches_settle(0s);
}

// A copy's transcripts that the library read (it keeps the hash of their
// bytes) need no read of the keeper's; one changed behind the program's back
// with its size and times kept is read.
TEST_F(WordsIndexTest, WhatTheLibraryReadOfACopySparesTheKeepersRead) {
  add_meetings(6);
  refresh();
  orlavine::testing::TempDir elsewhere;
  ASSERT_TRUE(orlavine::testing::copy_profile_to(elsewhere.path()));
  session::set_file_caches_settle(0s);
  ASSERT_EQ(transcript("xilofone 4").size(), files_[4].size());
  files_[4] = transcript("xilofone 4");
  orlavine::testing::rewrite_keeping_times(*session::transcript_json_path(ids_[4]), files_[4]);

  const std::size_t library_reads = session::library_file_reads();
  EXPECT_EQ(refresh_reads(), 1U);
  EXPECT_GT(session::library_file_reads(), library_reads);
  EXPECT_FALSE(consult({"xilofone"}).uncovered);
  EXPECT_EQ(ruled_out({"xilofone"}), 5);
  expect_sound({"xilofone"}, "copied");

  config::set_profile_dir_override(home_.path());
  session::set_file_caches_settle(0s);
}

// What a search found of a copy (the bytes of an entry's hash) spares the
// keeper the read; what it did not find, or a stamp the transcript no longer
// shows, does not.
TEST_F(WordsIndexTest, WhatASearchFoundOfACopySparesTheRead) {
  add_meetings(3);
  refresh();
  orlavine::testing::TempDir elsewhere;
  ASSERT_TRUE(orlavine::testing::copy_profile_to(elsewhere.path()));
  session::set_file_caches_settle(0s);
  const auto read_at = std::chrono::system_clock::now();
  for (std::size_t m = 0; m < 2; ++m) {
    const auto stamp = file_stamp(*session::transcript_json_path(ids_[m]));
    note_words_copy(ids_[m], *stamp, version_hash(files_[m]), read_at);
  }
  // A stamp it no longer shows.
  const auto old = *file_stamp(*session::transcript_json_path(ids_[2]));
  note_words_copy(ids_[2], old, version_hash(files_[2]), read_at);
  orlavine::testing::write_file(*session::transcript_json_path(ids_[2]), transcript("outra coisa"));
  files_[2] = transcript("outra coisa");
  EXPECT_EQ(refresh_reads(), 1U);
  EXPECT_FALSE(consult({"xilofone"}).uncovered);
  EXPECT_EQ(ruled_out({"reunião"}), 1);
  config::set_profile_dir_override(home_.path());
  session::set_file_caches_settle(0s);
}

// Meetings gone leave pieces that hold nothing of use, which go; pieces of
// which more than half is of no use go into new ones once their waste makes
// a piece.
TEST_F(WordsIndexTest, WhatIsNoLongerOfUseIsLetGo) {
  add_meetings(40);
  refresh();
  ASSERT_EQ(index_files().size(), 5U);
  // The meetings of the first piece (the newest eight) and most of the others.
  std::vector<std::string> kept;
  for (std::size_t m = 0; m < ids_.size(); ++m) {
    if (m < 32 && m % 4 == 0) {
      kept.push_back(ids_[m]);
      continue;
    }
    session::delete_session_files(ids_[m]);
  }
  session::set_file_caches_settle(0s);
  const std::vector<std::string> all = ids_;
  ids_ = kept;
  files_.clear();
  for (const auto& id : ids_) files_.push_back(orlavine::testing::read_file(*session::transcript_json_path(id)));
  EXPECT_EQ(refresh_reads(), 0U);
  EXPECT_LT(index_bytes(), 2 * 8 * 2048 + 4096U);
  EXPECT_EQ(ruled_out({"xilofone"}), 8);
  expect_sound({"reunião 4"}, "let go");
}

TEST_F(WordsIndexTest, ATranscriptChangedWithinTheSettleTimeGetsNoEntryYet) {
  add_meeting(transcript("nada aqui"));
  how_.settle = std::chrono::hours(1);
  refresh();
  const WordsVerdict verdict = consult({"xilofone"});
  EXPECT_TRUE(verdict.uncovered);
  EXPECT_FALSE(verdict.ruled_out[0]);
}

// The index of an earlier version, one file at the folder's name, goes.
TEST_F(WordsIndexTest, AnEarlierVersionsFileMakesWayForTheFolder) {
  add_meetings(3);
  orlavine::testing::write_file(words_index_path(), "ORLPAL01 of an earlier version");
  EXPECT_TRUE(consult({"xilofone"}).uncovered);
  refresh();
  EXPECT_TRUE(fs::is_directory(words_index_path()));
  EXPECT_EQ(ruled_out({"xilofone"}), 3);
}

// What another user put at the index's name, or among its pieces, is never
// read as the index: a refresh sets it aside and makes the user's own.
TEST_F(WordsIndexTest, WhatAnotherUserPutThereIsSetAsideUnread) {
  if (!orlavine::testing::can_become_other_user()) GTEST_SKIP() << orlavine::testing::NOT_ROOT;
  add_meetings(8);
  refresh();
  const fs::path folder = words_index_path();
  const fs::path piece = folder / "peca-0000000000000001";
  const fs::path good = fs::path(folder).concat(".good");
  fs::copy(folder, good, fs::copy_options::recursive);
  const std::string good_piece = orlavine::testing::read_file(good / "peca-0000000000000001");
  ASSERT_EQ(ruled_out({"xilofone"}), 8);
  const auto others = [](const fs::path& at) {
    ASSERT_EQ(::lchown(at.c_str(), orlavine::testing::OTHER_UID, orlavine::testing::OTHER_GID), 0);
  };

  struct Case {
    const char* what;
    fs::path aside;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"another user's folder", fs::path(folder).concat(".alheio"), [&] {
         fs::copy(good, folder, fs::copy_options::recursive);
         others(folder);
       }},
      {"another user's link to the user's folder", fs::path(folder).concat(".alheio"), [&] {
         fs::create_directory_symlink(good, folder);
         others(folder);
       }},
      {"another user's piece", fs::path(piece).concat(".alheio"), [&] {
         fs::copy(good, folder, fs::copy_options::recursive);
         others(piece);
       }},
      {"a FIFO for a piece", fs::path(piece).concat(".alheio"), [&] {
         fs::copy(good, folder, fs::copy_options::recursive);
         fs::remove(piece);
         ASSERT_EQ(::mkfifo(piece.c_str(), 0600), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    fs::remove_all(c.aside);
    c.plant();
    EXPECT_EQ(ruled_out({"xilofone"}), 0);
    EXPECT_TRUE(consult({"xilofone"}).uncovered);
    refresh();
    EXPECT_TRUE(fs::exists(fs::symlink_status(c.aside)));
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(ruled_out({"xilofone"}), 8);
  }
  // The folder the link led to was never written through.
  EXPECT_EQ(orlavine::testing::read_file(good / "peca-0000000000000001"), good_piece);
  EXPECT_EQ(fs::directory_iterator(good) == fs::directory_iterator(), false);
}

}  // namespace
}  // namespace orlavine::search
