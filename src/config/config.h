// The configuration: config.yaml with the overlay settings.local.json merged over
// it, held as one JSON tree that is read by section and key and changed only
// through the overlay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "platform/credential_store.h"

namespace orlavine::config {

// The generic credential that holds the account token.
inline constexpr std::string_view ACCOUNT_CREDENTIAL = "orlavine/account";

inline constexpr uint16_t DEFAULT_MCP_PORT = 47823;

// The most of `config.yaml` and of `settings.local.json` that is read: a
// thousand times the template, and what a file grown without end may cost.
inline constexpr std::size_t CONFIG_FILE_LIMIT = std::size_t{1} << 20;

inline constexpr std::string_view NOT_SIGNED_IN = "Entre na sua conta orlavine para transcrever e resumir.";
// What a lock whose holder failed inside reports.
inline constexpr std::string_view POISONED_LOCK = "poisoned lock: another task failed inside";

enum class Language { Auto, Pt, En };

// One per process, shared by every holder. Readers take the shared lock for one
// lookup and copy; `save_overlay` takes the exclusive lock only for the merge in
// memory, after the file is written.
class Config {
 public:
  explicit Config(Json root = Json::object()) : root_(std::move(root)) {}
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // What a writer that failed inside the lock leaves behind: from then on reads
  // give defaults and saves fail. Tests use it to reach that state.
  void mark_broken();

 private:
  friend std::optional<Json> config_get(const Config& config, std::string_view section, std::string_view key);
  friend Status save_overlay(Config& config, Json patch);

  mutable std::shared_mutex mutex_;
  bool broken_ = false;
  Json root_;
};

// Whether config.yaml can be used or made: the user's own link there that
// leads nowhere (their dotfiles on a disk not mounted) is theirs to mend, never
// replaced by the template, which would leave their settings unused once the
// disk is back: "{path}: é um link simbólico (para {target}), que não leva a
// arquivo algum (um disco que não está montado?)".
Status check_config_yaml_link();

// Builds the configuration from the data folder, writing config.yaml from the
// template when it is missing (not when check_config_yaml_link fails) and
// creating the recordings, transcripts and notes folders. The outermost error
// text is one of "não consegui criar {}", "config.yaml não encontrado em {}",
// "parsear config.yaml", "converter yaml→json", or check_config_yaml_link's.
Result<std::shared_ptr<Config>> load_config();

// A copy of section.key, or nullopt when the root or the section is not an
// object, either is missing, or the lock is broken. A null value is returned as
// null; the typed readers treat it as missing.
std::optional<Json> config_get(const Config& config, std::string_view section, std::string_view key);

// Merges `patch` into settings.local.json and, once it is stored there, into
// the tree: after a failed file step ("serializar overlay", "persistir
// overlay") the tree still holds the old values.
Status save_overlay(Config& config, Json patch);

// Objects merge member by member; anything else in the patch (null included)
// replaces the target's value. No member is ever removed.
void merge_json(Json& target, const Json& patch);

// Typed readers: each gives its key's default when the key is missing, null or
// of another type.
Language configured_transcription_language(const Config& config);  // auto
bool capture_mic_enabled(const Config& config);                     // true
bool capture_system_enabled(const Config& config);                  // true
std::optional<std::string> configured_input_device(const Config& config);   // automatic choice
std::optional<std::string> configured_output_device(const Config& config);  // default device
double silence_prompt_minutes(const Config& config);  // 5; 0 or less turns the watcher off
bool auto_stop_on_call_end(const Config& config);     // true; only false turns it off
bool mcp_enabled(const Config& config);               // true; only false turns it off
uint16_t mcp_port(const Config& config);              // 47823 unless an integer 0..65535
std::optional<std::string> configured_account_email(const Config& config);

// The account token: the credential ACCOUNT_CREDENTIAL when it holds non-empty
// UTF-8 text (a failed read counts as no credential), else a non-empty
// `account.token` that an earlier version left in the configuration, else the
// error NOT_SIGNED_IN.
Result<std::string> account_token(const Config& config, platform::CredentialStore& credentials);

}  // namespace orlavine::config
