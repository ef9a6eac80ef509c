// A meeting record file (notes/{id}.json): read, written back, read again.
#include "core/json.h"
#include "fuzz_target.h"
#include "session/record.h"

ORLAVINE_FUZZ_TARGET(session_record) {
  using namespace orlavine;
  auto record = session::parse_session_record(input);
  if (!record) return;
  const std::string written = json_pretty(session::session_record_to_value(*record));
  auto again = session::parse_session_record(written);
  ORLAVINE_FUZZ_CHECK(again.ok());
  ORLAVINE_FUZZ_CHECK(json_pretty(session::session_record_to_value(*again)) == written);
}
