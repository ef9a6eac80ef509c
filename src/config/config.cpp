/*
 * Keeps the settings as one JSON tree, built from two files and read by section and key.
 * load_config turns config.yaml into JSON and lays settings.local.json over it, so overlay values
 * win. The typed readers go through config_get, which copies one value out under the shared lock
 * and leaves the default to its caller. save_overlay takes the file mutex first and the tree's
 * lock after it, and stores the patch on disk before merging it in memory. An exception inside
 * that last merge marks the tree broken, and from then on lookups find nothing and saves are
 * refused.
 */
#include "config/config.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "config/paths.h"
#include "config/yaml_json.h"
#include "core/fs.h"
#include "core/utf8.h"

namespace orlavine::config {
namespace fs = std::filesystem;

namespace {

// The placeholder takes what what_stands_at tells of the link; check_config_yaml_link adds the
// path as context.
constexpr const char* CONFIG_LINK_LEADS_NOWHERE =
    "é {}, que não leva a arquivo algum (um disco que não está montado?)";

// Written when config.yaml is missing; the program never rewrites it afterwards.
constexpr std::string_view CONFIG_TEMPLATE =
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
// Ties the text to its length in bytes, so an edit of the template doesn't compile until this
// number changes with it. An accented letter counts as two bytes in UTF-8.
static_assert(CONFIG_TEMPLATE.size() == 1100);

// Serialises the read-merge-write of settings.local.json, so that two saves can't
// lose each other's patches in the file. Nothing else takes it.
std::mutex OVERLAY_FILE_LOCK;

// The overlay as JSON, or nullopt when it isn't JSON. A leading byte-order mark
// counts as not JSON.
std::optional<Json> parse_overlay(const std::string& text) {
  try {
    return parse_json_text(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Looks at object keys as well as string values, at each depth, and stops at the first bad one.
// Numbers, booleans and null hold no text and pass.
bool strings_are_utf8(const Json& value) {
  if (value.is_string()) return is_valid_utf8(value.get_ref<const std::string&>());
  if (value.is_array()) {
    for (const auto& item : value) {
      if (!strings_are_utf8(item)) return false;
    }
  }
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!is_valid_utf8(it.key()) || !strings_are_utf8(it.value())) return false;
    }
  }
  return true;
}

// Strict about the type: `capture_mic: "false"` is quoted, so it arrives as a string, counts as
// missing here and leaves the caller's default of true in force.
std::optional<bool> read_bool(const Config& config, std::string_view section, std::string_view key) {
  auto v = config_get(config, section, key);
  if (v && v->is_boolean()) return v->get<bool>();
  return std::nullopt;
}

// Nothing is converted to text: an unquoted `input_device: 5` is an integer in the tree and counts
// as missing.
std::optional<std::string> read_text(const Config& config, std::string_view section, std::string_view key) {
  auto v = config_get(config, section, key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

// merge_json, taking the patch's members over rather than copying them.
void merge_json_moving(Json& target, Json&& patch) {
  if (target.is_object() && patch.is_object()) {
    auto& from = patch.get_ref<Json::object_t&>();
    auto& into = target.get_ref<Json::object_t&>();
    // Each turn takes the first member out of the patch, so the loop ends when the patch is empty.
    while (!from.empty()) {
      // The member's node itself moves over, so nothing is allocated anew.
      auto member = from.extract(from.begin());
      const auto existing = into.find(member.key());
      if (existing == into.end()) {
        into.insert(std::move(member));
      } else {
        // The key is on both sides: two objects merge further down, anything else is replaced.
        // With {"audio": {"capture_mic": false}} as the patch, capture_system beside it keeps its
        // value.
        merge_json_moving(existing->second, std::move(member.mapped()));
      }
    }
    return;
  }
  target = std::move(patch);
}

}  // namespace

// Nothing in this class clears the flag again, so it lasts as long as the object.
void Config::mark_broken() {
  std::unique_lock lock(mutex_);
  broken_ = true;
}

Status check_config_yaml_link() {
  const fs::path path = config_yaml_path();
  struct stat st {};
  // stat follows links, so ENOENT on a path where a link stands means that its target is missing.
  // Any other stat error passes as Ok here and is left to the steps that open the file.
  if (::stat(path.c_str(), &st) == 0 || errno != ENOENT || !is_own_link(path)) return Ok();
  return Err(Error(fmt::format(fmt::runtime(CONFIG_LINK_LEADS_NOWHERE), what_stands_at(path))).context(path.string()));
}

Result<std::shared_ptr<Config>> load_config() {
  const fs::path yaml_path = config_yaml_path();
  struct stat st {};
  if (::stat(yaml_path.c_str(), &st) != 0) {
    // Has to come before the write, since stat fails for a link without a target just as it does
    // for a missing file.
    TRY(check_config_yaml_link());
    TRY_CTX(write_atomic(yaml_path, CONFIG_TEMPLATE), "não consegui criar " + yaml_path.string());
  }

  // A template written just above is read back from disk too, so a first start takes the same path
  // through the parser as later ones.
  const std::string text = TRY_CTX(read_text_file(yaml_path, CONFIG_FILE_LIMIT), "config.yaml não encontrado em " + yaml_path.string());
  const YAML::Node document = TRY_CTX(parse_single_yaml_document(text), "parsear config.yaml");
  Json root = TRY_CTX(yaml_to_json(document), "converter yaml→json");

  // An overlay that can't be read or isn't JSON is passed over and config.yaml stands alone,
  // whereas an error in config.yaml ends the load. If config.yaml holds no mapping, an overlay
  // object replaces the root whole, as there are no members to merge.
  if (auto overlay_text = read_text_file(settings_local_path(), CONFIG_FILE_LIMIT)) {
    // Moved in, not copied: the file is the user's to fill, and its tree
    // would otherwise be held twice.
    if (auto overlay = parse_overlay(*overlay_text)) merge_json_moving(root, std::move(*overlay));
  }

  // The results are dropped on purpose: a folder that can't be made doesn't keep the configuration
  // from loading.
  for (const fs::path& dir : {recordings_dir(), transcripts_dir(), notes_dir()}) (void)create_private_dirs(dir);
  return std::make_shared<Config>(std::move(root));
}

// Returns a copy because the lock ends with the call. Two lookups in a row are two separate locks,
// so a save may fall between them.
std::optional<Json> config_get(const Config& config, std::string_view section, std::string_view key) {
  std::shared_lock lock(config.mutex_);
  if (config.broken_ || !config.root_.is_object()) return std::nullopt;
  auto s = config.root_.find(section);
  if (s == config.root_.end() || !s->is_object()) return std::nullopt;
  auto k = s->find(key);
  if (k == s->end()) return std::nullopt;
  return *k;
}

// Copies out of the patch and leaves it whole, which save_overlay relies on: it merges the same
// patch a second time, into the tree.
void merge_json(Json& target, const Json& patch) {
  if (target.is_object() && patch.is_object()) {
    for (auto it = patch.begin(); it != patch.end(); ++it) {
      auto existing = target.find(it.key());
      if (existing == target.end()) {
        target[it.key()] = it.value();
      } else {
        merge_json(*existing, it.value());
      }
    }
    return;
  }
  target = patch;
}


Status save_overlay(Config& config, Json patch) {
  // The file first: a setting takes effect only once it is stored, so a
  // failed save leaves the old value in force and the caller says why. The
  // file mutex stays held over the merge in memory, so the tree takes the
  // patches in the order the file did.
  std::lock_guard file_lock(OVERLAY_FILE_LOCK);
  {
    // Held for this test only, so lookups go on while the file is read and written.
    std::shared_lock lock(config.mutex_);
    if (config.broken_) {
      return Err(Error("config lock envenenado: " + std::string(POISONED_LOCK), ErrorKind::Poisoned));
    }
  }

  const fs::path path = settings_local_path();
  Json overlay = Json::object();
  auto text = read_text_file(path, CONFIG_FILE_LIMIT);
  std::optional<Json> parsed = text ? parse_overlay(*text) : std::nullopt;
  // Tells a missing file from one that can't be used. ENOENT gives false and the save starts from
  // an empty object; a file holding `{oops` was read but not parsed and gives true, as does a read
  // that failed for another reason.
  const bool unreadable = !parsed && (text || text.error().os_code() != ENOENT);
  if (parsed) overlay = std::move(*parsed);
  merge_json(overlay, patch);
  // Checked before the first change on disk, so a patch with bad text leaves the old file and the
  // tree as they were.
  if (!strings_are_utf8(overlay)) return Err(std::string("serializar overlay"));

  if (unreadable) {
    // The user's settings would be gone with the rewrite: keep the unreadable
    // file beside it.
    TRY_CTX(keep_aside(path), "persistir overlay");
  }
  TRY_CTX(write_atomic(path, json_pretty(overlay)), "persistir overlay");

  std::unique_lock lock(config.mutex_);
  // Asked again because the flag may have been set during the file work. In that case the patch is
  // already stored, though the tree doesn't take it.
  if (config.broken_) {
    return Err(Error("config lock envenenado: " + std::string(POISONED_LOCK), ErrorKind::Poisoned));
  }
  // A merge that throws may have moved only some of the members, so the tree is marked broken
  // rather than read half changed.
  try {
    merge_json_moving(config.root_, std::move(patch));
  } catch (...) {
    config.broken_ = true;
    throw;
  }
  return Ok();
}

// The match is exact: a missing value, "PT" or any other text gives Auto.
Language configured_transcription_language(const Config& config) {
  const auto language = read_text(config, "transcription", "language");
  if (language == "pt") return Language::Pt;
  if (language == "en") return Language::En;
  return Language::Auto;
}

bool capture_mic_enabled(const Config& config) { return read_bool(config, "audio", "capture_mic").value_or(true); }

bool capture_system_enabled(const Config& config) {
  return read_bool(config, "audio", "capture_system").value_or(true);
}

std::optional<std::string> configured_input_device(const Config& config) {
  return read_text(config, "audio", "input_device");
}

std::optional<std::string> configured_output_device(const Config& config) {
  return read_text(config, "audio", "output_device");
}

// Takes integers and fractions alike, so both 5 and 0.5 work; the value is passed on without a
// range check.
double silence_prompt_minutes(const Config& config) {
  auto v = config_get(config, "recording", "silence_prompt_minutes");
  if (v && v->is_number()) return v->get<double>();
  return 5.0;
}

bool auto_stop_on_call_end(const Config& config) {
  return read_bool(config, "recording", "auto_stop_on_call_end").value_or(true);
}

bool mcp_enabled(const Config& config) { return read_bool(config, "mcp", "enabled").value_or(true); }

uint16_t mcp_port(const Config& config) {
  auto v = config_get(config, "mcp", "port");
  // Unsigned values come, for one, from the hexadecimal form: `port: 0xBACF` gives 47823 here.
  // 70000 is out of range and ends at the default.
  if (v && v->is_number_unsigned() && v->get<uint64_t>() <= 65535) return static_cast<uint16_t>(v->get<uint64_t>());
  // The YAML reader stores non-negative integers as signed ones.
  if (v && v->is_number_integer() && !v->is_number_unsigned()) {
    // Signed and wide enough to test before narrowing: -1 fails the range and falls to the default
    // instead of wrapping to 65535.
    const int64_t port = v->get<int64_t>();
    if (port >= 0 && port <= 65535) return static_cast<uint16_t>(port);
  }
  return DEFAULT_MCP_PORT;
}

std::optional<std::string> configured_account_email(const Config& config) {
  return read_text(config, "account", "email");
}

Result<std::string> account_token(const Config& config, platform::CredentialStore& credentials) {
  if (auto stored = credentials.read(ACCOUNT_CREDENTIAL); stored && stored->has_value()) {
    const std::string& token = **stored;
    if (!token.empty() && is_valid_utf8(token)) return token;
  }
  // Only a string counts, so a token made of digits alone has to be quoted in the YAML to be
  // found.
  if (auto token = read_text(config, "account", "token"); token && !token->empty()) return *token;
  return Err(std::string(NOT_SIGNED_IN));
}

}  // namespace orlavine::config
