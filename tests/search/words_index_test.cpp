// The words index beside the library: it may leave a meeting without a match
// to be read, never rule out one with a match, and an entry counts only while
// the transcript shows the stamp it was made from.
#include "search/words_index.h"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/file_cache.h"
#include "session/file_caches.h"
#include "session/files.h"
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

class WordsIndexTest : public orlavine::testing::TempHomeTest {
 protected:
  // Every file settled: only the stamps tell.
  void SetUp() override { session::set_file_caches_settle(0s); }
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

  void refresh() { ASSERT_TRUE(refresh_words_index(words_index_path(), 0s).ok()); }

  WordsVerdict consult(const std::vector<std::string>& keywords) {
    std::vector<std::string_view> ids(ids_.begin(), ids_.end());
    return consult_words_index(words_index_path(), keyword_groups(keywords), ids,
                               session::library_transcript_stamps(ids));
  }

  // How many meetings a search of `keywords` passes over.
  long ruled_out(const std::vector<std::string>& keywords) {
    const WordsVerdict verdict = consult(keywords);
    return std::count(verdict.ruled_out.begin(), verdict.ruled_out.end(), true);
  }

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
    const auto groups = keyword_groups(keywords);
    const WordsVerdict verdict = consult(keywords);
    EXPECT_FALSE(verdict.uncovered);
    for (std::size_t m = 0; m < ids_.size(); ++m) {
      if (parsed_match(files_[m], groups)) {
        EXPECT_FALSE(verdict.ruled_out[m]) << keywords[0] << " in " << files_[m];
      }
      ruled_out_any = ruled_out_any || verdict.ruled_out[m];
    }
  }
  EXPECT_TRUE(ruled_out_any);
  // Only the meeting that does not fold is left for a word said nowhere.
  const WordsVerdict absent = consult({"xilofone"});
  for (std::size_t m = 0; m < ids_.size(); ++m) {
    // 9 is no text; 12 has the word, though only as a speaker's name.
    EXPECT_EQ(absent.ruled_out[m], m != 9 && m != 12) << files_[m];
  }
  // A group with no word of three bytes rules nothing out, whatever the others do.
  const WordsVerdict short_word = consult({"xilofone", "al"});
  EXPECT_EQ(std::count(short_word.ruled_out.begin(), short_word.ruled_out.end(), true), 0);
}

TEST_F(WordsIndexTest, AnEntryCountsOnlyWhileItsTranscriptShowsTheSameStamp) {
  for (int i = 0; i < 20; ++i) add_meeting(transcript(fmt::format("reunião {}", i)));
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
  // Brought up to date: the changed and the new meetings have entries again.
  refresh();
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

TEST_F(WordsIndexTest, AnIndexThatDoesNotReadWholeRulesNothingOut) {
  for (int i = 0; i < 40; ++i) add_meeting(transcript(fmt::format("reunião {}", i)));
  refresh();
  const fs::path path = words_index_path();
  const std::string good = orlavine::testing::read_file(path);
  ASSERT_EQ(ruled_out({"xilofone"}), 40);

  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string other_version = good;
  other_version[7] = '2';
  std::string table_changed = good;
  table_changed[40] ^= 0x01;  // a byte of the first entry's id
  std::string slices_changed = good;
  const std::size_t slices_at = good.size() - (std::size_t{1} << 14) * ((40 + 7) / 8);
  for (std::size_t at = slices_at; at < good.size(); ++at) slices_changed[at] ^= 0x04;
  const Case cases[] = {
      {"empty", ""},
      {"truncated", good.substr(0, good.size() - 1)},
      {"header only", good.substr(0, 32)},
      {"longer", good + "x"},
      {"another version", other_version},
      {"a table byte changed", table_changed},
      {"every slice changed", slices_changed},
  };
  for (const Case& c : cases) {
    orlavine::testing::write_file(path, c.bytes);
    const WordsVerdict verdict = consult({"xilofone"});
    EXPECT_EQ(std::count(verdict.ruled_out.begin(), verdict.ruled_out.end(), true), 0) << c.what;
    // The table of a changed slice still reads: only the slices fail their check.
    if (std::string_view(c.what) != "every slice changed") {
      EXPECT_TRUE(verdict.uncovered) << c.what;
    }
  }
  // A refresh over a broken index makes it anew from the files.
  orlavine::testing::write_file(path, table_changed);
  refresh();
  EXPECT_EQ(ruled_out({"xilofone"}), 40);
  fs::remove(path);
  refresh();
  EXPECT_EQ(ruled_out({"xilofone"}), 40);
}

// A refresh ended at either step of its write, as a crash there would end
// it: the index left is the old one, whole, and still rules out only what it
// did; the next refresh makes the new one.
TEST_F(WordsIndexTest, ARefreshEndedMidWriteLeavesTheOldIndex) {
  struct Ended {};
  for (int i = 0; i < 10; ++i) add_meeting(transcript(fmt::format("reunião {}", i)));
  refresh();
  orlavine::testing::write_file(*session::transcript_json_path(ids_[2]), transcript("Xilofone novo"));
  for (int step = 1; step <= 2; ++step) {
    static int stop_at;
    static int steps;
    stop_at = step;
    steps = 0;
    set_write_step_hook([](const fs::path&) {
      if (++steps == stop_at) throw Ended{};
    });
    EXPECT_THROW((void)refresh_words_index(words_index_path(), 0s), Ended) << step;
    set_write_step_hook(nullptr);
    const WordsVerdict verdict = consult({"xilofone"});
    EXPECT_TRUE(verdict.uncovered) << step;
    EXPECT_FALSE(verdict.ruled_out[2]) << step;
    EXPECT_EQ(ruled_out({"xilofone"}), 9) << step;
  }
  refresh();
  EXPECT_FALSE(consult({"xilofone"}).uncovered);
  EXPECT_EQ(ruled_out({"xilofone"}), 9);
}

TEST_F(WordsIndexTest, ATranscriptChangedWithinTheSettleTimeGetsNoEntryYet) {
  add_meeting(transcript("nada aqui"));
  session::set_file_caches_settle(0s);
  ASSERT_TRUE(refresh_words_index(words_index_path(), std::chrono::hours(1)).ok());
  const WordsVerdict verdict = consult({"xilofone"});
  EXPECT_TRUE(verdict.uncovered);
  EXPECT_FALSE(verdict.ruled_out[0]);
}

// What another user put at the index's name is set aside unread: even a true
// index rules nothing out there, a FIFO does not hold the search up, and the
// next refresh makes the user's own index in its place.
TEST_F(WordsIndexTest, WhatAnotherUserPutAtItsNameIsSetAsideUnread) {
  if (!orlavine::testing::can_become_other_user()) GTEST_SKIP() << orlavine::testing::NOT_ROOT;
  for (int i = 0; i < 8; ++i) add_meeting(transcript(fmt::format("reunião {}", i)));
  refresh();
  const fs::path path = words_index_path();
  const fs::path aside = fs::path(path).concat(".alheio");
  const std::string good = orlavine::testing::read_file(path);
  ASSERT_EQ(ruled_out({"xilofone"}), 8);
  const fs::path elsewhere = path.parent_path() / "elsewhere";
  const auto others = [](const fs::path& at) {
    ASSERT_EQ(::lchown(at.c_str(), orlavine::testing::OTHER_UID, orlavine::testing::OTHER_GID), 0);
  };

  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"another user's file", [&] {
         orlavine::testing::write_file(path, good);
         others(path);
       }},
      {"the user's link to another user's file", [&] {
         orlavine::testing::write_file(elsewhere, good);
         others(elsewhere);
         fs::create_symlink(elsewhere, path);
       }},
      {"another user's link to the user's file", [&] {
         orlavine::testing::write_file(elsewhere, good);
         fs::create_symlink(elsewhere, path);
         others(path);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path);
    fs::remove(aside);
    fs::remove(elsewhere);
    c.plant();
    const WordsVerdict verdict = consult({"xilofone"});
    EXPECT_TRUE(verdict.uncovered);
    EXPECT_EQ(std::count(verdict.ruled_out.begin(), verdict.ruled_out.end(), true), 0);
    EXPECT_TRUE(fs::exists(fs::symlink_status(aside)));
    refresh();
    const auto status = fs::symlink_status(path);
    EXPECT_TRUE(fs::is_regular_file(status));
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(ruled_out({"xilofone"}), 8);
    // The link's target was never written through.
    if (fs::exists(elsewhere)) {
      EXPECT_EQ(orlavine::testing::read_file(elsewhere), good);
    }
  }
}

}  // namespace
}  // namespace orlavine::search
