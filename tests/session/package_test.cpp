/*
 * Covers a meeting's trip into a single JSON package file and back: export, read, preview and
 * import. The tests store a meeting or write a package by hand in a temporary home, make those
 * calls, then compare the files on disk, the loaded record and the exact error text. The fixture
 * pins the time zone, because new ids come from the local start time, and the interface language,
 * because error texts follow it. Preview and import are linked: once a path has been previewed,
 * importing it takes the same bytes or refuses. The later tests bound waiting, memory and locking.
 */
#include "session/package.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <latch>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/paths.h"
#include "core/fs.h"
#include "core/i18n.h"
#include "core/json_read.h"
#include "session/files.h"
#include "session/participants.h"
#include "session/private_notes.h"
#include "session/store.h"
#include "session/transcript.h"
#include "support/eventually.h"
#include "support/other_user.h"
#include "support/peak_memory.h"
#include "support/temp_home.h"
#include "support/thread_state.h"
#include "helpers.h"

namespace orlavine::session {
namespace {

namespace fs = std::filesystem;
using orlavine::testing::mode_of;
using testing::LocalZone;
using orlavine::testing::read_file;
using orlavine::testing::write_file;

// Switches the global interface language for one scope. The exchange hands back the value it
// replaces, so guards nest: the fixture sets English, an inner block sets Portuguese, and the end
// of that block brings English back for the rest of the test.
class Language {
 public:
  explicit Language(bool english) : saved_(UI_ENGLISH.exchange(english)) {}
  ~Language() { UI_ENGLISH.store(saved_); }

 private:
  bool saved_;
};

// 2025-01-01 12:00:00 UTC, 09:00:00 in the test zone.
constexpr double kNoon = 1735732800.0;

// A finished meeting with a summary but no note, transcript or participants, which tests add as
// files of their own. The times carry fractions that binary doubles hold exactly, so kNoon +
// 3600.5 must appear in the exported text as 1735736400.5.
SessionRecord sample_record() {
  SessionRecord r;
  r.id = "20250101-090000-000";
  r.title = "Reunião de teste";
  r.state = SessionState::Done;
  r.started_at = kNoon + 0.25;
  r.ended_at = kNoon + 3600.5;
  r.duration_seconds = 3600.25;
  r.has_summary = true;
  r.summary_backend = "outro";
  r.summary = "# Nota\n\nResumo";
  return r;
}

// The second text has quotes, a line break and an accent, so a round trip also covers escaping and
// UTF-8.
const std::vector<Segment> kSegments = {
    {0.4, 2.0, "Você", "voce", "Bom dia"},
    {3.0, 5.5, "Ana", "outros", "Olá \"todos\"\ncom quebra"},
};
const Participants kParticipants = {{"Ana", "Bruno"}, {{"Ana", 1.0, 2.5}}};

class PackageTest : public orlavine::testing::TempHomeTest {
 protected:
  LocalZone zone_{"BRT3"};
  // The expected texts are the English ones unless a test nests another Language.
  Language language_{true};

  fs::path package_path(const std::string& name = "p.orla") const { return home_.path() / name; }

  // A package written by hand: the document's members over a minimal valid one.
  fs::path write_package(const Json& members, const std::string& name = "p.orla") const {
    Json document = {{"magic", "orlavine.meeting"},
                     {"version", 1},
                     {"record", {{"id", "x"}, {"title", "Importada"}, {"state", "done"}, {"started_at", kNoon}}}};
    // Members replace whole top-level entries and are not merged into them: a test that passes
    // "record" must give every field the reader needs. With the default name, each call overwrites
    // the package of the call before.
    for (const auto& [key, value] : members.items()) document[key] = value;
    write_file(package_path(name), json_pretty(document));
    return package_path(name);
  }
};

// Gives an absent file a text of its own, so that it cannot pass for an empty one; an empty note
// and no note are different outcomes here. The path must have been built, since it is dereferenced
// without a check.
std::string read_or_missing(const Result<fs::path>& path) {
  auto text = read_text_file(*path);
  return text.ok() ? *text : "<missing>";
}

TEST_F(PackageTest, ExportThenImportGivesTheSameMeeting) {
  const SessionRecord record = sample_record();
  ASSERT_TRUE(save_session_record(record).ok());
  ASSERT_TRUE(write_atomic(*note_path(record.id), "# Nota\n\nTexto").ok());
  ASSERT_TRUE(write_atomic(*private_notes_path(record.id), "minhas notas").ok());
  ASSERT_TRUE(write_transcript(record.id, kSegments).ok());
  ASSERT_TRUE(write_participants(record.id, kParticipants).ok());

  ASSERT_TRUE(export_meeting(record.id, package_path()).ok());
  const std::string text = read_file(package_path());
  // Members in byte order, pretty, the version last and no final newline.
  EXPECT_TRUE(text.starts_with("{\n  \"exported_at\": ")) << text;
  EXPECT_NE(text.find(",\n  \"magic\": \"orlavine.meeting\",\n  \"note_md\": \"# Nota\\n\\nTexto\",\n  \"participants\": {"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"record\": {\n    \"duration_seconds\": 3600.25,\n    \"ended_at\": 1735736400.5,"),
            std::string::npos)
      << text;
  // In byte order "segments" comes just before "version", so the bracket that closes the segment
  // list must be the last thing ahead of the version.
  EXPECT_TRUE(text.ends_with("\n  ],\n  \"version\": 1\n}")) << text;

  // Counts calls of the callback handed to the import: one for an import that succeeds, none for
  // one that fails, as AFailedWriteEndsTheImportWithoutWakingTheSync checks.
  int kicks = 0;
  auto imported = import_meeting(package_path(), [&] { ++kicks; });
  ASSERT_TRUE(imported.ok()) << imported.error().full_text();
  EXPECT_EQ(kicks, 1);
  // The original holds -000 in the same library, so the copy takes -001.
  EXPECT_EQ(imported->id, "20250101-090000-001");
  // The id is the one field that may differ, both in the record returned and in the one read back
  // from disk.
  SessionRecord expected = record;
  expected.id = imported->id;
  EXPECT_EQ(*imported, expected);
  EXPECT_EQ(load_session_record(imported->id).value(), expected);
  EXPECT_EQ(read_or_missing(note_path(imported->id)), "# Nota\n\nTexto");
  EXPECT_EQ(read_or_missing(private_notes_path(imported->id)), "minhas notas");
  EXPECT_EQ(load_segments(imported->id), kSegments);
  // Compared with the original's file instead of a literal: the copy's text must be exactly what
  // write_transcript made for the same segments.
  EXPECT_EQ(read_or_missing(transcript_text_path(imported->id)), read_or_missing(transcript_text_path(record.id)));
  EXPECT_EQ(load_participants(imported->id), kParticipants);
}

TEST_F(PackageTest, AMeetingWithOnlyItsRecord) {
  SessionRecord record = sample_record();
  ASSERT_TRUE(save_session_record(record).ok());
  ASSERT_TRUE(export_meeting(record.id, package_path()).ok());
  // Missing files do not drop members from the package: texts become "", segments an empty list
  // and participants null. The import then treats them differently. The note and both transcript
  // files are written even when empty, while private notes and participants leave no file.
  const Json document = parse_json(read_file(package_path())).value();
  EXPECT_EQ(document["note_md"], "");
  EXPECT_EQ(document["private_notes"], "");
  EXPECT_EQ(document["segments"], Json::array());
  EXPECT_TRUE(document["participants"].is_null());

  auto imported = import_meeting(package_path(), {});
  ASSERT_TRUE(imported.ok());
  EXPECT_EQ(read_or_missing(note_path(imported->id)), "");  // an empty note is still written
  EXPECT_FALSE(fs::exists(*private_notes_path(imported->id)));
  EXPECT_EQ(read_or_missing(transcript_json_path(imported->id)), "[]");
  EXPECT_EQ(read_or_missing(transcript_text_path(imported->id)), "");
  EXPECT_FALSE(fs::exists(*participants_path(imported->id)));
}

TEST_F(PackageTest, ExportFailures) {
  // This has to run before the record is saved, since it covers an id with no meeting behind it.
  // The next id is refused for its form: it would lead out of the folder.
  EXPECT_FALSE(export_meeting("20250101-090000-000", package_path()).ok());
  EXPECT_FALSE(fs::exists(package_path()));
  EXPECT_FALSE(export_meeting("../x", package_path()).ok());
  ASSERT_TRUE(save_session_record(sample_record()).ok());
  // The export does not create a missing parent folder; the system's own error text comes through.
  auto written = export_meeting("20250101-090000-000", home_.path() / "no-folder" / "p.orla");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().short_text(), "No such file or directory (os error 2)");
}

// Export writes only what an import takes: a meeting whose package would be
// larger than a package may be, or would hold what the reader refuses (a
// transcript file nested to the limit, one level deeper in the package), is
// not exported, and the export says why; one just within is exported, and
// previewed and imported whole.
TEST_F(PackageTest, ExportWritesOnlyWhatAnImportTakes) {
  const SessionRecord record = sample_record();
  ASSERT_TRUE(save_session_record(record).ok());
  // The letter n needs no escaping in JSON, so the package is the note's size plus a small fixed
  // amount for the rest. A note of exactly the limit therefore goes over it, while one 4096 bytes
  // shorter leaves enough room for the record and the member names.
  const auto export_with_note = [&](std::size_t note_bytes) {
    EXPECT_TRUE(write_atomic(*note_path(record.id), std::string(note_bytes, 'n')).ok());
    return export_meeting(record.id, package_path());
  };
  auto refused = export_with_note(MAX_MEETING_PACKAGE_BYTES);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().short_text(), "The meeting is too large for a .orla package (more than 32 MiB).");
  EXPECT_FALSE(fs::exists(package_path()));
  {
    Language portuguese(false);
    EXPECT_EQ(export_with_note(MAX_MEETING_PACKAGE_BYTES).error().short_text(),
              "A reunião é grande demais para um pacote .orla (mais de 32 MiB).");
  }

  ASSERT_TRUE(export_with_note(MAX_MEETING_PACKAGE_BYTES - 4096).ok());
  EXPECT_LE(fs::file_size(package_path()), MAX_MEETING_PACKAGE_BYTES);
  EXPECT_EQ(preview_meeting_package(package_path()).value().title, record.title);
  auto imported = import_meeting(package_path(), {});
  ASSERT_TRUE(imported.ok()) << imported.error().full_text();
  EXPECT_EQ(read_or_missing(note_path(imported->id)).size(), MAX_MEETING_PACKAGE_BYTES - 4096);
  // Removed so that the check further down, that no package exists, speaks of the refused export
  // and not of this one.
  fs::remove(package_path());

  // A short note takes size out of play, so the next refusal can only come from the transcript.
  ASSERT_TRUE(write_atomic(*note_path(record.id), "nota").ok());
  // 127 nested arrays parse as a document of their own, which the next line confirms. Inside the
  // package's outer object they reach 128 levels, one more than the reader takes, so the export
  // has to refuse although the file is only 254 bytes long.
  write_file(*transcript_json_path(record.id), std::string(127, '[') + std::string(127, ']'));
  ASSERT_TRUE(parse_json_document(read_file(*transcript_json_path(record.id))).ok());
  refused = export_meeting(record.id, package_path());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().short_text(), "The meeting's transcript or participants are too large for a .orla package.");
  EXPECT_FALSE(fs::exists(package_path()));
  {
    Language portuguese(false);
    EXPECT_EQ(export_meeting(record.id, package_path()).error().short_text(),
              "A transcrição ou os participantes da reunião são grandes demais para um pacote .orla.");
  }
}

// The package holds the private notes: it is the user's alone from its first
// byte, in any folder and under any umask.
TEST_F(PackageTest, TheExportedPackageIsTheUsersAlone) {
  ASSERT_TRUE(save_session_record(sample_record()).ok());
  const fs::path fresh = package_path("fresh.orla");
  const fs::path earlier = package_path("earlier.orla");
  write_file(earlier, "an earlier export");
  // Readable by others on purpose: a replaced package must get the new mode and not inherit that
  // of the file it replaces.
  fs::permissions(earlier, fs::perms(0644));
  // With an empty umask nothing strips permission bits, so the 0600 below has to come from the
  // export itself. The umask belongs to the whole process; the results go into a bool and are
  // asserted after it is restored, because a failed ASSERT would return early and leave it at 0.
  const mode_t umask_before = ::umask(0);
  const bool exported = export_meeting("20250101-090000-000", fresh).ok() &&
                        export_meeting("20250101-090000-000", earlier).ok();
  ::umask(umask_before);
  ASSERT_TRUE(exported);
  for (const fs::path& path : {fresh, earlier}) {
    EXPECT_EQ(mode_of(path), 0600u) << path;
    EXPECT_TRUE(read_file(path).starts_with("{\n  \"exported_at\": ")) << path;
  }
  // Written beside the target and renamed: nothing else is left in the folder.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(home_.path())) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{".orlavine", "earlier.orla", "fresh.orla"}));
}

// A shared folder (like /tmp) where another user put a file and a link at
// names the user may pick: neither is written through, replaced or changed.
TEST_F(PackageTest, AnExportOntoAFileOrLinkSomeoneElsePutThereFailsAndLeavesIt) {
  ASSERT_TRUE(save_session_record(sample_record()).ok());
  const fs::path shared = home_.path() / "shared";
  // The other user needs search permission on the home to reach the shared folder inside it.
  fs::permissions(home_.path(), fs::perms(0755));
  fs::create_directories(shared);
  // The leading 1 is the sticky bit: everyone may create names here, but a file can be removed or
  // renamed only by its owner, the folder's owner or root.
  fs::permissions(shared, fs::perms(01777));
  const fs::path victim = home_.path() / "victim.txt";
  write_file(victim, "the user's own file");
  const fs::path planted_file = shared / "reuniao.orla";
  const fs::path planted_link = shared / "atalho.orla";
  const bool other_user = orlavine::testing::can_become_other_user();
  // Reports through its return value, as it may run under another user: 0 for success, 1 when the
  // file could not be made, 2 when the link could not. The fchmod is needed because the umask may
  // have taken bits from the 0666 given to open; the file must be writable by the exporting user,
  // so that permissions alone would not stop an overwrite.
  const auto plant = [&]() {
    const int file = ::open(planted_file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (file < 0 || ::write(file, "theirs", 6) != 6 || ::fchmod(file, 0666) != 0) return 1;
    ::close(file);
    return ::symlink(victim.c_str(), planted_link.c_str()) == 0 ? 0 : 2;
  };
  // When the process cannot switch users, the same steps run as the current user. The link case
  // still holds then, but the planted file is the user's own and is not tried below.
  ASSERT_EQ(other_user ? orlavine::testing::run_as_other_user(plant) : plant(), 0);
  struct stat file_before {};
  ASSERT_EQ(::lstat(planted_file.c_str(), &file_before), 0);

  std::vector<fs::path> refused = {planted_link};
  // The user's own regular file may be replaced (the save dialog asked); another user's may not.
  if (other_user) refused.push_back(planted_file);
  for (const fs::path& path : refused) {
    for (bool english : {true, false}) {
      Language language(english);
      auto written = export_meeting("20250101-090000-000", path);
      ASSERT_FALSE(written.ok()) << path;
      EXPECT_EQ(written.error().short_text(),
                path.string() + (english ? " already exists and is not a file of yours; choose another name."
                                         : " já existe e não é um arquivo seu; escolha outro nome."));
    }
  }
  EXPECT_EQ(read_file(victim), "the user's own file");
  EXPECT_EQ(fs::read_symlink(planted_link), victim);
  struct stat file_after {};
  ASSERT_EQ(::lstat(planted_file.c_str(), &file_after), 0);
  // Contents alone would not show a file swapped for another with the same text. An unchanged
  // inode, owner and mode show that nothing was renamed over it, and the listing below that no
  // temporary file stayed behind.
  EXPECT_EQ(file_after.st_ino, file_before.st_ino);
  EXPECT_EQ(file_after.st_uid, file_before.st_uid);
  EXPECT_EQ(file_after.st_mode, file_before.st_mode);
  EXPECT_EQ(read_file(planted_file), "theirs");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(shared)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"atalho.orla", "reuniao.orla"}));
}

// The refusals also fix the order of the checks: JSON syntax, then the magic, the version, the
// presence of a record, and whether that record reads. Version 2 without a record is thus reported
// as a newer version, not as a package with no meeting. Only a version written as an integer above
// 1 is refused; 2.0, 2e0 and "2" pass. The magic must match exactly, including case and trailing
// spaces.
TEST_F(PackageTest, ReadingRefusals) {
  const char* not_package_en = "This is not a Orlavine package.";
  const char* not_package_pt = "Isso não é um pacote Orlavine.";
  const char* unreadable_en = "Unreadable meeting in package.";
  const char* unreadable_pt = "Reunião do pacote ilegível.";
  // The smallest record that reads. The cases above the passing ones show that dropping the title,
  // or writing the state as "Done", makes it unreadable.
  const char* record = R"("record":{"id":"x","title":"T","state":"done","started_at":1})";
  const struct {
    std::string text;
    const char* english;  // null when the package reads
    const char* portuguese;
  } cases[] = {
      {"{ not json", "Invalid .orla file.", "Arquivo .orla inválido."},
      {"", "Invalid .orla file.", "Arquivo .orla inválido."},
      {"{}", not_package_en, not_package_pt},
      {"[]", not_package_en, not_package_pt},
      {R"({"magic":"Orlavine.Meeting"})", not_package_en, not_package_pt},
      {R"({"magic":7})", not_package_en, not_package_pt},
      {R"({"magic":"orlavine.meeting "})", not_package_en, not_package_pt},
      {R"({"magic":"orlavine.meeting","version":2})", "Package was made by a newer version of Orlavine.",
       "Pacote feito por uma versão mais nova do Orlavine."},
      {R"({"magic":"orlavine.meeting","version":3,)" + std::string(record) + "}",
       "Package was made by a newer version of Orlavine.", "Pacote feito por uma versão mais nova do Orlavine."},
      {R"({"magic":"orlavine.meeting","version":1})", "Package has no meeting.", "Pacote sem reunião."},
      {R"({"magic":"orlavine.meeting"})", "Package has no meeting.", "Pacote sem reunião."},
      {R"({"magic":"orlavine.meeting","record":null})", unreadable_en, unreadable_pt},
      {R"({"magic":"orlavine.meeting","record":[]})", unreadable_en, unreadable_pt},
      {R"({"magic":"orlavine.meeting","record":{"id":"x","state":"done","started_at":1}})", unreadable_en,
       unreadable_pt},
      {R"({"magic":"orlavine.meeting","record":{"id":"x","title":"T","state":"Done","started_at":1}})",
       unreadable_en, unreadable_pt},
      // Versions that pass: missing, 0, 1, negative, with a fraction or exponent, another type.
      {"{\"magic\":\"orlavine.meeting\"," + std::string(record) + "}", nullptr, nullptr},
      {"{\"magic\":\"orlavine.meeting\",\"version\":1," + std::string(record) + "}", nullptr, nullptr},
      {"{\"magic\":\"orlavine.meeting\",\"version\":0," + std::string(record) + "}", nullptr, nullptr},
      {"{\"magic\":\"orlavine.meeting\",\"version\":-4," + std::string(record) + "}", nullptr, nullptr},
      {"{\"magic\":\"orlavine.meeting\",\"version\":2.5," + std::string(record) + "}", nullptr, nullptr},
      {"{\"magic\":\"orlavine.meeting\",\"version\":2.0," + std::string(record) + "}", nullptr, nullptr},
      {"{\"magic\":\"orlavine.meeting\",\"version\":2e0," + std::string(record) + "}", nullptr, nullptr},
      {"{\"magic\":\"orlavine.meeting\",\"version\":\"2\"," + std::string(record) + "}", nullptr, nullptr},
      {"{\"magic\":\"orlavine.meeting\",\"version\":null," + std::string(record) + "}", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    write_file(package_path(), c.text);
    for (bool english : {true, false}) {
      Language language(english);
      auto read = read_meeting_package(package_path());
      // Packages that read are not imported here, so the notes folder must still be empty after
      // the loop.
      if (c.english == nullptr) {
        EXPECT_TRUE(read.ok()) << c.text;
        continue;
      }
      ASSERT_FALSE(read.ok()) << c.text;
      EXPECT_EQ(read.error().short_text(), english ? c.english : c.portuguese) << c.text;
      // Preview and import refuse with the same texts and write nothing.
      EXPECT_EQ(preview_meeting_package(package_path()).error().short_text(), read.error().short_text());
      EXPECT_EQ(import_meeting(package_path(), {}).error().short_text(), read.error().short_text());
    }
  }
  // The existence test has to come first: is_empty throws for a path that is not there.
  EXPECT_FALSE(fs::exists(config::notes_dir()) && !fs::is_empty(config::notes_dir()));

  // A file that can't be read gives the read error's own text.
  EXPECT_EQ(read_meeting_package(home_.path() / "missing.orla").error().short_text(),
            "No such file or directory (os error 2)");
  // The byte 0xff cannot occur in UTF-8. The text is rejected before it is looked at as JSON,
  // hence the decoding error in place of the invalid file message.
  write_file(package_path(), "{\"magic\":\"orlavine.meeting\xff\"}");
  EXPECT_EQ(read_meeting_package(package_path()).error().short_text(), "stream did not contain valid UTF-8");
}

// The id inside the package, "x", is not used, and a repeated import is not taken for a duplicate:
// both start at the same second, so the second copy gets the next free suffix. These imports also
// show that no preview is required first.
TEST_F(PackageTest, ImportingOnePackageTwiceGivesTwoIdsOfOneBase) {
  int kicks = 0;
  const fs::path path = write_package(Json::object());
  EXPECT_EQ(import_meeting(path, [&] { ++kicks; }).value().id, "20250101-090000-000");
  EXPECT_EQ(import_meeting(path, [&] { ++kicks; }).value().id, "20250101-090000-001");
  EXPECT_EQ(kicks, 2);
  EXPECT_EQ(list_session_records().size(), 2u);
}

TEST_F(PackageTest, ImportsAtTheSameTimeNeverShareAnId) {
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    // Each round starts a minute later, so round 3 gives the base 20250101-090300. No earlier
    // round has used it, and both threads find -000 free when they begin.
    Json record = {{"id", "x"}, {"title", "T"}, {"state", "done"}, {"started_at", kNoon + 60.0 * round}};
    const fs::path path = write_package({{"record", record}}, "p" + std::to_string(round) + ".orla");
    // Holds each thread until both have arrived, so that the two searches for a free id overlap as
    // much as possible.
    std::latch start(2);
    std::string ids[2];
    {
      // The jthreads join at the end of the enclosing block, so both ids are written before they
      // are read.
      std::jthread a([&] {
        start.arrive_and_wait();
        ids[0] = import_meeting(path, {}).value().id;
      });
      std::jthread b([&] {
        start.arrive_and_wait();
        ids[1] = import_meeting(path, {}).value().id;
      });
    }
    const std::string base = fmt::format("20250101-09{:02}00", round);
    // Compared as sets because either thread may win -000. A shared id would leave a set of one
    // element.
    EXPECT_EQ(std::set<std::string>(ids, ids + 2), (std::set<std::string>{base + "-000", base + "-001"}));
  }
  EXPECT_EQ(list_session_records().size(), 2u * kRounds);
}

TEST_F(PackageTest, TheNewIdComesFromTheLocalStartTime) {
  // The start is rounded down to a whole second, so 0.1 s before noon UTC gives 085959, and the
  // fraction does not reach the suffix, which counts up from 000. Day 181 after 1 January 2025 is
  // 1 July, and time 0 is 21:00 on the last day of 1969 in a zone three hours behind UTC.
  const struct {
    double started_at;
    const char* id;
  } cases[] = {
      {kNoon + 0.9, "20250101-090000-000"},
      {kNoon - 0.1, "20250101-085959-000"},
      {kNoon + 86400.0 * 181 + 0.5, "20250701-090000-000"},  // no summer time in the zone
      {0.0, "19691231-210000-000"},
  };
  for (const auto& c : cases) {
    // The package's own id is well formed but of another date, so an import that kept it would be
    // noticed.
    const fs::path path = write_package(
        {{"record", {{"id", "20990101-000000-000"}, {"title", "T"}, {"state", "done"}, {"started_at", c.started_at}}}});
    EXPECT_EQ(import_meeting(path, {}).value().id, c.id) << c.started_at;
  }
  // No date to take an id from: an id of now.
  const fs::path path = write_package({{"record", {{"id", "x"}, {"title", "T"}, {"state", "done"}, {"started_at", 1e300}}}});
  auto imported = import_meeting(path, {});
  ASSERT_TRUE(imported.ok());
  // Eight digits, a dash, six digits, a dash and three digits make 19 characters; the value itself
  // depends on the clock. The start time is kept as given, although no date can be made of it.
  EXPECT_EQ(imported->id.size(), 19u);
  EXPECT_EQ(load_session_record(imported->id).value().started_at, 1e300);
}

TEST_F(PackageTest, TheRecordComesInAsDone) {
  // State, error and progress describe work under way where the package was made, so the import
  // resets them. The rest is kept as it stands, even has_summary being false beside a summary
  // text.
  const fs::path path = write_package({{"record",
                                        {{"id", "x"},
                                         {"title", "Gravando"},
                                         {"state", "recording"},
                                         {"started_at", kNoon},
                                         {"error", "falhou"},
                                         {"progress", "Gravando…"},
                                         {"summary_backend", "b"},
                                         {"has_summary", false},
                                         {"summary", "s"}}}});
  const SessionRecord imported = import_meeting(path, {}).value();
  EXPECT_EQ(imported.state, SessionState::Done);
  EXPECT_FALSE(imported.error.has_value());
  EXPECT_EQ(imported.progress, "");
  EXPECT_EQ(imported.title, "Gravando");
  EXPECT_EQ(imported.summary_backend, "b");
  EXPECT_FALSE(imported.has_summary);
  EXPECT_EQ(imported.summary, "s");
}

// Bad content does not fail the import; it only leaves files out. Segments are all or nothing: one
// without its fields drops the valid one beside it, and no transcript files are written. A missing
// list counts as an empty one, which does write them. Participants need both the roster and the
// speaking list.
TEST_F(PackageTest, ContentThatDoesNotReadIsPassedOver) {
  const Json segment = {{"start", 0}, {"end", 1}, {"speaker", "Você"}, {"text", "a"}};
  const struct {
    const char* name;
    Json members;
    bool transcript;  // whether transcript files are written
    std::uint64_t segment_count;
    bool participants;
  } cases[] = {
      {"null segments", {{"segments", nullptr}}, false, 0, false},
      {"segments not a list", {{"segments", {{"a", 1}}}}, false, 0, false},
      {"a bad segment spoils all", {{"segments", {segment, {{"start", 0}}}}}, false, 0, false},
      {"no segments", Json::object(), true, 0, false},
      {"segments", {{"segments", {segment}}}, true, 1, false},
      {"participants without spans", {{"participants", {{"roster", {"Ana"}}}}}, true, 0, false},
      {"participants", {{"participants", {{"roster", {"Ana"}}, {"speaking", Json::array()}}}}, true, 0, true},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same package but is imported under a fresh id, -000 up to -006, so
    // the checks see only the files of that import.
    const fs::path path = write_package(c.members);
    EXPECT_EQ(preview_meeting_package(path).value().segment_count, c.segment_count) << c.name;
    auto imported = import_meeting(path, {});
    ASSERT_TRUE(imported.ok()) << c.name;
    EXPECT_EQ(fs::exists(*transcript_json_path(imported->id)), c.transcript) << c.name;
    EXPECT_EQ(fs::exists(*transcript_text_path(imported->id)), c.transcript) << c.name;
    EXPECT_EQ(fs::exists(*participants_path(imported->id)), c.participants) << c.name;
  }
}

TEST_F(PackageTest, Preview) {
  const Json segments = {
      {{"start", 0}, {"end", 1}, {"speaker", "Você"}, {"text", "a"}},
      {{"start", 1}, {"end", 2}, {"speaker", "Outros"}, {"text", "b"}},
      {{"start", 2}, {"end", 3}, {"speaker", "Você"}, {"text", "c"}},
  };
  // The flag says there is a summary but the text is only white space, so the preview must answer
  // false. The duration is written as an integer and has to be read as 90.0.
  const Json record = {{"id", "x"},          {"title", "Reunião"}, {"state", "done"},
                       {"started_at", kNoon}, {"duration_seconds", 90}, {"has_summary", true}, {"summary", " \n "}};
  // Participants come from the roster when it has names, otherwise from the speakers of the
  // segments, each named once in order of first appearance: Você, Outros, Você gives two. Private
  // notes of blanks alone do not count as notes, while " x " does.
  const struct {
    const char* name;
    Json members;
    PackagePreview expected;
  } cases[] = {
      {"empty roster: the speakers of the segments",
       {{"record", record}, {"segments", segments}, {"participants", {{"roster", Json::array()}, {"speaking", Json::array()}}}},
       {"Reunião", kNoon, 90.0, {"Você", "Outros"}, 3, false, false}},
      {"the roster",
       {{"record", record}, {"segments", segments}, {"participants", {{"roster", {"Ana", "Bia"}}, {"speaking", Json::array()}}},
        {"private_notes", " x "}},
       {"Reunião", kNoon, 90.0, {"Ana", "Bia"}, 3, false, true}},
      {"nothing readable",
       {{"record", record}, {"segments", nullptr}, {"participants", 5}, {"private_notes", "  "}},
       {"Reunião", kNoon, 90.0, {}, 0, false, false}},
  };
  for (const auto& c : cases) {
    auto preview = preview_meeting_package(write_package(c.members));
    ASSERT_TRUE(preview.ok()) << c.name;
    EXPECT_EQ(*preview, c.expected) << c.name;
  }
  Json with_summary = record;
  with_summary["summary"] = "Nota";
  with_summary["has_summary"] = false;  // the flag is not consulted
  EXPECT_TRUE(preview_meeting_package(write_package({{"record", with_summary}})).value().has_summary);

  // Here the members keep the order written below instead of the byte order of the package file,
  // and whole doubles keep their ".0".
  EXPECT_EQ(json_compact(package_preview_to_value({"R", kNoon, 90.0, {"Ana"}, 3, true, false})),
            R"({"title":"R","started_at":1735732800.0,"duration_seconds":90.0,"participants":["Ana"],)"
            R"("segment_count":3,"has_summary":true,"has_private_notes":false})");
  // Nothing was written by previews.
  EXPECT_FALSE(fs::exists(config::notes_dir()));
}

// Runs `work` on a thread of its own and answers its result, or none when it
// has not ended within a bound far beyond what it needs: a read that waits on
// a FIFO or follows /dev/zero never ends, and must fail the test, not hang it.
template <class Work>
auto within_bound(Work work) -> std::optional<decltype(work())> {
  // Owned jointly by this call and the thread: after a timeout this function returns while the
  // work may still finish, and set_value then needs a promise that is alive.
  auto result = std::make_shared<std::promise<decltype(work())>>();
  auto ended = result->get_future();
  // Detached because a join would wait for the very read that may not end. The work can outlive
  // the caller, so whatever it uses must be captured by value.
  std::thread([work = std::move(work), result]() mutable { result->set_value(work()); }).detach();
  if (ended.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return std::nullopt;
  return ended.get();
}

TEST_F(PackageTest, OnlyARegularFileOfABoundedSizeIsReadAsAPackage) {
  // Nothing writes to this FIFO, so a plain blocking open for reading would wait without end.
  const fs::path fifo = home_.path() / "fifo.orla";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zero = home_.path() / "zero.orla";
  // Reached through a link, so it is the target that has to be checked; its size says nothing of
  // the endless bytes behind it.
  fs::create_symlink("/dev/zero", zero);
  // Sparse: no disk is spent on it.
  const fs::path huge = home_.path() / "huge.orla";
  write_file(huge, "{");
  fs::resize_file(huge, MAX_MEETING_PACKAGE_BYTES + 1);
  // The path the user chose may itself be a link to a real package.
  const fs::path real = write_package(Json::object());
  const fs::path linked = home_.path() / "linked.orla";
  fs::create_symlink(real, linked);

  for (const fs::path& path : {fifo, zero, huge}) {
    // The path is copied into the lambda, since after a timeout the thread may run on past this
    // loop.
    const auto errors = within_bound([path] {
      return std::pair(preview_meeting_package(path).error().short_text(),
                       import_meeting(path, {}).error().short_text());
    });
    ASSERT_TRUE(errors) << path;
    // Too large is said so: it is the one refusal a user can act on.
    const std::string expected =
        path == huge ? "The .orla file is too large (more than 32 MiB)." : "Invalid .orla file.";
    EXPECT_EQ(errors->first, expected) << path;
    EXPECT_EQ(errors->second, expected) << path;
  }
  {
    Language portuguese(false);
    EXPECT_EQ(preview_meeting_package(huge).error().short_text(), "O arquivo .orla é grande demais (mais de 32 MiB).");
  }
  EXPECT_FALSE(fs::exists(config::notes_dir()));
  // A link to a regular file is accepted for reading, unlike a link as the target of an export.
  auto preview = preview_meeting_package(linked);
  ASSERT_TRUE(preview.ok()) << preview.error().full_text();
  EXPECT_EQ(preview->title, "Importada");
  EXPECT_TRUE(import_meeting(linked, {}).ok());
}

// The user confirms what the preview showed; between the two the file may be
// replaced, by another program or another user of a shared folder, and other
// packages may be previewed.
TEST_F(PackageTest, TheImportTakesTheBytesThePreviewShowedOrNothing) {
  const fs::path path = write_package(Json::object());
  ASSERT_EQ(preview_meeting_package(path).value().title, "Importada");
  // Three more previews before the user's yes.
  for (const char* name : {"a.orla", "b.orla", "c.orla"}) {
    // Previews of other paths must not push out what is remembered for the first one.
    ASSERT_TRUE(preview_meeting_package(write_package(Json::object(), name)).ok()) << name;
  }
  const std::string shown = read_file(path);
  const fs::path other =
      write_package({{"record", {{"id", "x"}, {"title", "Trocada"}, {"state", "done"}, {"started_at", kNoon}}},
                     {"note_md", "plantada"}},
                    "other.orla");
  // The rename puts a new file at the previewed path in one step; the path stays the same while
  // its bytes change.
  fs::rename(other, path);
  for (bool english : {true, false}) {
    Language language(english);
    auto refused = import_meeting(path, {});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().short_text(), english ? "The .orla file changed after the preview; open it again."
                                                    : "O arquivo .orla mudou depois da pré-visualização; abra-o de "
                                                      "novo.");
  }
  EXPECT_EQ(list_session_records().size(), 0u);

  // The bytes shown, back in place, are imported.
  write_file(path, shown);
  EXPECT_EQ(import_meeting(path, {}).value().title, "Importada");
  // A new preview shows the new file, and that is what comes in.
  fs::rename(write_package({{"record", {{"id", "x"}, {"title", "Trocada"}, {"state", "done"}, {"started_at", kNoon}}}},
                           "other.orla"),
             path);
  ASSERT_EQ(preview_meeting_package(path).value().title, "Trocada");
  EXPECT_EQ(import_meeting(path, {}).value().title, "Trocada");
}

// Bytes in use on the heap, as the allocator counts them (large blocks are
// mapped on their own and counted apart).
std::size_t heap_in_use() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The page sends nothing when the user dismisses a preview, so a preview must
// hold nothing once it has answered.
TEST_F(PackageTest, APreviewHoldsNoneOfThePackagesBytesOnceItHasAnswered) {
  // 24 MiB, below the 32 MiB limit, so the package is read whole and a kept copy would stand out.
  constexpr std::size_t kNote = 24u << 20;
  const fs::path path = write_package({{"note_md", std::string(kNote, 'n')}});
  // Taken after write_package has returned, when its own document and text are already freed and
  // cannot blur the difference.
  const std::size_t before = heap_in_use();
  if (before == 0) GTEST_SKIP() << "this allocator does not count what is in use";
  ASSERT_EQ(preview_meeting_package(path).value().title, "Importada");
  const std::size_t after = heap_in_use();
  // The slack is a quarter of the note, 6 MiB: room for small leftovers and caches, but not for
  // one copy of the text.
  EXPECT_LT(after, before + kNote / 4) << "in use before " << before << ", after " << after;
}

// Packages come from anyone and are parsed whole. One built to cost the most
// for its size (4 MB of segments [0,0,...]: two million values, each far
// larger held than written) is refused before it is parsed, and the process
// stays near where it was.
TEST_F(PackageTest, APackageBuiltToSwellIsRefusedWithoutSwellingTheProcess) {
  // Each ",0" adds two bytes and one value, so 4 MiB of text makes 2,097,152 zeros. The list is
  // closed where the file is written, so the JSON is well formed and far below the size limit;
  // neither syntax nor size explains the refusal.
  std::string zeros = "[0";
  while (zeros.size() < (4u << 20)) zeros += ",0";
  const fs::path path = package_path("inchado.orla");
  write_file(path, R"({"magic": "orlavine.meeting", "version": 1, "record": {"id": "x", "title": "Inchada",)"
                   R"( "state": "done", "started_at": 1700000000.0}, "segments": )" + zeros + "]}");
  std::string previewed, imported;
  // Only the texts leave the lambda, so previews and records are freed inside it and the checks
  // run outside the measured stretch.
  const long growth = orlavine::testing::peak_growth_kb([&] {
    auto preview = preview_meeting_package(path);
    previewed = preview ? "previewed" : preview.error().short_text();
    auto import = import_meeting(path, {});
    imported = import ? "imported" : import.error().short_text();
  });
  EXPECT_EQ(previewed, "Invalid .orla file.");
  EXPECT_EQ(imported, "Invalid .orla file.");
  EXPECT_FALSE(fs::exists(config::notes_dir()));
  // Skipping comes after the refusals are checked, so those count even where memory cannot be
  // measured.
  if (growth < 0) GTEST_SKIP() << "the peak of this process cannot be reset here";
  // The growth is in kB, so the bound is 64 MiB for a file of about 4 MiB.
  EXPECT_LT(growth, 64 * 1024) << "kB";
}

TEST_F(PackageTest, AFailedWriteEndsTheImportWithoutWakingTheSync) {
  const fs::path path = write_package({{"note_md", "nota"}});
  // A folder where the note's temporary file would go makes its write fail.
  fs::create_directories(config::notes_dir() / "20250101-090000-000.md.tmp" / "x");
  int kicks = 0;
  auto imported = import_meeting(path, [&] { ++kicks; });
  ASSERT_FALSE(imported.ok());
  EXPECT_EQ(kicks, 0);
  // The record written before the failure stays.
  EXPECT_TRUE(load_session_record("20250101-090000-000").ok());
}

TEST_F(PackageTest, ImportedPrivateNotesWaitForTheNotesLock) {
  const SessionRecord record = sample_record();
  ASSERT_TRUE(save_session_record(record).ok());
  // The package must hold private notes, because an import without them writes no such file and
  // would have no need of the lock.
  ASSERT_TRUE(write_atomic(*private_notes_path(record.id), "minhas notas").ok());
  ASSERT_TRUE(export_meeting(record.id, package_path()).ok());

  // Another writer is between its read and its write of some notes.
  auto guard = std::make_optional(PRIVATE_NOTES_LOCK.lock_even_if_poisoned());
  std::atomic<bool> imported{false};
  std::atomic<pid_t> importer = 0;
  std::thread import([&] {
    importer = orlavine::testing::current_thread_id();
    EXPECT_TRUE(import_meeting(package_path(), [] {}).ok());
    imported = true;
  });
  // The lock is let go once the import waits for it (or, not waiting, is done).
  ASSERT_TRUE(orlavine::testing::eventually([&] { return imported || orlavine::testing::blocked_on_futex(importer); }));
  // Has to be checked while the lock is still held; once it is released the import may finish at
  // any moment.
  EXPECT_FALSE(imported);
  guard.reset();
  import.join();
  EXPECT_TRUE(imported);
}

}  // namespace
}  // namespace orlavine::session
