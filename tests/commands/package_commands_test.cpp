/*
 * Checks previewing, importing and exporting a meeting as a single package file. Packages are
 * built as JSON in the home directory, outside the commands, so a test can give them odd or broken
 * contents; the commands then run on the path. Preview must answer a summary and store nothing,
 * import must create a finished meeting and wake the synchronisation, and export must write a file
 * that session::read_meeting_package reads back. Failures are compared by their short text, which
 * follows UI_ENGLISH for the program's own errors but not for those of the file system.
 */
#include "commands/package_commands.h"

#include <gtest/gtest.h>

#include "command_fixture.h"
#include "core/json_read.h"
#include "session/package.h"

namespace orlavine::commands {
namespace {

using orlavine::testing::read_file;
using orlavine::testing::write_file;

class PackageCommands : public testing::CommandTest {
 protected:
  // A package file with the given record and extra members.
  std::string write_package(const std::string& name, Json record, Json extra = Json::object()) {
    // Supplies a valid magic and version, so a test that uses this helper fails or passes on the
    // record and the extra members.
    Json document = {{"magic", "orlavine.meeting"}, {"version", 1}, {"record", std::move(record)}};
    // Runs after the defaults, so an extra member of the same name replaces the default.
    for (auto& [key, value] : extra.items()) document[key] = value;
    const auto path = home_.path() / name;
    write_file(path, document.dump(2));
    return path.string();
  }

  // Leaves out has_summary, summary and the end time; tests add what they need, and the reader has
  // to cope with their absence.
  static Json record(const std::string& title = "Revisão") {
    return {{"id", "20260307-140500-123"},
            {"title", title},
            {"state", "done"},
            {"started_at", 1772892300.25},
            {"duration_seconds", 1800.5}};
  }

  // Lasts one second from `start` and has no channel, so the speaker is what tells segments apart.
  static Json segment(const std::string& speaker, double start) {
    return {{"start", start}, {"end", start + 1}, {"speaker", speaker}, {"channel", ""}, {"text", "Oi."}};
  }
};

TEST_F(PackageCommands, PreviewSummarisesInTheInterfacesKeyOrder) {
  Json with_summary = record();
  with_summary["has_summary"] = true;
  with_summary["summary"] = "# Nota";
  const auto path = write_package("a.orla", with_summary,
                                  {{"segments", {segment("Ana", 0), segment("Você", 2)}},
                                   {"participants", {{"roster", {"Ana Souza", "Bruno"}}, {"speaking", Json::array()}}},
                                   {"private_notes", "lembrar do prazo"}});
  // Taken after the package is written, so the later comparison shows what the preview itself
  // changed.
  const auto before = library();
  auto reply = preview_meeting_package(path);
  ASSERT_TRUE(reply) << reply.error().full_text();
  // The participants are the roster's names, not the speakers "Ana" and "Você" of the segments.
  // Compared as text because the order of the keys is part of the answer.
  EXPECT_EQ(*reply,
            R"({"title":"Revisão","started_at":1772892300.25,"duration_seconds":1800.5,)"
            R"("participants":["Ana Souza","Bruno"],"segment_count":2,"has_summary":true,"has_private_notes":true})");
  EXPECT_EQ(library(), before);
  EXPECT_FALSE(kicked());
}

TEST_F(PackageCommands, PreviewFallsBackToTheSpeakersAndReadsBlankTextsAsAbsent) {
  struct Case {
    const char* name;
    Json record_changes;
    Json extra;
    std::string participants;
    int segment_count;
    bool has_summary;
    bool has_private_notes;
  };
  const Case cases[] = {
      {"empty roster: speakers in order of first appearance",
       {{"summary", "Resumo"}},
       {{"segments", {segment("Você", 0), segment("Outros", 1), segment("Você", 2)}},
        {"participants", {{"roster", Json::array()}, {"speaking", Json::array()}}},
        {"private_notes", " \n\t\u3000"}},
       R"(["Você","Outros"])",
       3,
       true,
       false},
      {"no segments and no roster", Json::object(), Json::object(), "[]", 0, false, false},
      {"blank summary despite the flag",
       {{"summary", "   "}, {"has_summary", true}},
       {{"participants", "not a roster"}, {"segments", "not a list"}, {"private_notes", 7}},
       "[]",
       0,
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json changed = record();
    // Laid over a fresh record, so changes from one case do not reach the next.
    for (const auto& [key, value] : c.record_changes.items()) changed[key] = value;
    auto reply = preview_meeting_package(write_package("p.orla", changed, c.extra));
    ASSERT_TRUE(reply) << reply.error().full_text();
    // Compared as parsed values here; the order of the keys is covered by the test above.
    const Json preview = *parse_json(*reply);
    EXPECT_EQ(preview.at("participants"), *parse_json(c.participants));
    EXPECT_EQ(preview.at("segment_count"), c.segment_count);
    EXPECT_EQ(preview.at("has_summary"), c.has_summary);
    EXPECT_EQ(preview.at("has_private_notes"), c.has_private_notes);
  }
}

TEST_F(PackageCommands, PackagesThatDontReadGiveTheReadersTextInEitherLanguage) {
  const auto not_json = home_.path() / "x.orla";
  write_file(not_json, "{nope");
  const auto other = home_.path() / "y.orla";
  // Lacks a record as well, yet the expected text is about the kind of file: the magic is checked
  // before the meeting is looked for.
  write_file(other, R"({"magic":"other","version":1})");
  const auto newer = home_.path() / "z.orla";
  write_file(newer, R"({"magic":"orlavine.meeting","version":2,"record":{}})");
  const auto no_meeting = home_.path() / "w.orla";
  write_file(no_meeting, R"({"magic":"orlavine.meeting","version":1})");
  // A number where the title's text belongs, inside an otherwise valid package.
  const auto bad_meeting = write_package("v.orla", {{"title", 3}});

  struct Case {
    std::string path;
    std::string pt;
    std::string en;
  };
  const Case cases[] = {
      {not_json.string(), "Arquivo .orla inválido.", "Invalid .orla file."},
      {other.string(), "Isso não é um pacote Orlavine.", "This is not a Orlavine package."},
      {newer.string(), "Pacote feito por uma versão mais nova do Orlavine.", "Package was made by a newer version of Orlavine."},
      {no_meeting.string(), "Pacote sem reunião.", "Package has no meeting."},
      {bad_meeting, "Reunião do pacote ilegível.", "Unreadable meeting in package."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Both commands must give the same text for the same file, so a package that cannot be
    // previewed fails to import for the same stated reason.
    for (const bool english : {false, true}) {
      UI_ENGLISH = english;
      const std::string& text = english ? c.en : c.pt;
      auto preview = preview_meeting_package(c.path);
      ASSERT_FALSE(preview);
      EXPECT_EQ(preview.error().short_text(), text);
      auto imported = import_meeting(c.path);
      ASSERT_FALSE(imported);
      EXPECT_EQ(imported.error().short_text(), text);
    }
  }
  // The path leads to no file, so the text is the system's own and not one of the translated ones.
  auto missing = import_meeting((home_.path() / "nada.orla").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().short_text(), "No such file or directory (os error 2)");
  // None of the failed imports may leave a partly stored meeting behind.
  EXPECT_TRUE(library().empty());
  EXPECT_FALSE(kicked());
}

TEST_F(PackageCommands, ImportStoresANewFinishedMeetingAndWakesTheSync) {
  // Gives the package a state, an error and a progress text of unfinished work; import has to
  // reset the three, as nothing is processing the new meeting here.
  Json processing = record();
  processing["state"] = "processing";
  processing["error"] = "falhou";
  processing["progress"] = "Transcrevendo…";
  const auto path = write_package("a.orla", processing,
                                  {{"note_md", "# Nota"}, {"segments", {segment("Ana", 0)}}, {"private_notes", "ok"}});
  auto first = import_meeting(path);
  ASSERT_TRUE(first) << first.error().full_text();
  const Json reply = *parse_json(*first);
  EXPECT_EQ(reply.at("state"), "done");
  EXPECT_TRUE(reply.at("error").is_null());
  EXPECT_EQ(reply.at("progress"), "");
  EXPECT_TRUE(kicked());
  // Taken from the reply because import picks the id; the files below are named after it.
  const std::string id = reply.at("id");
  EXPECT_EQ(read_file(config::data_dir() / "notes" / (id + ".md")), "# Nota");
  EXPECT_EQ(read_file(config::data_dir() / "notes" / (id + ".private.md")), "ok");

  // The same package again is another meeting.
  auto second = import_meeting(path);
  ASSERT_TRUE(second);
  // Compares with the first import's id: reusing it would overwrite that meeting.
  EXPECT_NE(parse_json(*second)->at("id"), id);
}

TEST_F(PackageCommands, ExportRefusesIdsThatCantNameAMeetingBeforeReadingAnything) {
  const auto target = home_.path() / "out.orla";
  // These are refused with the program's own "not found" text, while a plain unknown id further
  // down gets the system's text, which shows that the form of the id is judged before a file is
  // opened.
  for (const std::string id : {"", ".", "..", "../x", "a/b", "a\\b", "c:x"}) {
    SCOPED_TRACE(id);
    for (const bool english : {false, true}) {
      UI_ENGLISH = english;
      auto reply = export_meeting(id, target.string());
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().short_text(), english ? "Session '" + id + "' not found."
                                                    : "Sessão '" + id + "' não encontrada.");
    }
  }
  // Checked once after the loop, since a file written by one of the refusals would still be there.
  EXPECT_FALSE(std::filesystem::exists(target));

  // A plain id without a meeting fails on its record and writes nothing either.
  auto missing = export_meeting("20990101-000000-000", target.string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().short_text(), "No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(PackageCommands, ExportWritesThePackageAtTheGivenPath) {
  save_meeting("20260307-140500-123", "Revisão");
  // The accented name also checks that a path outside ASCII reaches the file system unchanged.
  const auto target = home_.path() / "saída.orla";
  auto reply = export_meeting("20260307-140500-123", target.string());
  ASSERT_TRUE(reply) << reply.error().full_text();
  EXPECT_EQ(*reply, "null");
  // Read back through the package reader, so the test holds whatever the layout of the JSON.
  auto package = session::read_meeting_package(target);
  ASSERT_TRUE(package) << package.error().full_text();
  EXPECT_EQ(package->record.title, "Revisão");

  // Export does not create missing directories: "nao/existe" is absent, so the write fails with
  // the system's text.
  auto unwritable = export_meeting("20260307-140500-123", (home_.path() / "nao/existe/x.orla").string());
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().short_text(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace orlavine::commands
