/*
 * Checks the meeting folders kept in one JSON file: what each change accepts, answers and writes,
 * how the file is read, and what happens when threads or failures meet. Tests go through the store
 * or plant folders.json by hand, and compare its bytes and modification time to tell a write from
 * no write. Changes take the shared FOLDERS_LOCK while listings do not, which the later tests rely
 * on. A meeting needs a saved record before it can be added to a folder, so save_meeting comes
 * first. Language and settle time are process-wide, so guards put them back.
 */
#include "session/folders.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <latch>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/paths.h"
#include "core/file_cache.h"
#include "core/i18n.h"
#include "core/log.h"
#include "session/deletion.h"
#include "session/ids.h"
#include "session/record.h"
#include "session/store.h"
#include "support/temp_home.h"
#include "sync/write_steps.h"

namespace orlavine::session {
namespace {

namespace fs = std::filesystem;
using orlavine::testing::read_file;
using orlavine::testing::write_file;

// Sets the process-wide language flag for one scope. The exchange stores the new value and keeps
// the old one in a single step, and the destructor puts the old one back, so guards can be nested:
// an inner one in Portuguese ends with the fixture's English in force again.
class Language {
 public:
  explicit Language(bool english) : saved_(UI_ENGLISH.exchange(english)) {}
  ~Language() { UI_ENGLISH.store(saved_); }

 private:
  bool saved_;
};

// Drops the value and keeps only success or the error, so that calls returning different types can
// stand side by side in one array of Status.
template <typename T>
Status status_of(Result<T> result) {
  if (result.ok()) return Ok();
  return Err(std::move(result).error());
}
Status status_of(Status status) { return status; }

// Counts units, not bytes: repeat("é", 100) is 100 characters but 200 bytes in UTF-8, which is how
// the limits are shown to count characters.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Gives the meeting the record that folders_add_session looks for. The assertion inside only
// leaves this helper: a failed save marks the test as failed, but the calling test goes on.
void save_meeting(const std::string& id) {
  SessionRecord record;
  record.id = id;
  record.title = "Reunião " + id;
  record.state = SessionState::Done;
  record.started_at = 1735689600.0;
  ASSERT_TRUE(save_session_record(record).ok());
}

// Old enough that any rewrite shows in the modification time.
const fs::file_time_type kOldTime = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);

class FoldersTest : public orlavine::testing::TempHomeTest {
 protected:
  // English is the default for each test, so messages are compared in English unless a test opens
  // its own Language scope.
  Language language_{true};

  // Writes folders.json by hand in a compact form the store never produces,
  // with an old modification time, so a rewrite changes both.
  void write_folders_by_hand(std::string_view text) {
    write_file(config::folders_path(), text);
    // Has to follow the write, which would otherwise set the time to now.
    fs::last_write_time(config::folders_path(), kOldTime);
  }
  void expect_untouched(std::string_view text, const char* what) {
    // The text alone would miss a rewrite with the same bytes; the time catches that one.
    EXPECT_EQ(read_file(config::folders_path()), text) << what;
    EXPECT_EQ(fs::last_write_time(config::folders_path()), kOldTime) << what;
  }
};

TEST_F(FoldersTest, TitleValidation) {
  const struct {
    std::string title;
    const char* stored;  // null when refused
    const char* english;
    const char* portuguese;
  } cases[] = {
      {"  Projetos  ", "Projetos", nullptr, nullptr},
      {repeat("é", 100), nullptr, nullptr, nullptr},  // 200 bytes, 100 code points: accepted
      {"\u00a0\tX\u3000", "X", nullptr, nullptr},
      {repeat("é", 101), nullptr, "Folder name exceeds 100 characters.", "O nome da pasta passa de 100 caracteres."},
      {" " + repeat("a", 101) + " ", nullptr, "Folder name exceeds 100 characters.",
       "O nome da pasta passa de 100 caracteres."},
      {"   ", nullptr, "Folder name cannot be empty.", "O nome da pasta não pode ficar vazio."},
      {"", nullptr, "Folder name cannot be empty.", "O nome da pasta não pode ficar vazio."},
  };
  for (const auto& c : cases) {
    // An accepted title is created twice, once per language. The second call finds the folder from
    // the first and still succeeds with the stored title, so the same checks hold in both rounds.
    for (bool english : {true, false}) {
      Language language(english);
      auto made = folders_create(c.title, "");
      if (c.english == nullptr) {
        ASSERT_TRUE(made.ok()) << c.title;
        EXPECT_EQ(made->folder.title, c.stored ? std::string(c.stored) : c.title);
      } else {
        ASSERT_FALSE(made.ok()) << c.title;
        EXPECT_EQ(made.error().short_text(), english ? c.english : c.portuguese);
        // The same check guards a rename.
        auto renamed = folders_update("fld-none", c.title, std::nullopt);
        // No folder has the id fld-none, yet the error expected is the one about the title: the
        // title is checked before the folder is looked up.
        ASSERT_FALSE(renamed.ok());
        EXPECT_EQ(renamed.error().short_text(), english ? c.english : c.portuguese);
      }
    }
  }
}

TEST_F(FoldersTest, DescriptionIsLimitedBeforeTrimming) {
  // The limit counts the spaces at the ends. With 496 letters and 4 spaces the text is exactly 500
  // and is accepted, then stored as 496; with 498 letters and 4 spaces it is 502 and refused,
  // although the trimmed text would fit.
  const struct {
    std::string description;
    bool accepted;
    std::string stored;
  } cases[] = {
      {repeat("d", 500), true, repeat("d", 500)},
      {repeat("ç", 500), true, repeat("ç", 500)},
      {"  " + repeat("d", 496) + "  ", true, repeat("d", 496)},
      {"  " + repeat("d", 498) + "  ", false, ""},  // 502 before trimming
      {repeat("d", 501), false, ""},
      {"   ", true, ""},
  };
  // Gives each case its own title. A repeated title would return the folder already there with its
  // old description, and the comparison below would look at the wrong text.
  int n = 0;
  for (const auto& c : cases) {
    auto made = folders_create("Pasta " + std::to_string(n++), c.description);
    if (c.accepted) {
      ASSERT_TRUE(made.ok()) << c.description.size();
      EXPECT_EQ(made->folder.description, c.stored);
    } else {
      ASSERT_FALSE(made.ok()) << c.description.size();
      EXPECT_EQ(made.error().short_text(), "Description exceeds 500 characters.");
      Language portuguese(false);
      EXPECT_EQ(folders_create("x", c.description).error().short_text(), "A descrição passa de 500 caracteres.");
    }
  }
}

TEST_F(FoldersTest, TitlesMatchWithoutCaseAndTheMatchIsNotWritten) {
  // Matching goes beyond ASCII: É matches é, and the capital ẞ matches ß. The last pair also has
  // spaces around it, so the new title is trimmed before it is compared.
  const struct {
    const char* stored;
    const char* again;
  } cases[] = {
      {"Projetos", "PROJETOS"},
      {"équipe", "ÉQUIPE"},
      {"Straße", "  STRAẞE "},
  };
  for (const auto& c : cases) {
    auto first = folders_create(c.stored, "primeira");
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->outcome, FolderOutcome::Created);
    // Read after the first create, then the file is given the old time, so what follows measures
    // the second call alone.
    const std::string file = read_file(config::folders_path());
    fs::last_write_time(config::folders_path(), kOldTime);

    auto second = folders_create(c.again, "ignorada");
    ASSERT_TRUE(second.ok()) << c.again;
    EXPECT_EQ(second->outcome, FolderOutcome::AlreadyExists) << c.again;
    EXPECT_EQ(second->folder.id, first->folder.id);
    // The description passed with a matching title is dropped; the existing folder keeps its own.
    EXPECT_EQ(second->folder.description, "primeira");
    expect_untouched(file, c.again);
  }
  // Six creates over three pairs leave three folders.
  EXPECT_EQ(folders_list().size(), 3u);
}

TEST_F(FoldersTest, EveryOutcomeAndItsWrite) {
  save_meeting("20250101-090000-000");
  save_meeting("20250101-100000-000");
  const std::string a = folders_create("A", "").value().folder.id;
  const std::string b = folders_create("B", "descrição").value().folder.id;

  // Gives the outcome's name, or the error text when the call was refused, so a refusal that was
  // not expected shows its message in the failed comparison.
  const auto outcome = [](const Result<FolderChange>& r) {
    return r.ok() ? std::string(folder_outcome_name(r->outcome)) : r.error().short_text();
  };
  // Tells whether an operation wrote the file. The time is put back a year before each run, so a
  // write leaves a recent time, while a call that changes nothing leaves kOldTime.
  const auto written = [&](auto&& operation) {
    fs::last_write_time(config::folders_path(), kOldTime);
    operation();
    return fs::last_write_time(config::folders_path()) != kOldTime;
  };

  std::string result;
  EXPECT_TRUE(written([&] { result = outcome(folders_add_session(a, "20250101-090000-000")); }));
  EXPECT_EQ(result, "added");
  EXPECT_TRUE(written([&] { result = outcome(folders_add_session(a, "20250101-100000-000")); }));
  EXPECT_EQ(result, "added");
  EXPECT_FALSE(written([&] { result = outcome(folders_add_session(a, "20250101-090000-000")); }));
  EXPECT_EQ(result, "already_in_folder");
  // Meetings stay in the order they were added, and the repeated add neither appends a second copy
  // nor moves the first.
  EXPECT_EQ(folders_list()[0].session_ids, (std::vector<std::string>{"20250101-090000-000", "20250101-100000-000"}));

  EXPECT_TRUE(written([&] { result = outcome(folders_remove_session(a, "20250101-090000-000")); }));
  EXPECT_EQ(result, "removed");
  EXPECT_FALSE(written([&] { result = outcome(folders_remove_session(a, "20250101-090000-000")); }));
  EXPECT_EQ(result, "not_in_folder");

  // A rename may take another folder's title; an empty description clears it;
  // an update that sets nothing, or sets the same values, writes nothing.
  EXPECT_TRUE(written([&] { ASSERT_TRUE(folders_update(a, "B", std::nullopt).ok()); }));
  EXPECT_TRUE(written([&] { ASSERT_EQ(folders_update(b, std::nullopt, "").value().description, ""); }));
  EXPECT_FALSE(written([&] { ASSERT_EQ(folders_update(b, std::nullopt, std::nullopt).value().title, "B"); }));
  // Values are compared after trimming: " B " becomes "B" and the blank description becomes empty,
  // both of which are stored already, so there is nothing to write.
  EXPECT_FALSE(written([&] { ASSERT_TRUE(folders_update(b, " B ", "  ").ok()); }));

  EXPECT_TRUE(written([&] { ASSERT_TRUE(folders_delete(a).ok()); }));
  // Both folders are titled "B" by now, so the one left shows that deletion goes by id and not by
  // title.
  const std::vector<Folder> left = folders_list();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, b);
}

TEST_F(FoldersTest, RemovingTakesEveryCopyOfAnId) {
  // The file holds two folders with one id, and the first lists "x" twice, before and after "y".
  // Removing "x" must leave just "y", not stop at the first copy.
  write_folders_by_hand(
      R"([{"id":"fld-1","title":"T","created_at":1,"session_ids":["x","y","x"]},)"
      R"({"id":"fld-1","title":"again","created_at":2}])");
  auto removed = folders_remove_session("fld-1", "x");
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(removed->outcome, FolderOutcome::Removed);
  EXPECT_EQ(removed->folder.session_ids, std::vector<std::string>{"y"});
  // Deleting removes every folder with the id, the later duplicate included.
  ASSERT_TRUE(folders_delete("fld-1").ok());
  EXPECT_EQ(read_file(config::folders_path()), "[]");
}

TEST_F(FoldersTest, WithoutAFile) {
  save_meeting("20250101-090000-000");
  EXPECT_TRUE(folders_list().empty());
  // The calls run while this array is being built, before any folder has been made, so each of
  // them meets a missing file.
  const struct {
    const char* what;
    Status status;
  } cases[] = {
      {"update", status_of(folders_update("fld-x", "T", std::nullopt))},
      {"delete", folders_delete("fld-x")},
      {"add", status_of(folders_add_session("fld-x", "20250101-090000-000"))},
      {"remove", status_of(folders_remove_session("fld-x", "20250101-090000-000"))},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.status.ok()) << c.what;
    EXPECT_EQ(c.status.error().short_text(), "Folder 'fld-x' not found.") << c.what;
  }
  // A meeting without a record is reported before the missing folder.
  EXPECT_EQ(folders_add_session("fld-x", "20250101-000000-000").error().short_text(),
            "Session '20250101-000000-000' not found.");
  {
    Language portuguese(false);
    EXPECT_EQ(folders_delete("fld-x").error().short_text(), "Pasta 'fld-x' não encontrada.");
    // Neither the folder nor the meeting exists here, and the meeting is the one named: its record
    // is looked up first, also for an id that cannot be a file name.
    EXPECT_EQ(folders_add_session("fld-x", "..").error().short_text(), "Sessão '..' não encontrada.");
  }
  // A refused change must not leave an empty list behind as a new file.
  EXPECT_FALSE(fs::exists(config::folders_path()));

  auto made = folders_create("Primeira", "");
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(folders_list().size(), 1u);
  ASSERT_TRUE(folders_delete(made->folder.id).ok());
  // Deleting the last folder writes an empty list; the file itself stays.
  EXPECT_EQ(read_file(config::folders_path()), "[]");
}

TEST_F(FoldersTest, FileForm) {
  // The values pick out the number and text forms: a whole created_at keeps its ".0", a fraction
  // keeps its digits, quotes are escaped, and an empty description or meeting list is still
  // written.
  const std::vector<Folder> folders = {
      {"fld-20250101-090000-000", "Projetos", "Tudo \"aqui\"", 1735722000.0, {"20250101-090000-000", "b"}},
      {"fld-2", "Vazia", "", 1735722000.1234567, {}},
  };
  ASSERT_TRUE(folders_save(folders).ok());
  // The exact bytes matter: two spaces of indent, keys in this order, an empty list on one line,
  // and no line break at the end.
  EXPECT_EQ(read_file(config::folders_path()),
            "[\n"
            "  {\n"
            "    \"id\": \"fld-20250101-090000-000\",\n"
            "    \"title\": \"Projetos\",\n"
            "    \"description\": \"Tudo \\\"aqui\\\"\",\n"
            "    \"created_at\": 1735722000.0,\n"
            "    \"session_ids\": [\n"
            "      \"20250101-090000-000\",\n"
            "      \"b\"\n"
            "    ]\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"fld-2\",\n"
            "    \"title\": \"Vazia\",\n"
            "    \"description\": \"\",\n"
            "    \"created_at\": 1735722000.1234567,\n"
            "    \"session_ids\": []\n"
            "  }\n"
            "]");
  const std::vector<Folder> back = folders_load();
  EXPECT_TRUE(folders_equal(back, folders));
  // Loading and writing again must give the same bytes, so a change to one folder does not disturb
  // the others.
  EXPECT_EQ(folders_to_json(back), read_file(config::folders_path()));
  EXPECT_EQ(folder_to_value(folders[1]).dump(), R"({"id":"fld-2","title":"Vazia","description":"","created_at":1735722000.1234567,"session_ids":[]})");
}

TEST_F(FoldersTest, ReadingRules) {
  // Spaces around the list, unknown keys and repeated meetings are accepted. A missing or mistyped
  // created_at, a null description, a repeated key, text after the list, an object in place of the
  // list, a byte order mark or invalid UTF-8 makes the whole file unreadable, which a listing
  // shows as no folders.
  const struct {
    const char* text;
    std::size_t folders;  // what a listing shows
  } cases[] = {
      {" \n[{\"id\":\"f\",\"title\":\"T\",\"created_at\":3}]\n ", 1},
      {R"([{"id":"f","title":"T","created_at":1.5,"extra":{"x":[1]},"session_ids":["a","a"]}])", 1},
      {R"([{"id":"f","title":"T"}])", 0},                                  // no created_at
      {R"([{"id":"f","title":"T","created_at":1},{"title":"U","created_at":1}])", 0},  // one bad folder spoils all
      {R"([{"id":"f","title":"T","created_at":"1"}])", 0},
      {R"([{"id":"f","title":"T","created_at":1,"description":null}])", 0},
      {R"([{"id":"f","id":"g","title":"T","created_at":1}])", 0},
      {R"([{"id":"f","title":"T","created_at":1}] x)", 0},
      {R"({"id":"f","title":"T","created_at":1})", 0},
      {"\xef\xbb\xbf[]", 0},
      {"[\"\xff\"]", 0},
  };
  for (const auto& c : cases) {
    write_file(config::folders_path(), c.text);
    EXPECT_EQ(folders_list().size(), c.folders) << c.text;
  }
  write_file(config::folders_path(), R"([{"id":"f","title":"T","created_at":3}])");
  // With only the required keys present, description and session_ids come out empty, and the whole
  // number 3 is read as 3.0.
  const Folder read = folders_load().at(0);
  EXPECT_EQ(read.description, "");
  EXPECT_TRUE(read.session_ids.empty());
  EXPECT_EQ(read.created_at, 3.0);
}

// The list read is shared while the file is unchanged, and read again after any change: through
// the store, by hand, a damaged file, the file gone. A file younger than the settle time is never
// kept (a second change within the file system's time granularity could show the same stamp).
TEST_F(FoldersTest, AListingIsSharedUntilTheFileChanges) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(folders_create("Projetos", "").ok());
  // Compares the two pointers, not the lists they lead to.
  EXPECT_NE(folders_listed(), folders_listed()) << "a file just written is read again";

  // With a settle time of zero, even a file written a moment ago can be shared, so the test need
  // not wait. The destructor restores the usual time even when an assertion leaves the test early,
  // so later tests do not run with zero.
  struct Settle {
    Settle() { set_folders_list_settle(0s); }
    ~Settle() { set_folders_list_settle(FILE_CACHE_SETTLE); }
  } settle;
  const SharedFolders first = folders_listed();
  // The same pointer means the file was not parsed again.
  EXPECT_EQ(folders_listed(), first);
  ASSERT_EQ(first->size(), 1u);

  ASSERT_TRUE(folders_create("Vendas", "").ok());
  const SharedFolders second = folders_listed();
  ASSERT_EQ(second->size(), 2u);
  EXPECT_EQ(second->at(1).title, "Vendas");
  EXPECT_EQ(folders_list().size(), 2u);

  write_folders_by_hand(R"([{"id":"f","title":"T","created_at":3}])");
  ASSERT_EQ(folders_listed()->size(), 1u);
  EXPECT_EQ(folders_listed()->at(0).title, "T");
  // This text lacks the closing bracket. Both hand-written files carry the same old modification
  // time, so the time alone cannot tell them apart; this one is a character shorter.
  write_folders_by_hand(R"([{"id":"f","title":"T","created_at":3})");
  EXPECT_TRUE(folders_listed()->empty());
  fs::remove(config::folders_path());
  // A missing file gives an empty list, not the last one that was read.
  EXPECT_TRUE(folders_listed()->empty());
}

TEST_F(FoldersTest, ADamagedFileIsNeverOverwritten) {
  save_meeting("20250101-090000-000");
  const char* damaged[] = {
      "[{\"id\":\"fld-1\",\"title\":\"Projetos\",\"created_at\":1,\"session_ids\":[]}",  // cut short
      R"([{"id":"fld-1","title":"Projetos"}])",
      "[{\"id\":\"fld-1\",\"title\":\"Proj\xe9tos\",\"created_at\":1}]",  // Latin-1, not UTF-8
  };
  for (const char* text : damaged) {
    write_folders_by_hand(text);
    // A listing shows damage as no folders. A change cannot treat it the same way: starting from
    // an empty list, it would save over whatever the damaged file still holds.
    EXPECT_TRUE(folders_list().empty()) << text;
    // All five kinds of change run against the one damaged file before its bytes and time are
    // checked, so a write by any of them would show.
    const Status changes[] = {
        status_of(folders_create("Nova", "")),
        status_of(folders_update("fld-1", "Outra", std::nullopt)),
        status_of(folders_delete("fld-1")),
        status_of(folders_add_session("fld-1", "20250101-090000-000")),
        status_of(folders_remove_session("fld-1", "x")),
    };
    for (const Status& change : changes) {
      ASSERT_FALSE(change.ok()) << text;
      // Only the start is compared, because the reason for the failed read follows it and differs
      // with the damage.
      EXPECT_TRUE(change.error().short_text().starts_with("The folders file can't be read, so it was left as it is: "))
          << change.error().short_text();
    }
    expect_untouched(text, text);
  }
  Language portuguese(false);
  EXPECT_TRUE(folders_create("Nova", "").error().short_text().starts_with(
      "O arquivo de pastas não pôde ser lido e foi mantido como está: "));
}

TEST_F(FoldersTest, ANewFolderNeverTakesAnIdInUse) {
  // Folders already hold the ids of the coming milliseconds, as when several
  // folders are made within one: the new folder must wait for a free one.
  constexpr int kTaken = 300;
  const auto now = std::chrono::system_clock::now();
  std::vector<Folder> taken;
  for (int ms = 0; ms < kTaken; ++ms) {
    // Takes the ids from now to 299 milliseconds ahead, so the clock is still inside the taken
    // range when the create below starts soon after.
    taken.push_back({"fld-" + session_id_at(now + std::chrono::milliseconds(ms)), "T" + std::to_string(ms), "", 1.0, {}});
  }
  ASSERT_TRUE(folders_save(taken).ok());

  auto made = folders_create("Nova", "");
  ASSERT_TRUE(made.ok());
  const std::string id = made->folder.id;
  EXPECT_TRUE(id.starts_with("fld-")) << id;
  // The prefix has 4 characters and the meeting id 19: 8 for the date, 6 for the time, 3 for the
  // milliseconds and 2 dashes.
  EXPECT_EQ(id.size(), 4u + 19u) << id;
  // The ids have a fixed width with the largest unit first, so comparing them as text also
  // compares their times: the new one must be later than the last one taken.
  EXPECT_GT(id, taken.back().id);

  // Deleting the new folder takes no other with it.
  ASSERT_TRUE(folders_delete(id).ok());
  EXPECT_TRUE(folders_equal(folders_list(), taken));
}

// The window reads the folder list on its own thread after every move of an assistant's burst: a
// change holding the lock through its write must not hold the reader, and a reader among writers
// always finds a whole list, the one before a change or the one after it.
TEST_F(FoldersTest, ListingNeitherWaitsForAChangeNorSeesPartOfOne) {
  save_meeting("20250101-090000-000");
  const std::string folder = folders_create("Todas", "").value().folder.id;
  ASSERT_TRUE(folders_add_session(folder, "20250101-090000-000").ok());
  {
    // Declared before the reader, so the promise is still alive when that thread sets it, even if
    // the assertion below leaves the block early.
    std::promise<std::size_t> listed;
    auto answer = listed.get_future();
    std::jthread reader;                    // joined after the lock is let go, whatever the outcome
    auto held = FOLDERS_LOCK.lock();  // a change between its load and its save
    reader = std::jthread([&] { listed.set_value(folders_list().size()); });
    // The 30 seconds are only a ceiling for failure; the listing is expected to answer while held
    // still has the lock.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the listing waited for the lock";
    EXPECT_EQ(answer.get(), 1u);
  }

  constexpr int kWriters = 4;
  constexpr int kEach = 10;
  for (int t = 0; t < kWriters; ++t) {
    // The records must exist before the writers start, or their adds would be refused. Writer 2
    // with meeting 7 gives 20250102-020000-007.
    for (int i = 0; i < kEach; ++i) save_meeting(fmt::format("20250102-0{}0000-{:03}", t, i));
  }
  std::atomic<bool> done = false;
  // Not guarded by a lock: only the reader thread appends to it, and the test looks at it after
  // the join.
  std::vector<std::size_t> seen;
  std::jthread reader([&] {
    while (!done) {
      const std::vector<Folder> folders = folders_list();
      // The folder holds one meeting before the reader starts, so a true read gives at least 1.
      // Anything but exactly one folder is recorded as 0, which marks a read that missed the list.
      seen.push_back(folders.size() == 1 ? folders[0].session_ids.size() : 0);
    }
  });
  {
    // The end of this block joins the writers, so done is set only after the last add has finished
    // and the reader overlaps all of them.
    std::vector<std::jthread> writers;
    for (int t = 0; t < kWriters; ++t) {
      writers.emplace_back([&folder, t] {
        for (int i = 0; i < kEach; ++i) (void)folders_add_session(folder, fmt::format("20250102-0{}0000-{:03}", t, i));
      });
    }
  }
  done = true;
  reader.join();
  ASSERT_FALSE(seen.empty());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    ASSERT_GE(seen[i], 1u) << "read " << i << " found no whole list";
    if (i > 0) {
      // The writers only add, so a smaller count than the read before would mean that an older
      // list came back.
      ASSERT_GE(seen[i], seen[i - 1]) << "read " << i << " went back";
    }
  }
  // One meeting from the start and 4 times 10 from the writers make 41.
  EXPECT_EQ(folders_list()[0].session_ids.size(), 1u + kWriters * kEach);
}

TEST_F(FoldersTest, EightThreadsAddingAtOnceLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kEach = 6;
  std::vector<std::string> meetings;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      meetings.push_back(fmt::format("20250101-0{}0000-{:03}", t, i));
      save_meeting(meetings.back());
    }
  }
  const std::string folder = folders_create("Todas", "").value().folder.id;

  // Holds each thread until all eight have arrived, so that the adds overlap instead of running
  // one thread after another.
  std::latch start(kThreads);
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kEach; ++i) {
        // Each thread has its own stretch of the array: thread 2 at i = 3 takes index 2 * 6 + 3 =
        // 15. No meeting is added twice, so the outcome has to be Added each time.
        EXPECT_EQ(folders_add_session(folder, meetings[static_cast<std::size_t>(t * kEach + i)]).value().outcome,
                  FolderOutcome::Added);
      }
    });
  }
  // Destroying the threads joins them; the list must not be read before that.
  threads.clear();

  const std::vector<Folder> folders = folders_list();
  ASSERT_EQ(folders.size(), 1u);
  const std::set<std::string> held(folders[0].session_ids.begin(), folders[0].session_ids.end());
  // The count shows a meeting stored twice and the set comparison one that was lost; neither check
  // would be enough alone.
  EXPECT_EQ(folders[0].session_ids.size(), meetings.size());
  EXPECT_EQ(held, std::set<std::string>(meetings.begin(), meetings.end()));
}

// Writers that all read one version of a folder rename it at once: the compare
// and the write are one step under the lock, so exactly one rename lands and
// every other is refused with the folder as that one left it.
TEST_F(FoldersTest, RenamesAtOnceOverOneVersionLandOnce) {
  constexpr int kThreads = 6;
  const std::string folder = folders_create("Lida", "").value().folder.id;
  for (int round = 0; round < 20; ++round) {
    // Read before the threads start, so all six pass the same expected title.
    const std::string read = folders_list().at(0).title;
    std::latch start(kThreads);
    // One slot for each thread, sized beforehand so that the pointers handed out stay valid. A
    // slot is filled when the title no longer matches the one expected; one left empty means that
    // this rename landed.
    std::vector<std::optional<Folder>> stale(kThreads);
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        // The new title differs by round and thread, such as "R3 T2", so once one rename lands the
        // stored title no longer matches what the others read.
        auto done = folders_update(folder, fmt::format("R{} T{}", round, t), std::nullopt,
                                   {.title = read}, &stale[static_cast<std::size_t>(t)]);
        // A refusal over an old title is not an error: the call still succeeds, and only the slot
        // tells the two apart.
        EXPECT_TRUE(done.ok());
      });
    }
    threads.clear();
    const std::string stored = folders_list().at(0).title;
    int landed = 0;
    for (const auto& refused : stale) {
      if (!refused) {
        ++landed;
        continue;
      }
      // The refused threads must have been given the title that the one landed rename stored, not
      // the one they had read.
      EXPECT_EQ(refused->title, stored);
    }
    EXPECT_EQ(landed, 1) << "round " << round;
  }
}

// Runs in a child process: breaks FOLDERS_LOCK and reports on standard error
// each expectation that fails. Returns the number of failures.
int check_broken_lock(const std::string& folder, const std::string& file) {
  int failures = 0;
  // Counts failures instead of using test assertions, because the result has to leave the child
  // process as its exit code.
  const auto check = [&](bool ok, const char* what) {
    if (!ok) {
      ++failures;
      std::fprintf(stderr, "failed: %s\n", what);
    }
  };
  try {
    // The exception destroys this guard while the stack unwinds, and that is what marks the lock
    // as broken.
    auto guard = FOLDERS_LOCK.lock_even_if_poisoned();
    throw std::runtime_error("falha dentro");
  } catch (const std::runtime_error&) {
  }
  check(FOLDERS_LOCK.is_poisoned(), "lock broken");

  const std::string poisoned = "folders lock poisoned: poisoned lock: another task failed inside";
  const Status changes[] = {
      status_of(folders_create("Nova", "")),
      status_of(folders_update(folder, "Outra", std::nullopt)),
      status_of(folders_delete(folder)),
      status_of(folders_add_session(folder, "20250101-090000-000")),
      status_of(folders_remove_session(folder, "20250101-090000-000")),
  };
  for (const Status& change : changes) check(!change.ok() && change.error().short_text() == poisoned, "change refused");
  check(folders_list().size() == 1, "listing still reads");

  const fs::path record = config::notes_dir() / "20250101-090000-000.json";
  LogCapture log;
  // The meeting's files go even though its folder entry cannot be removed; that part fails with
  // the lock's message and is only logged.
  delete_session_files("20250101-090000-000");
  check(!fs::exists(record), "files removed");
  check(log.lines() == std::vector<std::string>{"[folders] remover sessão 20250101-090000-000: " + poisoned},
        "one line logged");
  check(read_file(config::folders_path()) == file, "folders.json untouched");
  // The caller ends the process with _exit, which does not flush standard streams.
  std::fflush(stderr);
  return failures;
}

// Breaking the lock lasts for the life of the process, so the check runs in a
// child process.
// A change whose write of folders.json ends by an exception (a synchronisation
// run is stopped at its writes this way) at either step, before the temporary
// file or before its rename: the exception goes through, the list is as it
// was, and the lock is not broken, so the next change is made. The meeting's
// replacement and removal are the writes a run makes; the rest share their frame.
TEST_F(FoldersTest, AWriteEndedByAnExceptionLeavesTheListAndTheLockWhole) {
  // Not derived from std::exception, so a handler for that type would not stop it on its way out.
  struct Ended {};
  save_meeting("20250101-090000-000");
  const std::string a = folders_create("A", "").value().folder.id;
  ASSERT_TRUE(folders_add_session(a, "20250101-090000-000").ok());
  const std::string file = read_file(config::folders_path());
  // None of these gets its write through, so the meeting stays in the folder and the title stays
  // "A". Each change therefore still has something to write when its turn comes.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"a meeting replaced", [] { (void)folders_replace_session("20250101-090000-000", "20250101-090000-001"); }},
      {"a meeting taken out", [] { (void)folders_replace_session("20250101-090000-000", std::nullopt); }},
      {"a meeting removed", [&] { (void)folders_remove_session(a, "20250101-090000-000"); }},
      {"a rename", [&] { (void)folders_update(a, "B", std::nullopt); }},
  };
  for (const auto& [what, change] : changes) {
    for (std::size_t at : {1u, 2u}) {
      SCOPED_TRACE(fmt::format("{}, step {}", what, at));
      {
        // The test on the target leaves writes to other files alone; the hook ends a change only
        // at the chosen step of folders.json.
        sync::testing::WriteSteps steps([&](const fs::path& target, std::size_t n) {
          if (target == config::folders_path() && n == at) throw Ended{};
        });
        EXPECT_THROW(change(), Ended);
      }
      EXPECT_EQ(read_file(config::folders_path()), file);
      EXPECT_FALSE(FOLDERS_LOCK.is_poisoned());
    }
  }
  // The same rename that was stopped above now goes through, which shows that neither the list nor
  // the lock kept anything from the failed attempts.
  ASSERT_TRUE(folders_update(a, "B", std::nullopt).ok());
  EXPECT_EQ(folders_list()[0].title, "B");
}

TEST_F(FoldersTest, ABrokenLockStopsChangesButNotListingOrFileDeletion) {
  save_meeting("20250101-090000-000");
  const std::string folder = folders_create("Projetos", "").value().folder.id;
  ASSERT_TRUE(folders_add_session(folder, "20250101-090000-000").ok());
  const std::string file = read_file(config::folders_path());

  // In this style the child starts the test program afresh and runs this test again up to the next
  // statement, instead of going on from a fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The number of failed checks becomes the exit code, so 0 means that all of them held.
  EXPECT_EXIT(_exit(check_broken_lock(folder, file)), ::testing::ExitedWithCode(0), "");
  // The lock was broken in the child's memory only; in this process it still works for the tests
  // that follow.
  EXPECT_FALSE(FOLDERS_LOCK.is_poisoned());
}

}  // namespace
}  // namespace orlavine::session
