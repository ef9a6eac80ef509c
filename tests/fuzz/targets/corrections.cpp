// corrections.json as the program finds it, and the pairs normalised from it.
#include "config/paths.h"
#include "fuzz_support.h"
#include "fuzz_target.h"
#include "session/corrections.h"

ORLAVINE_FUZZ_TARGET(corrections) {
  using namespace orlavine;
  fuzz::fuzz_profile();
  fuzz::write_bytes(config::corrections_path(), input);
  const session::Corrections loaded = session::load_corrections();
  const session::Corrections kept = session::normalize_corrections(loaded);
  (void)session::corrections_to_json(kept);
  // Normalising what is already normal changes nothing.
  ORLAVINE_FUZZ_CHECK(session::normalize_corrections(kept) == kept);
}
