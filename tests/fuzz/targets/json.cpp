// Both JSON readers: the strict one every record file goes through, and
// nlohmann's behind the same bounds (messages, replies, settings, packages),
// which must take exactly the texts the strict one takes.
#include "core/json.h"
#include "core/json_read.h"
#include "fuzz_target.h"

ORLAVINE_FUZZ_TARGET(json) {
  using namespace orlavine;
  const Json lenient = parse_json_text(input, false);
  // One rule: both take exactly the same texts.
  ORLAVINE_FUZZ_CHECK(parse_json_document(input).ok() == !lenient.is_discarded());
  if (auto node = parse_json_document(input)) {
    const Json value = to_json(*node);
    const std::string compact = json_compact(value);
    // What the writer makes, the reader takes back unchanged.
    auto again = parse_json(compact);
    ORLAVINE_FUZZ_CHECK(again.ok() && json_compact(*again) == compact);
    (void)json_pretty(to_ordered_json(*node));
  }
  if (!lenient.is_discarded()) (void)json_pretty(lenient);
}
