// sync.json: read, written back, read again.
#include "fuzz_target.h"
#include "sync/sync_state.h"

ORLAVINE_FUZZ_TARGET(sync_state) {
  using namespace orlavine;
  auto state = sync::parse_sync_state(input);
  if (!state) return;
  const std::string written = sync::sync_state_to_json(*state);
  auto again = sync::parse_sync_state(written);
  // Compares the written texts, not the input, which may be formatted differently from what the
  // writer makes.
  ORLAVINE_FUZZ_CHECK(again.has_value() && sync::sync_state_to_json(*again) == written);
}
