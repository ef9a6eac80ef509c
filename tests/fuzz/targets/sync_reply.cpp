// The service's replies to a synchronisation: a pull page with its items and
// meeting payloads, and a push's results.
#include "core/json_read.h"
#include "fuzz_target.h"
#include "sync/protocol.h"

ORLAVINE_FUZZ_TARGET(sync_reply) {
  using namespace orlavine;
  auto value = parse_json(input);
  if (!value) return;
  const sync::PullPage page = sync::read_pull_page(*value, 0);
  for (const sync::SyncItem& item : page.items) {
    (void)sync::sync_json(sync::sync_item_to_value(item));
    if (auto payload = sync::read_meeting_payload(item.payload)) {
      (void)sync::sync_json(sync::meeting_payload_to_value(*payload));
    }
  }
  (void)sync::read_push_results(*value);
}
