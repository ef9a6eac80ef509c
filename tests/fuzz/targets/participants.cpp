// A participants file (transcripts/{id}.participants.json).
#include "core/json_read.h"
#include "fuzz_target.h"
#include "session/participants.h"

ORLAVINE_FUZZ_TARGET(participants) {
  using namespace orlavine;
  auto node = parse_json_document(input);
  if (!node) return;
  auto participants = session::participants_from_node(*node);
  // Refused input ends the run quietly; only participants that were accepted have to survive the
  // round trip.
  if (!participants) return;
  auto again = parse_json_document(session::participants_to_json(*participants));
  ORLAVINE_FUZZ_CHECK(again.ok());
  auto reread = session::participants_from_node(*again);
  // ok() is tested first, so a failed reread is reported before it is dereferenced.
  ORLAVINE_FUZZ_CHECK(reread.ok() && *reread == *participants);
}
