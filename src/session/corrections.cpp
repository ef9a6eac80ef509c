#include "session/corrections.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "config/paths.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/json_read.h"
#include "core/text.h"

namespace orlavine::session {
namespace {

// Word corrections typed by hand: a few kilobytes in use.
constexpr std::size_t CORRECTIONS_FILE_LIMIT = std::size_t{4} << 20;

struct CorrectionsFile {
  std::optional<Json> object;  // none: missing or unreadable
  bool unreadable = false;     // there, but not readable as a JSON object
};

CorrectionsFile read_corrections_file() {
  auto text = read_text_file(config::corrections_path(), CORRECTIONS_FILE_LIMIT);
  if (!text) return {std::nullopt, text.error().os_code() != ENOENT};
  auto value = parse_json(*text);
  if (!value || !value->is_object()) return {std::nullopt, true};
  return {std::move(*value), false};
}

}  // namespace

Corrections load_corrections() {
  CorrectionsFile file = read_corrections_file();
  if (!file.object) return {};
  Corrections corrections;
  for (const auto& [key, replacement] : file.object->items()) {
    if (replacement.is_string()) corrections.emplace(key, replacement.get<std::string>());
  }
  return corrections;
}

Corrections normalize_corrections(const Corrections& incoming) {
  Corrections kept;
  for (const auto& [text, replacement] : incoming) {
    const std::string_view from = trim(text);
    const std::string_view to = trim(replacement);
    if (from.empty() || to.empty() || to_lowercase(from) == to_lowercase(to)) continue;
    kept.insert_or_assign(std::string(from), std::string(to));
  }
  return kept;
}

std::string corrections_to_json(const Corrections& corrections) {
  Json v = Json::object();
  for (const auto& [text, replacement] : corrections) v[text] = replacement;
  return json_pretty(v);
}

Result<Corrections> save_corrections(const Corrections& incoming) {
  Corrections kept = normalize_corrections(incoming);
  const std::filesystem::path path = config::corrections_path();
  if (read_corrections_file().unreadable) {
    // The interface was shown no corrections for a file it could not read, so
    // the map it sends back never held the user's entries: keep the file beside
    // the new one rather than overwrite them unseen.
    TRY(keep_aside(path));
  }
  TRY(write_atomic(path, corrections_to_json(kept)));
  return kept;
}

}  // namespace orlavine::session
