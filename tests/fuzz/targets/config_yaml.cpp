// config.yaml as the user wrote it: one document, converted to JSON.
#include "config/yaml_json.h"
#include "fuzz_target.h"

ORLAVINE_FUZZ_TARGET(config_yaml) {
  auto document = orlavine::config::parse_single_yaml_document(std::string(input));
  if (!document) return;
  auto json = orlavine::config::yaml_to_json(*document);
  if (json) (void)orlavine::json_compact(*json);
}
