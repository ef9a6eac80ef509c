#include "session/library_index.h"

#include <gtest/gtest.h>

#include <fmt/core.h>
#include <fmt/ranges.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "config/paths.h"
#include "core/dir_watch.h"
#include "core/file_cache.h"
#include "session/file_caches.h"
#include "session/files.h"
#include "session/participants.h"
#include "session/private_notes.h"
#include "session/store.h"
#include "session/transcript.h"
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
    DirWatch::set_disabled_for_tests(false);
  }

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

  // What a walk gives with no index at all: the truth of the files.
  std::vector<std::string> truth() {
    fs::remove(index_path());
    restart();
    auto seen = walk().seen;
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
  struct stat st {};
  ASSERT_EQ(::stat(index_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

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

// An index that does not read as one is set aside or passed over, never
// believed in part, and a good one takes its place once the library is read.
TEST_P(LibraryIndexTest, AnIndexThatDoesNotReadCountsAsNone) {
  for (int n = 0; n < 4; ++n) add_meeting(n, n == 0);
  const Walk first = walk();
  ASSERT_TRUE(write_library_index_now().ok());
  const std::string good = orlavine::testing::read_file(index_path());
  // An entry that says another title, with the true stamp: believed only
  // while the index is whole.
  std::string lying = good;
  const std::size_t title = lying.find("Reunião 0");
  ASSERT_NE(title, std::string::npos);
  lying.replace(title, 9, "Reunião X");

  struct Case {
    const char* what;
    std::function<void()> plant;
    bool set_aside;
  };
  const Case cases[] = {
      {"missing", [] { fs::remove(index_path()); }, false},
      {"cut short", [&] { orlavine::testing::write_file(index_path(), good.substr(0, good.size() - 20)); }, false},
      {"cut at an entry's end", [&] {
         orlavine::testing::write_file(index_path(), good.substr(0, good.rfind("end ")));
       }, false},
      {"of another version", [&] {
         std::string other = good;
         other[other.find('1')] = '9';
         orlavine::testing::write_file(index_path(), other);
       }, false},
      {"a count that is off", [&] {
         std::string other = good;
         other.replace(other.rfind("end "), std::string::npos, "end 999\n");
         orlavine::testing::write_file(index_path(), other);
       }, false},
      {"not an index", [] { orlavine::testing::write_file(index_path(), "{\"meetings\": []}"); }, false},
      {"not text", [] { orlavine::testing::write_file(index_path(), std::string("\xff\xfe\0", 3)); }, false},
      {"a FIFO", [] { ASSERT_EQ(::mkfifo(index_path().c_str(), 0600), 0); }, true},
      {"another user's file", [&] {
         orlavine::testing::write_file(index_path(), lying);
         ASSERT_EQ(::lchown(index_path().c_str(), orlavine::testing::OTHER_UID, orlavine::testing::OTHER_GID), 0);
       }, true},
      {"the user's link to another user's file", [&] {
         const fs::path elsewhere = config::profile_dir() / "elsewhere";
         orlavine::testing::write_file(elsewhere, lying);
         ASSERT_EQ(::lchown(elsewhere.c_str(), orlavine::testing::OTHER_UID, orlavine::testing::OTHER_GID), 0);
         fs::create_symlink(elsewhere, index_path());
       }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!orlavine::testing::can_become_other_user() && c.set_aside) continue;
    fs::remove(index_path());
    fs::remove(fs::path(index_path()).concat(".alheio"));
    c.plant();
    restart();
    const Walk walked = walk();
    EXPECT_EQ(walked.seen, first.seen);
    EXPECT_EQ(walked.reads, first.reads);  // every file, as with no index
    EXPECT_EQ(fs::exists(fs::symlink_status(fs::path(index_path()).concat(".alheio"))), c.set_aside);
    ASSERT_TRUE(write_library_index_now().ok());
    EXPECT_EQ(orlavine::testing::read_file(index_path()), good);
  }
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
  index.records.push_back({record.id, FileStamp{1, 2, 3, -4, 5}, std::make_shared<const SessionRecord>(record)});
  // Left out, to be read from their files: one with failed pieces, one that
  // would not read back the same.
  SessionRecord pieces = record;
  pieces.failed_pieces = FailedPieces{1, {}};
  index.records.push_back({"pieces", FileStamp{}, std::make_shared<const SessionRecord>(pieces)});
  SessionRecord nan = record;
  nan.started_at = std::numeric_limits<double>::quiet_NaN();
  index.records.push_back({"nan", FileStamp{}, std::make_shared<const SessionRecord>(nan)});
  index.rosters.push_back({"a", FileStamp{7, 8, 9, 10, 11},
                           std::make_shared<const std::optional<PackedNames>>(PackedNames(Names{"", "2:ab", "x\ny"}))});
  index.rosters.push_back({"b", FileStamp{}, std::make_shared<const std::optional<PackedNames>>()});
  index.speakers.push_back({"c", FileStamp{}, names({})});
  index.speakers.push_back({"d d", FileStamp{}, names({"Você", "10:"})});
  index.notes.push_back({"e", FileStamp{}, std::make_shared<const std::string>("end 0\n")});
  const auto back = decode_library_index(encode_library_index(index));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->records.size(), 1u);
  EXPECT_EQ(*back->records[0].value, record);
  EXPECT_EQ(back->records[0].stamp, index.records[0].stamp);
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

// An index of many entries, made in parts at once, reads back whole and in
// order; one entry anywhere that does not read (its value cut, or bytes that
// are not UTF-8 in a name or a value) makes the whole of it count as none.
TEST(LibraryIndexBytes, AManyEntryIndexReadsBackWholeOrNotAtAll) {
  constexpr int kMeetings = 6000;
  LibraryIndex index;
  for (int n = 0; n < kMeetings; ++n) {
    SessionRecord record;
    record.id = fmt::format("20250101-{:06}-000", n);
    record.title = fmt::format("Reunião {}", n);
    const FileStamp stamp{1, static_cast<std::uint64_t>(n), n, n, n};
    index.records.push_back({record.id, stamp, std::make_shared<const SessionRecord>(record)});
    index.speakers.push_back({record.id, stamp, std::make_shared<const PackedNames>(Names{fmt::format("Zé {}", n)})});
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
  }
}

}  // namespace
}  // namespace orlavine::session
