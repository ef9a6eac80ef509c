#include "session/file_caches.h"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <thread>
#include <functional>
#include <string>
#include <vector>

#include "config/paths.h"
#include "core/file_version.h"
#include "core/dir_watch.h"
#include "core/json_read.h"
#include "core/utf8.h"
#include "session/files.h"
#include "session/participants.h"
#include "session/store.h"
#include "session/transcript.h"
#include "support/temp_home.h"

namespace orlavine::session {
namespace {

using namespace std::chrono_literals;

// The field-limited readers against reading the whole file the way the
// detail view does, on texts where skipping a value goes wrong first:
// escapes, a quote or backslash inside a skipped string, unicode escapes,
// nested values, and faults that sit only in the fields not kept.
TEST(FieldLimitedReads, RosterIsWhatTheWholeParticipantsFileGives) {
  const std::string_view texts[] = {
      R"({"roster": ["Ana \"A\" Souza", "Bob\\", "Jo\u00e3o", "\ud83d\ude00 Zé"], "speaking": []})",
      R"({"speaking": [{"name": "x\"}, {\"name\": 1", "start": 1, "end": 2, "extra": {"a": [1, {"b": "\\\""}]}}],
          "roster": ["A"]})",
      R"({"roster": [], "speaking": [{"name": "\u0041\n\t\/", "start": -0.0, "end": 1e3}], "other": "\"]"})",
      R"({"roster": ["A"], "speaking": [{"name": 1, "start": 1, "end": 2}]})",
      R"({"roster": ["A"], "speaking": [{"name": "\ud800", "start": 1, "end": 2}]})",
      R"({"roster": ["A"], "speaking": [{"name": "a\qb", "start": 1, "end": 2}]})",
      "{\"roster\": [\"A\"], \"speaking\": [{\"name\": \"\xC3\", \"start\": 1, \"end\": 2}]}",
      R"({"roster": ["A"], "speaking": [{"name": "a", "start": 1, "end": 2}]} x)",
      R"({"roster": ["A"], "speaking": [], "roster": ["B"]})",
      R"({"roster": "A", "speaking": []})",
  };
  for (std::string_view text : texts) {
    std::optional<std::vector<std::string>> whole;
    if (auto doc = parse_json_document(text)) {
      if (auto p = participants_from_node(*doc)) whole = p->roster;
    }
    EXPECT_EQ(participant_roster_of(text), whole) << text;
  }
}

TEST(FieldLimitedReads, SpeakersAreWhatTheWholeTranscriptGives) {
  const std::string_view texts[] = {
      R"([{"start": 0, "end": 1, "speaker": "Ana \"A\"", "channel": "outros", "text": "\"speaker\": \"Eve\""},
          {"start": 1, "end": 2, "speaker": "Jo\u00e3o", "text": "a\\\"b", "extra": [{"speaker": "Nested"}]},
          {"start": 2, "end": 3, "speaker": "Ana \"A\"", "text": "\ud83d\ude00"}])",
      R"([{"start": 0, "end": 1, "speaker": "A", "text": "x"}, {"start": 1, "end": 2, "speaker": "B", "text": 5}])",
      R"([{"start": 0, "end": 1, "speaker": "A", "text": "\udc00"}])",
      "[{\"start\": 0, \"end\": 1, \"speaker\": \"A\", \"text\": \"ok\xFF\"}]",
      R"([{"start": 0, "end": 1, "speaker": "A", "text": "x", "text": "y"}])",
      R"([{"start": 0, "end": 1, "speaker": "A", "text": "x"},])",
      R"([{"start": 0, "end": 1, "speaker": "A", "channel": 1, "text": "x"}])",
      R"([{"start": 0, "end": 1, "speaker": "A", "channel": "a", "channel": "b", "text": "x"}])",
      R"([{"start": 0, "speaker": "A", "text": "x"}])",
      R"([{"start": 0, "end": 1, "speaker": 7, "text": "x"}])",
      R"([{"start": 0, "end": 1, "speaker": "A", "text": "x", "Speaker": 1, "channel": null}])",
      R"([{"start": -1.5e300, "end": 18446744073709551616, "text": "x", "speaker": "A", "channel": "voce"}])",
      R"([{"start": 0, "end": 1, "speaker": "A", "text": "x"}, "text"])",
      R"([])",
      // The shape the program writes, read without the full reader, beside
      // the ways a text can leave that shape.
      R"([
  {"start": 0.0, "end": 1.5, "speaker": "Ana \"A\"\t\\", "channel": "outros", "text": "oi \"x\" \/ \n"},
  {"start": 1e-7, "end": -2.5E+12, "speaker": "A\/B", "channel": "", "text": ""},
  {"start": 3, "end": 4, "speaker": "A/B", "channel": "voce", "text": "Zé"},
  {"start": 5, "end": 6, "speaker": "Ana \"A\"\t\\", "channel": "voce", "text": "de novo"}
])",
      "\t[ {\"start\":0,\"end\":1,\"speaker\":\"A\",\"channel\":\"c\",\"text\":\"t\"} ,\r\n"
      "{ \"start\" : 1 , \"end\" : 2 , \"speaker\" : \"B\" , \"channel\" : \"c\" , \"text\" : \"t\" } ] \n",
      R"([{"start": 0, "end": 1, "speaker": "Jo\u00e3o", "channel": "c", "text": "t"}])",
      R"([{"start": 0, "end": 1, "speaker": "João", "channel": "c", "text": "\ud83d\ude00"}])",
      R"([{"start": 0, "end": 1, "speaker": "A", "channel": "c", "text": "\x"}])",
      R"([{"start": 01, "end": 1, "speaker": "A", "channel": "c", "text": "t"}])",
      R"([{"start": -, "end": 1, "speaker": "A", "channel": "c", "text": "t"}])",
      R"([{"start": 1., "end": 1, "speaker": "A", "channel": "c", "text": "t"}])",
      R"([{"start": 1e400, "end": 1, "speaker": "A", "channel": "c", "text": "t"}])",
      R"([{"start": 123456789012345678901234567890, "end": 1, "speaker": "A", "channel": "c", "text": "t"}])",
      R"([{"start": 0.1234567890123456789012345, "end": 1, "speaker": "A", "channel": "c", "text": "t"}])",
      R"([{"start": +1, "end": 1, "speaker": "A", "channel": "c", "text": "t"}])",
      R"([{"start": true, "end": 1, "speaker": "A", "channel": "c", "text": "t"}])",
      R"([{"end": 1, "start": 0, "speaker": "A", "channel": "c", "text": "t"}])",
      R"([{"start": 0, "end": 1, "speaker": "A", "channel": "c", "text": "t", "extra": 1}])",
      R"([{"start": 0, "end": 1, "speaker": "A", "channel": "c", "text": "t"},])",
      R"([{"start": 0, "end": 1, "speaker": "A", "channel": "c", "text": "t"}] [])",
      R"([{"start": 0, "end": 1, "speaker": "A", "channel": "c", "text": "t"})",
      "[{\"start\": 0, \"end\": 1, \"speaker\": \"A\x01\", \"channel\": \"c\", \"text\": \"t\"}]",
      "[{\"start\": 0, \"end\": 1, \"speaker\": \"A\", \"channel\": \"c\", \"text\": \"t\xC3\"}]",
      "[{\"start\": 0, \"end\": 1, \"speaker\": \"A\", \"channel\": \"c\", \"text\": \"t\xC3\xA9\xE2\x82\"}]",
      "\xEF\xBB\xBF[]",
      "[{\"start\": 0, \"end\": 1, \"speaker\": \"A\", \"channel\": \"c\", \"text\": \"t\"}]\v",
      R"([{"st\u0061rt": 0, "end": 1, "speaker": "A", "channel": "c", "text": "t"}])",
  };
  // Segments of empty strings written without white space: past some
  // thousands of them, past the bound on what the full reader may build.
  const auto crowded = [](int segments) {
    std::string text = "[";
    for (int i = 0; i < segments; ++i) text += R"({"start":0,"end":0,"speaker":"","channel":"","text":""},)";
    text.back() = ']';
    return text;
  };
  const std::string within = crowded(5000), past = crowded(20000);
  std::vector<std::string_view> all(std::begin(texts), std::end(texts));
  all.push_back(within);
  all.push_back(past);
  all.push_back(std::string_view(within).substr(0, 5000));  // cut inside
  for (std::string_view text : all) {
    std::vector<std::string> whole;
    if (auto doc = parse_json_document(text)) {
      if (auto segments = segments_from_node(*doc)) {
        for (const Segment& s : *segments) {
          if (std::find(whole.begin(), whole.end(), s.speaker) == whole.end()) whole.push_back(s.speaker);
        }
      }
    }
    EXPECT_EQ(transcript_speakers_of(text), whole) << text.substr(0, 400);
    if (is_valid_utf8(text)) {
      EXPECT_EQ(transcript_speakers_of_utf8(text), whole) << text.substr(0, 400);
    }
  }
}

// With every file counting as settled, so the entries are kept: each change
// the program makes to a meeting shows at the next read, though it keeps the
// file's size and comes within the same second.
// Both ways the library learns of changes: the kernel's reports, and, where
// it has none (here refused on purpose), a look at every file's stamp.
class FileCachesTest : public orlavine::testing::TempHomeTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    DirWatch::set_disabled_for_tests(!GetParam());
    set_file_caches_settle(0s);
  }
  void TearDown() override {
    set_file_caches_settle(FILE_CACHE_SETTLE);
    DirWatch::set_disabled_for_tests(false);
  }
};
INSTANTIATE_TEST_SUITE_P(Watched, FileCachesTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Watched" : "Unwatched"; });

TEST_P(FileCachesTest, AChangedFileIsReadAgain) {
  SessionRecord record;
  record.id = "20250101-100000-000";
  record.title = "Ana";
  ASSERT_TRUE(save_session_record(record).ok());
  ASSERT_TRUE(write_participants(record.id, {{"Ana"}, {}}).ok());
  ASSERT_TRUE(write_transcript(record.id, {{0, 1, "Ana", "outros", "oi"}}).ok());
  const auto read_all = [&] {
    return std::make_tuple(list_session_records().at(0).title, load_participant_roster(record.id),
                           load_transcript_speakers(record.id));
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(read_all(), std::make_tuple(std::string("Ana"), std::optional<Names>(Names{"Ana"}), Names{"Ana"}));
  EXPECT_EQ(read_all(), std::make_tuple(std::string("Ana"), std::optional<Names>(Names{"Ana"}), Names{"Ana"}));

  record.title = "Bia";
  ASSERT_TRUE(save_session_record(record).ok());
  ASSERT_TRUE(write_participants(record.id, {{"Bia"}, {}}).ok());
  ASSERT_TRUE(write_transcript(record.id, {{0, 1, "Bia", "outros", "oi"}}).ok());
  EXPECT_EQ(read_all(), std::make_tuple(std::string("Bia"), std::optional<Names>(Names{"Bia"}), Names{"Bia"}));

  // Files that stop reading, and files that go, are not answered from the cache.
  orlavine::testing::write_file(*transcript_json_path(record.id), "[{]");
  orlavine::testing::write_file(*participants_path(record.id), "{");
  EXPECT_EQ(read_all(), std::make_tuple(std::string("Bia"), std::optional<Names>(), Names{}));
  std::filesystem::remove(*record_path(record.id));
  std::filesystem::remove(*transcript_json_path(record.id));
  EXPECT_TRUE(list_session_records().empty());
  EXPECT_TRUE(load_transcript_speakers(record.id).empty());
}


// Records gone and come at the newest end, the oldest end and between, alone
// and together: the listing always names what the notes folder holds.
TEST_P(FileCachesTest, RecordsGoneAndAddedAnywhereInTheOrderShowAtTheNextCall) {
  namespace fs = std::filesystem;
  const auto id = [](int n) { return fmt::format("20250101-1000{:02}-000", n); };
  const auto save = [&](int n) {
    SessionRecord record;
    record.id = id(n);
    record.title = "T";
    ASSERT_TRUE(save_session_record(record).ok());
  };
  const auto listed = [] {
    std::vector<std::string> out;
    for (const SharedRecord& record : library_records()) out.push_back(record->id);
    return out;
  };
  std::vector<int> held = {10, 20, 30, 40, 50};
  for (int n : held) save(n);
  struct Step {
    std::vector<int> remove, add;
  };
  const Step steps[] = {
      {{50}, {}}, {{10}, {}}, {{30}, {}}, {{}, {60}}, {{}, {5}}, {{}, {25}},
      {{60, 5}, {1, 70, 35}}, {{1, 20, 25, 35, 40, 70}, {}}, {{}, {10, 20}},
  };
  for (const Step& step : steps) {
    for (int n : step.remove) {
      fs::remove(*record_path(id(n)));
      std::erase(held, n);
    }
    for (int n : step.add) {
      save(n);
      held.push_back(n);
    }
    std::sort(held.begin(), held.end(), std::greater<>());
    std::vector<std::string> expected;
    for (int n : held) expected.push_back(id(n));
    EXPECT_EQ(listed(), expected) << "after removing " << step.remove.size() << ", adding " << step.add.size();
  }
}

// Files just written, younger than the settle time: where changes are
// reported, a second walk over the whole library reads no file at all, and
// after a change it reads that one file, whoever made the change and however.
class WatchedLibraryTest : public orlavine::testing::TempHomeTest {};

TEST_F(WatchedLibraryTest, AWalkReadsOnlyTheFilesThatChanged) {
  constexpr int kMeetings = 30;
  std::vector<std::string> ids;
  for (int i = 0; i < kMeetings; ++i) {
    SessionRecord record;
    record.id = fmt::format("20250101-1000{:02}-000", i);
    record.title = fmt::format("Reunião {}", i);
    ASSERT_TRUE(save_session_record(record).ok());
    ASSERT_TRUE(write_participants(record.id, {{fmt::format("Pessoa {}", i)}, {}}).ok());
    ASSERT_TRUE(write_transcript(record.id, {{0, 1, "Você", "voce", "oi"}}).ok());
    ids.push_back(record.id);
  }
  // What a participant search looks at, with what it found.
  const auto walk = [&] {
    std::vector<std::string> seen;
    for (const SharedRecord& record : library_records()) {
      seen.push_back(record->title);
      for (const auto& name : library_roster(record->id).value_or(std::vector<std::string>())) seen.push_back(name);
      for (const auto& name : library_speakers(record->id)) seen.push_back(name);
      if (auto notes = library_private_notes(record->id)) seen.push_back(*notes);
    }
    return seen;
  };
  const auto reads_of = [&](std::vector<std::string>& seen) {
    const std::size_t before = library_file_reads();
    seen = walk();
    return library_file_reads() - before;
  };
  std::vector<std::string> seen;
  EXPECT_EQ(reads_of(seen), 4u * kMeetings);  // record, roster, transcript and the missing notes of each
  EXPECT_EQ(reads_of(seen), 0u);
  EXPECT_EQ(seen.size(), 3u * kMeetings);

  const std::string& id = ids[7];
  struct Change {
    const char* what;
    std::function<void()> apply;
    std::string shows;
  };
  const Change changes[] = {
      {"the title, through the store", [&] { ASSERT_TRUE(set_session_title(id, "Reunião X").ok()); }, "Reunião X"},
      {"the roster, written in place by another program",
       [&] { orlavine::testing::write_file(*participants_path(id), R"({"roster": ["Pessoa Y"], "speaking": []})"); },
       "Pessoa Y"},
      {"the transcript, through the store",
       [&] { ASSERT_TRUE(write_transcript(id, {{0, 1, "Bia", "outros", "oi"}}).ok()); }, "Bia"},
      {"private notes, new", [&] { orlavine::testing::write_file(*private_notes_path(id), "nota"); }, "nota"},
  };
  for (const Change& change : changes) {
    change.apply();
    EXPECT_EQ(reads_of(seen), 1u) << change.what;
    EXPECT_NE(std::find(seen.begin(), seen.end(), change.shows), seen.end()) << change.what;
    EXPECT_EQ(reads_of(seen), 0u) << change.what;
  }
  std::filesystem::remove(*record_path(id));
  EXPECT_EQ(reads_of(seen), 1u);  // the look that finds it gone
  EXPECT_EQ(library_records().size(), kMeetings - 1u);
}

// What the kernel does not report for a watched folder: a change of the file
// a private-notes link of the user's leads to, and another notes folder at
// the path (the link re-aimed, the data folder restored from a copy). Each
// shows at the next call.
TEST_F(WatchedLibraryTest, ChangesBeyondTheWatchedFoldersShowAtTheNextCall) {
  namespace fs = std::filesystem;
  const fs::path elsewhere = home_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(config::data_dir());
  const fs::path disk_a = elsewhere / "a", disk_b = elsewhere / "b";
  const auto aim_notes_at = [&](const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path fresh = elsewhere / "notes.link";
    fs::create_directory_symlink(folder, fresh);
    fs::rename(fresh, config::notes_dir());  // in one step, as a user's `ln -sfn` does
  };
  const auto save = [](const char* id, const char* title) {
    SessionRecord record;
    record.id = id;
    record.title = title;
    ASSERT_TRUE(save_session_record(record).ok());
  };
  const auto titles = [] {
    std::vector<std::string> out;
    for (const SharedRecord& record : library_records()) out.push_back(record->title);
    return out;
  };
  const std::string id = "20250101-100000-000";
  aim_notes_at(disk_b);
  save("20250102-100000-000", "Na pasta B");
  aim_notes_at(disk_a);
  save(id.c_str(), "Na pasta A");

  // The private notes as the user's own link to a file kept elsewhere.
  const fs::path kept_notes = elsewhere / "nota.md";
  orlavine::testing::write_file(kept_notes, "um");
  fs::create_symlink(kept_notes, *private_notes_path(id));
  EXPECT_EQ(titles(), std::vector<std::string>{"Na pasta A"});
  ASSERT_NE(library_private_notes(id), nullptr);
  EXPECT_EQ(*library_private_notes(id), "um");
  orlavine::testing::write_file(kept_notes, "dois");
  ASSERT_NE(library_private_notes(id), nullptr);
  EXPECT_EQ(*library_private_notes(id), "dois");
  // The same for a record file that is a link.
  const fs::path kept_record = elsewhere / "registro.json";
  fs::rename(*record_path(id), kept_record);
  fs::create_symlink(kept_record, *record_path(id));
  EXPECT_EQ(titles(), std::vector<std::string>{"Na pasta A"});
  std::string record_text = orlavine::testing::read_file(kept_record);
  record_text.replace(record_text.find("Na pasta A"), 10, "Mudou em A");
  orlavine::testing::write_file(kept_record, record_text);
  EXPECT_EQ(titles(), std::vector<std::string>{"Mudou em A"});

  aim_notes_at(disk_b);
  EXPECT_EQ(titles(), std::vector<std::string>{"Na pasta B"});
  EXPECT_EQ(library_private_notes(id), nullptr);

  // The data folder put back from a copy.
  fs::remove(config::notes_dir());
  fs::create_directory(config::notes_dir());
  save(id.c_str(), "Original");
  EXPECT_EQ(titles(), std::vector<std::string>{"Original"});
  const fs::path copy = home_.path() / "copia";
  fs::copy(config::data_dir(), copy, fs::copy_options::recursive);
  const fs::path copied_record = copy / "notes" / (id + ".json");
  std::string text = orlavine::testing::read_file(copied_record);
  text.replace(text.find("Original"), 8, "Da cópia");
  orlavine::testing::write_file(copied_record, text);
  orlavine::testing::write_file(copy / "notes" / (id + ".private.md"), "da cópia");
  fs::rename(config::data_dir(), home_.path() / "antiga");
  fs::rename(copy, config::data_dir());
  EXPECT_EQ(titles(), std::vector<std::string>{"Da cópia"});
  ASSERT_NE(library_private_notes(id), nullptr);
  EXPECT_EQ(*library_private_notes(id), "da cópia");
}

// Record files that are the user's own links, in a watched notes folder: a
// change of the file a link leads to is reported by no watch, so each shows
// at the next call, every time, however many records the library holds; a
// link removed or replaced by a plain file is followed no more.
TEST_F(WatchedLibraryTest, ARecordLinksTargetChangedInPlaceShowsAtEveryCall) {
  namespace fs = std::filesystem;
  set_file_caches_settle(0s);  // every entry settled: only the stamps tell
  const fs::path elsewhere = home_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  const auto save = [](const std::string& id, const std::string& title) {
    SessionRecord record;
    record.id = id;
    record.title = title;
    ASSERT_TRUE(save_session_record(record).ok());
  };
  for (int i = 0; i < 20; ++i) save(fmt::format("20250101-1000{:02}-000", i), "Outra");
  const auto title_of = [](const std::string& id) {
    for (const SharedRecord& record : library_records()) {
      if (record->id == id) return record->title;
    }
    return std::string("(none)");
  };
  // Two records moved elsewhere, each left as a link to where it went.
  const std::string linked[] = {"20250101-100003-000", "20250101-100011-000"};
  for (const std::string& id : linked) {
    const fs::path target = elsewhere / (id + ".json");
    fs::rename(*record_path(id), target);
    fs::create_symlink(target, *record_path(id));
  }
  EXPECT_EQ(title_of(linked[0]), "Outra");
  const auto retitle = [&](const std::string& id, const std::string& title) {
    const fs::path target = elsewhere / (id + ".json");
    std::string text = orlavine::testing::read_file(target);
    const std::size_t at = text.find("\"title\"");
    const std::size_t start = text.find('"', text.find(':', at)) + 1;
    text.replace(start, text.find('"', start) - start, title);
    orlavine::testing::write_file(target, text);  // in place: the same inode
  };
  for (const char* title : {"Um", "Dois dois", "Três três três"}) {
    for (const std::string& id : linked) retitle(id, title);
    EXPECT_EQ(title_of(linked[0]), title);
    EXPECT_EQ(title_of(linked[1]), title);
  }
  // One link removed, the other replaced by a plain file of its own.
  fs::remove(*record_path(linked[0]));
  EXPECT_EQ(title_of(linked[0]), "(none)");
  fs::remove(*record_path(linked[1]));
  save(linked[1], "Simples");
  EXPECT_EQ(title_of(linked[1]), "Simples");
  retitle(linked[1], "Longe daqui");
  EXPECT_EQ(title_of(linked[1]), "Simples");
  EXPECT_EQ(library_records().size(), 19u);
  set_file_caches_settle(FILE_CACHE_SETTLE);
}

// The transcripts' stamps the words index goes by: those of the speakers'
// entries where the library holds them, else a look at each file, so that a
// library without its index reads no transcript for them; none for a
// transcript that is missing, the user's link, or too young to name one
// version. The versions carry the hash of the very bytes.
TEST_F(WatchedLibraryTest, TranscriptStampsNeedNoTranscriptRead) {
  namespace fs = std::filesystem;
  set_file_caches_settle(0s);
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    ids.push_back(fmt::format("20250101-1000{:02}-000", i));
    SessionRecord record;
    record.id = ids.back();
    ASSERT_TRUE(save_session_record(record).ok());
    if (i == 3) continue;  // no transcript
    ASSERT_TRUE(write_transcript(ids.back(), {{0, 1, fmt::format("Fala {}", i), "outros", "oi"}}).ok());
  }
  const fs::path elsewhere = home_.path() / "elsewhere.json";
  fs::rename(*transcript_json_path(ids[4]), elsewhere);
  fs::create_symlink(elsewhere, *transcript_json_path(ids[4]));
  const std::vector<std::string_view> views(ids.begin(), ids.end());
  const auto expected = [&] {
    std::vector<std::optional<FileStamp>> out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      out.push_back(i == 3 || i == 4 ? std::nullopt : file_stamp(*transcript_json_path(ids[i])));
    }
    return out;
  };
  (void)library_records();
  const std::size_t before = library_file_reads();
  EXPECT_EQ(library_transcript_stamps(views), expected());
  EXPECT_EQ(library_file_reads(), before);
  (void)library_speakers(views);
  EXPECT_EQ(library_transcript_stamps(views), expected());
  ASSERT_TRUE(write_transcript(ids[1], {{0, 1, "Outra fala", "outros", "oi"}}).ok());
  EXPECT_EQ(library_transcript_stamps(views), expected());
  const auto versions = library_transcript_versions(views);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ASSERT_EQ(versions[i].has_value(), expected()[i].has_value()) << i;
    if (!versions[i]) continue;
    EXPECT_EQ(versions[i]->stamp, *expected()[i]) << i;
    EXPECT_EQ(versions[i]->hash, version_hash(orlavine::testing::read_file(*transcript_json_path(ids[i])))) << i;
  }
  set_file_caches_settle(FILE_CACHE_SETTLE);
  EXPECT_EQ(library_transcript_stamps(views), std::vector<std::optional<FileStamp>>(ids.size()));  // just written
  EXPECT_EQ(library_transcript_versions(views), std::vector<std::optional<FileVersion>>(ids.size()));
  // A caller that answers now may take what it just read of them.
  const auto unsettled = library_transcript_versions(views, false, true);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ASSERT_EQ(unsettled[i].has_value(), i != 3 && i != 4) << i;
    if (!unsettled[i]) continue;
    EXPECT_EQ(unsettled[i]->stamp, file_stamp(*transcript_json_path(ids[i]))) << i;
    EXPECT_EQ(unsettled[i]->hash, version_hash(orlavine::testing::read_file(*transcript_json_path(ids[i])))) << i;
  }
}

// A flag the other thread waits on; opening it again is harmless.
struct Gate {
  std::atomic<bool> open{false};
  void let_through() {
    open = true;
    open.notify_all();
  }
  void wait() { open.wait(false); }
};

// Meetings with a transcript each, their records read: the files a caller
// and the spare time's readers contend for.
std::vector<std::string> meetings_with_transcripts(int count) {
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i) {
    SessionRecord record;
    record.id = fmt::format("20250101-1000{:02}-000", i);
    EXPECT_TRUE(save_session_record(record).ok());
    EXPECT_TRUE(write_transcript(record.id, {{0, 1, fmt::format("Fala {}", i), "outros", "oi"}}).ok());
    ids.push_back(record.id);
  }
  (void)library_records();
  return ids;
}

// Starts the spare time's reading of `views`, waits until a hook holds it
// at `held`, and checks that a caller's speakers of the same meetings come
// meanwhile ("Fala <i>" each), before `release` lets the spare time go on;
// `what` names what the caller would have waited for.
void answers_while_the_spare_time_is_held(const std::vector<std::string_view>& views, Gate& held, Gate& release,
                                          std::string_view what) {
  std::jthread warm_up([&] { (void)library_transcript_versions(views, true); });
  held.wait();
  auto answered = std::async(std::launch::async, [&] { return library_speakers(views); });
  const bool in_time = answered.wait_for(60s) == std::future_status::ready;  // a guard, not a measure
  release.let_through();
  ASSERT_TRUE(in_time) << "the caller waited for " << what;
  const auto speakers = answered.get();
  for (std::size_t i = 0; i < views.size(); ++i) {
    EXPECT_EQ(speakers[i], std::vector<std::string>{fmt::format("Fala {}", i)}) << i;
  }
}

// The warm-up's readers run at the lowest priority, and on a busy machine
// barely run: a caller that needs a file one of them holds open reads it
// itself and answers, the held read still held.
TEST_F(WatchedLibraryTest, ACallerDoesNotWaitForTheSpareTimesReadOfAFileItNeeds) {
  set_file_caches_settle(0s);
  const auto ids = meetings_with_transcripts(3);
  const std::vector<std::string_view> views(ids.begin(), ids.end());
  const std::filesystem::path held_file = *transcript_json_path(ids[0]);
  Gate held, release;
  LibraryTestHooks hooks;
  hooks.before_read = [&](const std::filesystem::path& path, bool spare) {
    if (!spare || path != held_file) return;
    held.let_through();
    release.wait();
  };
  set_library_test_hooks(std::move(hooks));
  answers_while_the_spare_time_is_held(views, held, release, "the held read");
  // What the caller read is kept: the held read, let go, stores nothing over it.
  const auto versions = library_transcript_versions(views);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ASSERT_TRUE(versions[i]) << i;
    EXPECT_EQ(versions[i]->hash, version_hash(orlavine::testing::read_file(*transcript_json_path(ids[i])))) << i;
  }
  set_library_test_hooks({});
}

// The spare time's looks at the files whose entries the index holds take
// none of the callers' time: a caller meanwhile answers.
TEST_F(WatchedLibraryTest, ACallerDoesNotWaitForTheSpareTimesLooks) {
  set_file_caches_settle(0s);
  const auto ids = meetings_with_transcripts(3);
  const std::vector<std::string_view> views(ids.begin(), ids.end());
  (void)library_speakers(views);
  ASSERT_TRUE(write_library_index_now().ok());
  // A new run, each transcript showing another stamp at its size (as after
  // a copy): the index's entries are held until a look, and a read, tell.
  set_file_caches_settle(0s);
  for (const auto& id : ids) {
    std::filesystem::permissions(*transcript_json_path(id), std::filesystem::perms::owner_read,
                                 std::filesystem::perm_options::add);
  }
  Gate held, release;
  LibraryTestHooks hooks;
  hooks.spare_looks = [&] {
    held.let_through();
    release.wait();
  };
  set_library_test_hooks(std::move(hooks));
  answers_while_the_spare_time_is_held(views, held, release, "the spare time's looks");
  set_library_test_hooks({});
}

// The other way round, the spare time reads nothing a caller is reading: it
// takes what the caller stores (the words index's keeper would otherwise
// read a copied library's transcripts a second time beside a search).
TEST_F(WatchedLibraryTest, TheSpareTimeTakesWhatACallerIsReadingWithoutReadingItAgain) {
  set_file_caches_settle(0s);
  const auto ids = meetings_with_transcripts(2);
  const std::vector<std::string_view> views(ids.begin(), ids.end());
  const std::filesystem::path held_file = *transcript_json_path(ids[0]);
  Gate held, release;
  std::atomic<int> spare_reads{0};
  LibraryTestHooks hooks;
  hooks.before_read = [&](const std::filesystem::path& path, bool spare) {
    if (spare) {
      ++spare_reads;
      release.let_through();  // it did not wait: the caller may go on
    } else if (path == held_file) {
      held.let_through();
      release.wait();
    }
  };
  hooks.awaiting = [&] { release.let_through(); };
  set_library_test_hooks(std::move(hooks));
  std::optional<FileVersion> callers;
  std::jthread caller([&] { callers = library_transcript_versions({views[0]})[0]; });
  held.wait();
  const auto spare = library_transcript_versions(views, true);
  caller.join();
  set_library_test_hooks({});
  EXPECT_EQ(spare_reads.load(), 1);  // the other transcript only
  ASSERT_TRUE(callers);
  ASSERT_TRUE(spare[0]);
  EXPECT_EQ(*spare[0], *callers);
  EXPECT_EQ(spare[0]->hash, version_hash(orlavine::testing::read_file(held_file)));
  EXPECT_TRUE(spare[1]);
}

// Readers walking the library while the program rewrites a meeting: none
// sees a torn value, and once the writes end every reader sees the last one.
TEST_F(WatchedLibraryTest, ReadersAtOnceWithAWriterSeeTheLastWrite) {
  for (int i = 0; i < 8; ++i) {
    SessionRecord record;
    record.id = fmt::format("20250101-1000{:02}-000", i);
    record.title = "T0";
    ASSERT_TRUE(save_session_record(record).ok());
    ASSERT_TRUE(write_participants(record.id, {{"P0"}, {}}).ok());
  }
  const std::string id = "20250101-100003-000";
  std::atomic<bool> writing{true};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (writing) {
        for (const SharedRecord& record : library_records()) {
          if (record->title.size() < 2 || record->title[0] != 'T') ++torn;
          const auto roster = library_roster(record->id);
          if (!roster || roster->size() != 1 || (*roster)[0][0] != 'P') ++torn;
        }
      }
    });
  }
  for (int n = 1; n <= 40; ++n) {
    ASSERT_TRUE(set_session_title(id, fmt::format("T{}", n)).ok());
    ASSERT_TRUE(write_participants(id, {{fmt::format("P{}", n)}, {}}).ok());
  }
  writing = false;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn, 0);
  for (const SharedRecord& record : library_records()) {
    if (record->id != id) continue;
    EXPECT_EQ(record->title, "T40");
    EXPECT_EQ(library_roster(id), std::optional<std::vector<std::string>>(std::vector<std::string>{"P40"}));
  }
}

}  // namespace
}  // namespace orlavine::session
