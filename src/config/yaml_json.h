// YAML to JSON for config.yaml, with the scalars resolved by the YAML 1.2 core
// schema (so `no` stays the text "no" and a quoted scalar is always a text).
#pragma once

#include <yaml-cpp/yaml.h>

#include <string>

#include "core/error.h"
#include "core/json.h"

namespace orlavine::config {

// The one document that `text` must hold. Fails with the parser's error, or
// when the stream holds no document (empty, comments only) or more than one.
Result<YAML::Node> parse_single_yaml_document(const std::string& text);

// Fails for what JSON cannot hold: a key that is null, a sequence or a mapping;
// two keys with one JSON name; a tag outside the core schema; an alias cycle;
// aliases that expand to more values than any settings file holds.
// Infinities and NaN become null, as in every JSON the program writes.
Result<Json> yaml_to_json(const YAML::Node& node);

}  // namespace orlavine::config
