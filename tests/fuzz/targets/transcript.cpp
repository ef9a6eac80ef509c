// A transcript file (transcripts/{id}.json): segments, and the text form made from them.
#include "core/json_read.h"
#include "fuzz_target.h"
#include "session/transcript.h"

ORLAVINE_FUZZ_TARGET(transcript) {
  using namespace orlavine;
  auto node = parse_json_document(input);
  if (!node) return;
  auto segments = session::segments_from_node(*node);
  if (!segments) return;
  (void)session::transcript_text(*segments);
  auto again = parse_json_document(session::segments_to_json(*segments));
  ORLAVINE_FUZZ_CHECK(again.ok() && session::segments_from_node(*again).ok());
}
