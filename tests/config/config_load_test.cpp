/*
 * Follows settings from config.yaml through load_config to the typed readers, in a temporary home.
 * A YAML file that cannot be read, parsed or converted to JSON ends the load with an error that
 * names the step, whereas a local overlay that is not usable JSON is ignored. A good overlay is
 * merged over the YAML, and the readers then replace missing or wrongly typed values with their
 * defaults. Loading may create the template, but it must leave existing files byte for byte as
 * they were.
 */
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "config/config.h"
#include "config/paths.h"
#include "core/json.h"
#include "support/temp_home.h"

namespace orlavine::config {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHomeTest;
using testing::write_file;

// The default config.yaml, line by line as users have always received it.
const std::string kTemplate =
    "# ============================================================\n"
    "# orlavine - configuração\n"
    "# ============================================================\n"
    "\n"
    "transcription:\n"
    "  # auto | pt | en. auto detects the spoken language.\n"
    "  language: auto\n"
    "\n"
    "audio:\n"
    "  capture_system: true      # áudio do sistema = o que os outros falam\n"
    "  capture_mic: true         # microfone = você\n"
    "\n"
    "recording:\n"
    "  # detecção automática de chamada do Teams (Windows: lê o registry pra ver se\n"
    "  # o Teams está com o microfone ativo).\n"
    "  auto_detect_teams: false\n"
    "  process_name: ms-teams.exe\n"
    "  # Stop recording ~12s after Teams releases the microphone.\n"
    "  auto_stop_on_call_end: true\n"
    "  # Ask \"still in a meeting?\" after this many minutes without speech on any\n"
    "  # channel; without an answer the recording stops 2 minutes later. 0 = off.\n"
    "  silence_prompt_minutes: 5\n"
    "\n"
    "mcp:\n"
    "  # Local MCP server (Streamable HTTP) so local AI agents can search\n"
    "  # and organize meetings. Listens on 127.0.0.1 only, at http://127.0.0.1:<port>/mcp.\n"
    "  enabled: true\n"
    "  port: 47823\n"
    "\n"
    "paths:\n"
    "  recordings: recordings\n"
    "  transcripts: transcripts\n"
    "  notes: notes\n";

class LoadConfig : public TempHomeTest {
 protected:
  // Writes the file and loads it. A failed load is recorded together with its YAML, and an empty
  // config is returned so that callers can still dereference the result and go on to their other
  // rows.
  std::shared_ptr<Config> load_yaml(const std::string& yaml) {
    write_file(config_yaml_path(), yaml);
    auto config = load_config();
    EXPECT_TRUE(config.ok()) << yaml << "\n" << config.error().full_text();
    return config.ok() ? *config : std::make_shared<Config>();
  }
  std::string value_of(const std::string& yaml, const char* section, const char* key) {
    auto v = config_get(*load_yaml(yaml), section, key);
    return v ? json_compact(*v) : "<none>";
  }
};

TEST_F(LoadConfig, FreshHomeGetsTheTemplateAndEveryDefault) {
  auto config = load_config();
  ASSERT_TRUE(config.ok()) << config.error().full_text();
  const std::string written = read_file(config_yaml_path());
  // The size is in bytes, so each accented letter of the template counts as two.
  EXPECT_EQ(written.size(), 1100u);
  EXPECT_EQ(written, kTemplate);
  // No temporary file may be left beside the finished one.
  EXPECT_FALSE(fs::exists(home_.data_dir() / "config.yaml.tmp"));
  // The load itself creates the folders that the template names under paths.
  for (const char* dir : {"recordings", "transcripts", "notes"}) {
    EXPECT_TRUE(fs::is_directory(home_.data_dir() / dir)) << dir;
  }

  const Config& c = **config;
  EXPECT_EQ(configured_transcription_language(c), Language::Auto);
  EXPECT_TRUE(capture_mic_enabled(c));
  EXPECT_TRUE(capture_system_enabled(c));
  // The template has no device entries, and nullopt says that no device was chosen.
  EXPECT_EQ(configured_input_device(c), std::nullopt);
  EXPECT_EQ(configured_output_device(c), std::nullopt);
  EXPECT_EQ(silence_prompt_minutes(c), 5.0);
  EXPECT_TRUE(auto_stop_on_call_end(c));
  EXPECT_TRUE(mcp_enabled(c));
  EXPECT_EQ(mcp_port(c), 47823);
  EXPECT_EQ(json_compact(*config_get(c, "mcp", "port")), "47823");
  EXPECT_EQ(json_compact(*config_get(c, "recording", "process_name")), "\"ms-teams.exe\"");
}

TEST_F(LoadConfig, AnExistingFileIsReadAndNeverRewritten) {
  const std::string mine = "mcp:\n  port: 9000   # mine\n";
  auto config = load_yaml(mine);
  EXPECT_EQ(mcp_port(*config), 9000);
  // The comment and its spacing survive, which they would not if the parsed settings were written
  // back.
  EXPECT_EQ(read_file(config_yaml_path()), mine);
}

TEST_F(LoadConfig, FailuresNameTheStepThatFailed) {
  struct Case {
    const char* name;
    std::string yaml;
    std::string outer;
  };
  // Text that is not UTF-8 fails while the file is being read, before any parsing, so it shares
  // this message with a missing file.
  const std::string not_found = "config.yaml não encontrado em " + config_yaml_path().string();
  // Nine levels of nine aliases each: under 400 bytes standing for 9^9 values.
  std::string alias_ladder = "a0: &a0 [x, x, x, x, x, x, x, x, x]\n";
  // Each level lists the one before it nine times: a0 stands for 9 values, a1 for 81, and a8 for
  // 9^9, which is 387,420,489. Converting it in full would exhaust memory, so the conversion has
  // to stop early.
  for (int level = 1; level < 9; ++level) {
    alias_ladder += fmt::format("a{0}: &a{0} [", level);
    for (int i = 0; i < 9; ++i) alias_ladder += fmt::format("{}*a{}", i ? ", " : "", level - 1);
    alias_ladder += "]\n";
  }
  // The rows go by the step that refuses them. Parsing fails on broken syntax and on anything but
  // one document, so an empty or comment-only file is an error and not an empty config. Conversion
  // fails on documents that parse but cannot become a plain JSON tree: keys that are sequences or
  // null, repeated keys, cycles, oversized expansions and unknown tags.
  const Case cases[] = {
      {"invalid YAML", "audio: [true\n", "parsear config.yaml"},
      {"bad indentation", "a: b: c\n", "parsear config.yaml"},
      {"empty file", "", "parsear config.yaml"},
      {"comments only", "# nada\n# aqui\n", "parsear config.yaml"},
      {"two documents", "mcp:\n  port: 1\n---\nmcp:\n  port: 2\n", "parsear config.yaml"},
      {"a lone comma (endless empty documents)", ",", "parsear config.yaml"},
      {"not UTF-8", "transcription:\n  language: portugu\xeas\n", not_found},
      {"sequence as a key", "? [1, 2]\n: x\n", "converter yaml→json"},
      {"null key", "~: x\n", "converter yaml→json"},
      {"duplicate key", "mcp:\n  port: 1\n  port: 2\n", "converter yaml→json"},
      {"alias cycle", "&a [*a]\n", "converter yaml→json"},
      {"aliases expanding past any settings file", alias_ladder, "converter yaml→json"},
      {"unknown tag", "mcp: !custom {port: 1}\n", "converter yaml→json"},
  };
  for (const auto& c : cases) {
    write_file(config_yaml_path(), c.yaml);
    auto config = load_config();
    ASSERT_FALSE(config.ok()) << c.name;
    // The short text is only the outer step; the parser's or converter's own reason is kept in
    // inner().
    EXPECT_EQ(config.error().short_text(), c.outer) << c.name;
    ASSERT_NE(config.error().inner(), nullptr) << c.name << ": the cause is kept";
    // The file is the user's: a failed load leaves it as it was.
    EXPECT_EQ(read_file(config_yaml_path()), c.yaml) << c.name;
  }
  write_file(config_yaml_path(), "a: \xff\n");
  // The full text joins the step and its cause with a colon, outermost first.
  EXPECT_EQ(load_config().error().full_text(), not_found + ": stream did not contain valid UTF-8");
}

TEST_F(LoadConfig, TemplateThatCannotBeWrittenEndsTheLoad) {
  // A file where the data folder should be.
  write_file(home_.data_dir(), "x");
  // The template cannot be created under a path that is a plain file, and the load reports this
  // instead of carrying on with defaults.
  auto config = load_config();
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error().short_text(), "não consegui criar " + config_yaml_path().string());
  ASSERT_NE(config.error().inner(), nullptr);
  EXPECT_EQ(config.error().inner()->kind(), ErrorKind::Io);
}

TEST_F(LoadConfig, ScalarsFollowTheYaml12CoreSchema) {
  struct Case {
    const char* yaml;  // the value of `s.k`
    const char* json;  // compact JSON of what is stored
  };
  // In the 1.2 core schema yes, no, on and off are plain text, unlike in YAML 1.1. A leading zero
  // does not mean octal, so 017 is 17, while 0o17 is 8 + 7 = 15. JSON has no infinity or NaN, so
  // they become null. 18446744073709551615 is the largest unsigned 64-bit value and stays exact;
  // the longer run of nines does not fit and becomes the double 1e20. Keys turn into strings and
  // come out sorted, which puts "2" before "x".
  const Case cases[] = {
      {"no", "\"no\""},       {"yes", "\"yes\""},     {"on", "\"on\""},      {"off", "\"off\""},
      {"true", "true"},       {"True", "true"},       {"FALSE", "false"},    {"'true'", "\"true\""},
      {"~", "null"},          {"", "null"},           {"Null", "null"},      {"'null'", "\"null\""},
      {"\"\"", "\"\""},       {"42", "42"},           {"-7", "-7"},          {"+7", "7"},
      {"017", "17"},          {"0o17", "15"},         {"0x1F", "31"},        {"0b101", "\"0b101\""},
      {"1_000", "\"1_000\""}, {"1.5", "1.5"},         {"1e3", "1000.0"},     {".5", "0.5"},
      {"5.", "5.0"},          {"-2.5E-1", "-0.25"},   {".inf", "null"},      {"-.Inf", "null"},
      {".NaN", "null"},       {"'8080'", "\"8080\""}, {"!!str 12", "\"12\""}, {"!!float 3", "3.0"},
      {"12:30", "\"12:30\""}, {"2024-01-31", "\"2024-01-31\""},
      {"99999999999999999999", "1e20"},               {"18446744073709551615", "18446744073709551615"},
      {"[1, b, ~]", "[1,\"b\",null]"},                {"{x: 1, 2: y}", "{\"2\":\"y\",\"x\":1}"},
      {"|\n    line\n", "\"line\\n\""},
  };
  for (const auto& c : cases) {
    // The value follows "k: " directly, so an empty one leaves the key with null, and the block
    // text needs its four spaces to sit deeper than k.
    EXPECT_EQ(value_of(std::string("s:\n  k: ") + c.yaml + "\n", "s", "k"), c.json) << c.yaml;
  }
}

TEST_F(LoadConfig, McpPortIsAnIntegerFrom0To65535Else47823) {
  struct Case {
    const char* value;  // null: key absent
    uint16_t port;
  };
  // Out-of-range numbers give the default and are not cut to 16 bits, which would turn 65536 into
  // 0 and 70000 into 4464. Zero is kept as a valid port. 8080.0 is a float and '8080' a string, so
  // neither counts, while 0x1F90 is the integer 4096 + 3840 + 144 = 8080.
  const Case cases[] = {
      {"47823", 47823}, {"8080", 8080}, {"0", 0},          {"65535", 65535},   {"65536", 47823},
      {"70000", 47823}, {"-1", 47823},  {"8080.5", 47823}, {"8080.0", 47823},  {"'8080'", 47823},
      {"true", 47823},  {"~", 47823},   {nullptr, 47823},  {"0x1F90", 8080},
  };
  for (const auto& c : cases) {
    // With no port given, the mcp section is still written, so this row tests a missing key and
    // not a missing section.
    const std::string yaml = c.value ? std::string("mcp:\n  port: ") + c.value + "\n" : "mcp:\n  enabled: true\n";
    EXPECT_EQ(mcp_port(*load_yaml(yaml)), c.port) << (c.value ? c.value : "absent");
  }
}

TEST_F(LoadConfig, OnlyBooleanFalseTurnsSwitchesOff) {
  struct Case {
    const char* value;
    bool on;
  };
  // These switches are on by default, and a value that is not a boolean leaves them so. That
  // includes no and off, which load as text, and the number 0; FALSE is a real boolean and does
  // switch off.
  const Case cases[] = {
      {"true", true}, {"false", false}, {"FALSE", false}, {"no", true},     {"off", true},
      {"'false'", true}, {"0", true},   {"~", true},      {"{}", true},
  };
  for (const auto& c : cases) {
    const std::string v = c.value;
    EXPECT_EQ(mcp_enabled(*load_yaml("mcp:\n  enabled: " + v + "\n")), c.on) << v;
    EXPECT_EQ(auto_stop_on_call_end(*load_yaml("recording:\n  auto_stop_on_call_end: " + v + "\n")), c.on) << v;
    EXPECT_EQ(capture_mic_enabled(*load_yaml("audio:\n  capture_mic: " + v + "\n")), c.on) << v;
    EXPECT_EQ(capture_system_enabled(*load_yaml("audio:\n  capture_system: " + v + "\n")), c.on) << v;
  }
}

TEST_F(LoadConfig, OtherReadersTakeTheirDefaultForOtherTypes) {
  struct Case {
    const char* value;
    Language language;
    double minutes;
    std::optional<std::string> device;
  };
  // One value is given to the language, the minutes and both devices, and each reader accepts only
  // its own type. A device takes any text, even "auto", while a language must match in lower case,
  // so PT falls back to Auto. Minutes take any number, fractions and negatives included, without
  // clamping.
  const Case cases[] = {
      {"auto", Language::Auto, 5, "auto"},   {"pt", Language::Pt, 5, "pt"},
      {"en", Language::En, 5, "en"},         {"'en'", Language::En, 5, "en"},
      {"PT", Language::Auto, 5, "PT"},       {"english", Language::Auto, 5, "english"},
      {"0", Language::Auto, 0, std::nullopt}, {"-1", Language::Auto, -1, std::nullopt},
      {"2.5", Language::Auto, 2.5, std::nullopt}, {"~", Language::Auto, 5, std::nullopt},
      {"[pt]", Language::Auto, 5, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string v = c.value;
    auto config = load_yaml("transcription:\n  language: " + v + "\nrecording:\n  silence_prompt_minutes: " + v +
                            "\naudio:\n  input_device: " + v + "\n  output_device: " + v + "\n");
    EXPECT_EQ(configured_transcription_language(*config), c.language) << v;
    EXPECT_EQ(silence_prompt_minutes(*config), c.minutes) << v;
    EXPECT_EQ(configured_input_device(*config), c.device) << v;
    EXPECT_EQ(configured_output_device(*config), c.device) << v;
  }
}

TEST_F(LoadConfig, OverlayIsMergedOverTheYamlUnlessItIsNotJson) {
  const std::string yaml =
      "audio:\n  capture_mic: false\n  input_device: Yaml Mic\nmcp:\n  port: 9000\naccount:\n  email: a@b.c\n";
  struct Case {
    const char* name;
    std::optional<std::string> overlay;  // nullopt: no overlay file
    uint16_t port;
    std::optional<std::string> input;
    bool capture_mic;
    std::optional<std::string> email;
  };
  // Objects merge key by key, so setting one device leaves the port and the email alone. A null
  // overrides the YAML value rather than being skipped. A value that is not an object replaces
  // whatever stood in its place: "mcp": 5 loses the YAML port, and an array, number or null at the
  // root loses the whole tree, so capture_mic returns to its default of true. Overlays that cannot
  // be used, including one with a byte-order mark or extreme nesting, leave the YAML in force.
  const Case cases[] = {
      {"no overlay", std::nullopt, 9000, "Yaml Mic", false, "a@b.c"},
      {"device set", R"({"audio": {"input_device": "USB Mic"}})", 9000, "USB Mic", false, "a@b.c"},
      {"device null", R"({"audio": {"input_device": null}})", 9000, std::nullopt, false, "a@b.c"},
      {"account null", R"({"account": null})", 9000, "Yaml Mic", false, std::nullopt},
      {"port from overlay", R"({"mcp": {"port": 8123}})", 8123, "Yaml Mic", false, "a@b.c"},
      {"port too large", R"({"mcp": {"port": 70000}})", 47823, "Yaml Mic", false, "a@b.c"},
      {"section not an object", R"({"mcp": 5})", 47823, "Yaml Mic", false, "a@b.c"},
      {"empty object", "{}", 9000, "Yaml Mic", false, "a@b.c"},
      {"array replaces the tree", "[1, 2]", 47823, std::nullopt, true, std::nullopt},
      {"number replaces the tree", "7", 47823, std::nullopt, true, std::nullopt},
      {"null replaces the tree", "null", 47823, std::nullopt, true, std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{\"mcp\": {\"port\": 1}}", 9000, "Yaml Mic", false, "a@b.c"},
      {"not JSON", "{\"mcp\": {\"port\": 1}", 9000, "Yaml Mic", false, "a@b.c"},
      {"trailing garbage", "{\"mcp\": {\"port\": 1}} x", 9000, "Yaml Mic", false, "a@b.c"},
      {"not UTF-8", "{\"audio\": {\"input_device\": \"Mic \xe9\"}}", 9000, "Yaml Mic", false, "a@b.c"},
      {"empty file", "", 9000, "Yaml Mic", false, "a@b.c"},
      {"nested deeper than any reader walks", R"({"mcp": {"port": 1}, "x": )" + std::string(100'000, '[') +
                                                   std::string(100'000, ']') + "}",
       9000, "Yaml Mic", false, "a@b.c"},
  };
  for (const auto& c : cases) {
    // The rows share one home, so the overlay of the previous row has to go before a row without
    // one; removing a file that is not there is no error.
    fs::remove(settings_local_path());
    if (c.overlay) write_file(settings_local_path(), *c.overlay);
    auto config = load_yaml(yaml);
    EXPECT_EQ(mcp_port(*config), c.port) << c.name;
    EXPECT_EQ(configured_input_device(*config), c.input) << c.name;
    EXPECT_EQ(capture_mic_enabled(*config), c.capture_mic) << c.name;
    EXPECT_EQ(configured_account_email(*config), c.email) << c.name;
    // Loading never touches the overlay file.
    if (c.overlay) {
      EXPECT_EQ(read_file(settings_local_path()), *c.overlay) << c.name;
    }
  }
}

TEST_F(LoadConfig, NullIsKeptAsAValueThatReadersTreatAsMissing) {
  write_file(settings_local_path(), R"({"audio": {"output_device": null}})");
  auto config = load_yaml("audio:\n  output_device: Speakers\n");
  // config_get tells a stored null from a missing key: the first comes back as a null value, the
  // second as nullopt.
  auto raw = config_get(*config, "audio", "output_device");
  ASSERT_TRUE(raw.has_value());
  EXPECT_TRUE(raw->is_null());
  // The overlay's null hides the "Speakers" of the YAML, which is how a local setting can return
  // to having no chosen device.
  EXPECT_EQ(configured_output_device(*config), std::nullopt);
  EXPECT_EQ(config_get(*config, "audio", "missing"), std::nullopt);
  EXPECT_EQ(config_get(*config, "missing", "output_device"), std::nullopt);
}

}  // namespace
}  // namespace orlavine::config
