#include "session/corrections.h"

#include "app/config/paths.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/json_read.h"
#include "core/text.h"

namespace orlavine::session {

Corrections load_corrections() {
  auto text = read_text_file(app::corrections_path());
  if (!text) return {};
  auto value = parse_json(*text);
  if (!value || !value->is_object()) return {};
  Corrections corrections;
  for (const auto& [key, replacement] : value->items()) {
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
  TRY(write_atomic(app::corrections_path(), corrections_to_json(kept)));
  return kept;
}

}  // namespace orlavine::session
