// A .orla package received from someone else: read and previewed.
#include "fuzz_support.h"
#include "fuzz_target.h"
#include "session/package.h"

ORLAVINE_FUZZ_TARGET(package) {
  using namespace orlavine;
  const auto path = fuzz::write_bytes(fuzz::fuzz_profile() / "received.orla", input);
  if (auto preview = session::preview_meeting_package(path)) (void)session::package_preview_to_value(*preview);
}
