// The settings commands reached through the dispatcher, as the settings page
// and the main window call them.
#include "commands/settings_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "config/paths.h"
#include "context/context.h"
#include "command_fixture.h"
#include "core/log.h"
#include "platform/fake/fake_shell.h"

namespace orlavine::commands {
namespace {

using orlavine::testing::read_file;
using orlavine::testing::write_file;
using platform::FakeReply;

// The suffix is appended to the whole file name, with no separator and no extension replaced, so
// settings.local.json with ".bak" becomes settings.local.json.bak in the same directory.
std::filesystem::path sibling(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path out = path;
  out += suffix;
  return out;
}

// Fixture that drives the commands through a fake shell and keeps the other ends of what they
// touch: the configuration they share and a record of tray rebuilds. A test calls start() first,
// then call(). The tray callback captures this fixture, so it may only run while the fixture is
// alive.
class SettingsCommands : public testing::CommandTest {
 protected:
  SettingsCommands() : shell_(context::app_context().shell_config()) {}

  // Registers the group over a configuration holding `root`; `with_tray`
  // false is a program without a tray icon.
  void start(Json root = Json::object(), bool with_tray = true) {
    // The test and the registered commands hold the same Config, which is how a test sees a change
    // made by a command without reading the file.
    config_ = std::make_shared<config::Config>(std::move(root));
    SettingsCommandsContext context{config_, nullptr};
    if (with_tray) {
      context.rebuild_tray_menu = [this]() -> Status {
        // The flag is recorded before the error check, so a rebuild that then fails still counts
        // as one.
        rebuilt_in_english_.push_back(UI_ENGLISH.load());
        if (tray_error_) return Err(Error(*tray_error_));
        return Ok();
      };
    }
    register_settings_commands(*dispatcher_, std::move(context));
    install_dispatcher(shell_, dispatcher_);
  }

  // Blocks until the command has answered, so a test can look at the files, the flag and the
  // configuration right after it returns. On failure the reply's value holds the error text
  // instead of a result.
  FakeReply call(const std::string& name, Json args = Json::object()) {
    auto f = shell_.invoke(name, std::move(args));
    EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return f.get();
  }

  // For commands that have nothing to return. The value is printed when the reply is not ok
  // because it then carries the error message.
  void expect_null_reply(const FakeReply& reply, const std::string& what) {
    EXPECT_TRUE(reply.ok) << what << ": " << reply.value;
    EXPECT_TRUE(reply.value.is_null()) << what;
  }

  // Null until start() runs.
  std::shared_ptr<config::Config> config_;
  std::shared_ptr<Dispatcher> dispatcher_ = std::make_shared<Dispatcher>();
  platform::FakeShell shell_;
  std::vector<bool> rebuilt_in_english_;  // UI_ENGLISH at each tray rebuild
  // Read at each rebuild, not when the callback is built, so a test can set it after start().
  // Empty means the rebuild succeeds.
  std::optional<std::string> tray_error_;
};

TEST_F(SettingsCommands, EverySettingsCommandHasABody) {
  start();
  // Only the settings group is registered here, so commands of other groups are expected among the
  // missing names. The test fails only when a missing name belongs to the settings group.
  for (std::string_view name : dispatcher_->missing()) {
    EXPECT_NE(find_command(name)->group, CommandGroup::Settings) << name;
  }
}

// Each choice is in the configuration at once (the next recording uses it) and
// in settings.local.json beside what the overlay already held.
TEST_F(SettingsCommands, DeviceChoiceReachesMemoryAndOverlayTogether) {
  // Memory and overlay start out different on purpose: capture_mic and "Speakers B" exist only in
  // memory, mcp only in the file. The final file check can then tell a save of the one chosen key
  // from a dump of the whole configuration.
  start({{"audio", {{"capture_mic", false}, {"input_device", "Mic A"}, {"output_device", "Speakers B"}}}});
  write_file(config::settings_local_path(), R"({"audio": {"input_device": "Mic A"}, "mcp": {"port": 5000}})");

  // The cases run in order on the same state. A null name and a left out name both store null,
  // while an empty string is stored as it is.
  const struct {
    Json args;
    const char* key;
    Json stored;
  } cases[] = {
      {{{"kind", "output"}, {"name", nullptr}}, "output_device", nullptr},
      {{{"kind", "input"}, {"name", "USB Mic (2) ção"}}, "input_device", "USB Mic (2) ção"},
      {{{"kind", "output"}, {"name", "Headset"}}, "output_device", "Headset"},
      {{{"kind", "output"}}, "output_device", nullptr},
      {{{"kind", "input"}, {"name", ""}}, "input_device", ""},
  };
  for (const auto& c : cases) {
    const std::string what = c.args.dump();
    expect_null_reply(call("set_audio_device", c.args), what);
    EXPECT_EQ(config::config_get(*config_, "audio", c.key), c.stored) << what;
    EXPECT_EQ(Json::parse(read_file(config::settings_local_path()))["audio"][c.key], c.stored) << what;
  }

  // The last input case stored "" and the last output case stored null. They read back
  // differently: the empty string is still a configured name, null is no choice at all.
  EXPECT_EQ(config::configured_input_device(*config_), "");
  EXPECT_EQ(config::configured_output_device(*config_), std::nullopt);
  EXPECT_FALSE(config::capture_mic_enabled(*config_));
  // The whole text is compared, so the key order, the two-space indent and the missing final
  // newline count too. The port survives, and capture_mic does not leak in from memory.
  EXPECT_EQ(read_file(config::settings_local_path()),
            "{\n  \"audio\": {\n    \"input_device\": \"\",\n    \"output_device\": null\n  },\n"
            "  \"mcp\": {\n    \"port\": 5000\n  }\n}");
}

TEST_F(SettingsCommands, TranscriptionLanguageRoundTrips) {
  // A stored value outside the known languages reads as "auto" and does not make the command fail.
  start({{"transcription", {{"language", "klingon"}}}});
  auto unset = call("transcription_language");
  EXPECT_TRUE(unset.ok);
  EXPECT_EQ(unset.value, Json("auto"));

  for (const char* language : {"pt", "en", "auto"}) {
    expect_null_reply(call("set_transcription_language", {{"language", language}}), language);
    auto read = call("transcription_language");
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.value, Json(language));
    // The file holds just the language key, and each save replaces the value of the one before.
    EXPECT_EQ(read_file(config::settings_local_path()),
              std::string("{\n  \"transcription\": {\n    \"language\": \"") + language + "\"\n  }\n}");
  }
}

TEST_F(SettingsCommands, NoStoredLanguageReadsAuto) {
  start();
  EXPECT_EQ(call("transcription_language").value, Json("auto"));
}

// A refused argument never reaches the body: no file and no setting changes.
TEST_F(SettingsCommands, ArgumentErrorsChangeNothing) {
  // Every setting starts with a value that a wrongly accepted call would visibly alter.
  start({{"audio", {{"input_device", "Mic A"}}}, {"transcription", {{"language", "pt"}}}});
  write_file(config::corrections_path(), R"({"Jonh": "John"})");
  // Taken after the corrections file is written, so the comparison at the end measures only what
  // the refused calls did.
  const auto before = library();

  // The cases cover an unknown choice, a wrong type, a missing key and a wrong container. One bad
  // value is enough to refuse a whole map: {"a": "b", "n": 1} fails on the 1, and the valid "a"
  // entry is not saved either.
  const struct {
    const char* command;
    Json args;
    const char* error;
  } cases[] = {
      {"set_audio_device", {{"kind", "speaker"}, {"name", "x"}},
       "invalid args `kind` for command `set_audio_device`: unknown variant `speaker`, expected `input` or `output`"},
      {"set_audio_device", {{"kind", "input"}, {"name", 5}},
       "invalid args `name` for command `set_audio_device`: invalid type: integer `5`, expected a string"},
      {"set_audio_device", {{"name", "x"}},
       "invalid args `kind` for command `set_audio_device`: command set_audio_device missing required key kind"},
      {"set_transcription_language", {{"language", "fr"}},
       "invalid args `language` for command `set_transcription_language`: unknown variant `fr`, expected one of "
       "`auto`, `pt`, `en`"},
      {"set_ui_language", {{"language", true}},
       "invalid args `language` for command `set_ui_language`: invalid type: boolean `true`, expected a string"},
      {"update_corrections", {{"corrections", {{"a", "b"}, {"n", 1}}}},
       "invalid args `corrections` for command `update_corrections`: invalid type: integer `1`, expected a string"},
      {"update_corrections", {{"corrections", Json::array({"a"})}},
       "invalid args `corrections` for command `update_corrections`: invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) {
    auto reply = call(c.command, c.args);
    EXPECT_FALSE(reply.ok) << c.command << " " << c.args;
    EXPECT_EQ(reply.value, Json(c.error)) << c.command << " " << c.args;
  }

  EXPECT_EQ(library(), before);
  EXPECT_EQ(config::configured_input_device(*config_), "Mic A");
  // Still the seeded Portuguese, although "fr" was sent.
  EXPECT_EQ(config::configured_transcription_language(*config_), config::Language::Pt);
  EXPECT_FALSE(UI_ENGLISH.load());
  EXPECT_TRUE(rebuilt_in_english_.empty());
}

// The stages build on each other: the "en" saved in the first one is the value that the later
// failures must leave in place.
TEST_F(SettingsCommands, OverlayFailuresAnswerWithTheWholeChain) {
  start();
  const auto overlay = config::settings_local_path();

  // An overlay the program can't read is kept aside, not silently dropped.
  write_file(overlay, "{ \"audio\": { broken");
  // The save succeeds in spite of the broken file. The old text goes to the .bak file byte for
  // byte, and the new overlay holds only the language.
  expect_null_reply(call("set_transcription_language", {{"language", "en"}}), "unreadable overlay");
  EXPECT_EQ(read_file(sibling(overlay, ".bak")), "{ \"audio\": { broken");
  EXPECT_EQ(read_file(overlay), "{\n  \"transcription\": {\n    \"language\": \"en\"\n  }\n}");

  // The file write fails: the error names the step, the old file stays, and
  // so does the choice in force.
  std::filesystem::create_directories(sibling(overlay, ".tmp"));
  // A directory now sits at the .tmp name, so the file the save writes first cannot be opened, and
  // the real overlay is not touched. The reply joins the failed step and the system error with a
  // colon.
  auto failed = call("set_audio_device", {{"kind", "input"}, {"name", "Mic C"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, Json("persistir overlay: Is a directory (os error 21)"));
  // No device was configured at the start, so nullopt shows that "Mic C" did not reach memory when
  // the file write failed.
  EXPECT_EQ(config::configured_input_device(*config_), std::nullopt);
  auto language = call("set_transcription_language", {{"language", "pt"}});
  EXPECT_FALSE(language.ok);
  EXPECT_EQ(language.value, Json("persistir overlay: Is a directory (os error 21)"));
  EXPECT_EQ(call("transcription_language").value, Json("en"));
  EXPECT_EQ(read_file(overlay), "{\n  \"transcription\": {\n    \"language\": \"en\"\n  }\n}");
  // With the directory gone, the next refusal can only come from the broken configuration.
  std::filesystem::remove(sibling(overlay, ".tmp"));

  // A configuration whose writer failed inside its lock refuses every save.
  config_->mark_broken();
  auto poisoned = call("set_transcription_language", {{"language", "pt"}});
  EXPECT_FALSE(poisoned.ok);
  EXPECT_EQ(poisoned.value, Json("config lock envenenado: poisoned lock: another task failed inside"));
  EXPECT_EQ(read_file(overlay), "{\n  \"transcription\": {\n    \"language\": \"en\"\n  }\n}");
  // Reading does not fail on a broken configuration: it falls back to "auto", even though the
  // overlay on disk still says "en".
  EXPECT_EQ(call("transcription_language").value, Json("auto"));
}

// Only the exact "en" is English; the tray menu follows each change and only
// a change, and is rebuilt after the flag holds the new language.
TEST_F(SettingsCommands, UiLanguageFlagAndTrayMenu) {
  start();
  // The rebuilt lists are cumulative. "EN" after "pt" goes from not English to not English, so
  // nothing is added; "en " after "en" turns the flag off and adds a false. The trailing space is
  // not trimmed.
  const struct {
    const char* language;
    bool english;
    std::vector<bool> rebuilt;
  } steps[] = {
      {"en", true, {true}},
      {"en", true, {true}},
      {"pt", false, {true, false}},
      {"EN", false, {true, false}},
      {"en", true, {true, false, true}},
      {"en ", false, {true, false, true, false}},
      {"english", false, {true, false, true, false}},
      {"", false, {true, false, true, false}},
  };
  for (const auto& s : steps) {
    expect_null_reply(call("set_ui_language", {{"language", s.language}}), s.language);
    EXPECT_EQ(UI_ENGLISH.load(), s.english) << s.language;
    EXPECT_EQ(rebuilt_in_english_, s.rebuilt) << s.language;
  }
  EXPECT_TRUE(library().empty());  // the language is never stored
}

TEST_F(SettingsCommands, FailedTrayRebuildIsOnlyPrinted) {
  start();
  tray_error_ = "ícone sumiu";
  // Has to exist before the call so that it catches the line printed during the command.
  LogCapture log;
  expect_null_reply(call("set_ui_language", {{"language", "en"}}), "en");
  // The language change stands even though the menu could not be rebuilt, and the caller still
  // gets the normal null reply.
  EXPECT_TRUE(UI_ENGLISH.load());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[tray] menu: ícone sumiu"});
}

TEST_F(SettingsCommands, UiLanguageWithoutATray) {
  start(Json::object(), /*with_tray=*/false);
  // With the callback left unset, the command still sets the flag and answers null.
  expect_null_reply(call("set_ui_language", {{"language", "en"}}), "en");
  EXPECT_TRUE(UI_ENGLISH.load());
}

// Each save replaces the whole file with the normalised map, which is also the
// reply and what the next read gives.
TEST_F(SettingsCommands, UpdateCorrectionsWritesTheNormalisedMap) {
  start();
  // Trimming covers tabs and the no-break space, and the letter case comparison covers "Ç" as well
  // as ASCII. An entry is dropped when a side is empty after trimming or when both sides differ
  // only in case. Sorting is by UTF-8 bytes, so "Jonh" (4A) comes before "zeta" (7A) and "ábaco"
  // (C3) comes last. " a" precedes "a ", so "second" overwrites "first".
  const struct {
    const char* name;
    Json corrections;
    Json reply;
    const char* file;
  } cases[] = {
      {"kept in byte order, sides trimmed",
       {{"zeta", "Z"}, {"Jonh", "  John "}, {"ábaco", "abaco"}},
       {{"Jonh", "John"}, {"zeta", "Z"}, {"ábaco", "abaco"}},
       "{\n  \"Jonh\": \"John\",\n  \"zeta\": \"Z\",\n  \"ábaco\": \"abaco\"\n}"},
      {"replaces what was there", {{"Orla", "Orlavine"}}, {{"Orla", "Orlavine"}},
       "{\n  \"Orla\": \"Orlavine\"\n}"},
      {"its own value with spaces around", {{" Teams ", "Teams"}}, Json::object(), "{}"},
      {"letter case only", {{"teams", "TEAMS"}, {"Ç", "ç"}}, Json::object(), "{}"},
      {"an empty side", {{"x", "\t"}, {"\u00a0", "y"}}, Json::object(), "{}"},
      {"two keys trim to one: the later wins", {{" a", "first"}, {"a ", "second"}}, {{"a", "second"}},
       "{\n  \"a\": \"second\"\n}"},
      {"empty object", Json::object(), Json::object(), "{}"},
  };
  // The cases share one file, so an expected "{}" also shows that the entries of an earlier case
  // are gone.
  for (const auto& c : cases) {
    auto reply = call("update_corrections", {{"corrections", c.corrections}});
    EXPECT_TRUE(reply.ok) << c.name;
    EXPECT_EQ(reply.value, c.reply) << c.name;
    EXPECT_EQ(read_file(config::corrections_path()), c.file) << c.name;
    EXPECT_EQ(call("get_corrections").value, c.reply) << c.name;
  }
}

TEST_F(SettingsCommands, GetCorrectionsReadsWhatItCan) {
  start();
  // Inside a valid object only the entries whose value is not a string are skipped: "n" and "o"
  // go, "a" and "b" stay. When the file as a whole can't be used, the reply is an empty object,
  // not an error. The byte FF never occurs in valid UTF-8.
  const struct {
    const char* name;
    std::optional<std::string> file;
    Json reply;
  } cases[] = {
      {"missing", std::nullopt, Json::object()},
      {"strings only", R"({"b": "B", "n": 1, "o": {"x": "y"}, "a": "A"})", {{"a", "A"}, {"b", "B"}}},
      {"not JSON", "{ \"a\": ", Json::object()},
      {"not an object", R"(["a", "b"])", Json::object()},
      {"not UTF-8", "{\"a\": \"\xff\"}", Json::object()},
  };
  for (const auto& c : cases) {
    // Clears the previous case's file, which the "missing" case depends on. Removing a file that
    // isn't there is not an error.
    std::filesystem::remove(config::corrections_path());
    if (c.file) write_file(config::corrections_path(), *c.file);
    auto reply = call("get_corrections");
    EXPECT_TRUE(reply.ok) << c.name;
    EXPECT_EQ(reply.value, c.reply) << c.name;
  }
}

TEST_F(SettingsCommands, UpdateCorrectionsKeepsWhatItCannotReplaceSafely) {
  start();
  const auto path = config::corrections_path();

  // The page was shown no corrections for this file; the user's entries in it
  // survive the save beside the new file.
  write_file(path, "{\"Jonh\": \"John\",}");
  // The trailing comma makes the existing file invalid JSON, so its entry can't be merged or
  // shown, and the save moves the text aside before writing.
  auto saved = call("update_corrections", {{"corrections", {{"Orla", "Orlavine"}}}});
  EXPECT_TRUE(saved.ok);
  EXPECT_EQ(read_file(sibling(path, ".bak")), "{\"Jonh\": \"John\",}");
  EXPECT_EQ(read_file(path), "{\n  \"Orla\": \"Orlavine\"\n}");

  // A failed write answers the I/O error's message and leaves the old file.
  std::filesystem::create_directories(sibling(path, ".tmp"));
  // The directory at the .tmp name makes the write fail before the real file is replaced. Unlike
  // the overlay errors, this message has no step in front of it.
  auto failed = call("update_corrections", {{"corrections", {{"a", "b"}}}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, Json("Is a directory (os error 21)"));
  EXPECT_EQ(read_file(path), "{\n  \"Orla\": \"Orlavine\"\n}");
  // The refused map is not kept in memory either: a read still gives the entries of the last save
  // that succeeded.
  EXPECT_EQ(call("get_corrections").value, Json({{"Orla", "Orlavine"}}));
}

}  // namespace
}  // namespace orlavine::commands
