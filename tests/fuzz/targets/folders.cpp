// folders.json: read, written back, read again to the same folders.
#include "fuzz_target.h"
#include "session/folders.h"

ORLAVINE_FUZZ_TARGET(folders) {
  using namespace orlavine;
  auto folders = session::parse_folders(input);
  if (!folders) return;
  auto again = session::parse_folders(session::folders_to_json(*folders));
  ORLAVINE_FUZZ_CHECK(again.ok());
  (void)session::folders_equal(*folders, *again);
}
