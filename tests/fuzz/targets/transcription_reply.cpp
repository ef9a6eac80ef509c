// The service's reply to a transcription request: its words grouped into
// utterances, or the error message it carries.
#include "core/json.h"
#include "fuzz_target.h"
#include "service/http.h"
#include "transcribe/words.h"

ORLAVINE_FUZZ_TARGET(transcription_reply) {
  using namespace orlavine;
  (void)service::api_error_message(input);
  const Json reply = parse_json_text(input, false);
  if (reply.is_discarded()) return;
  const auto words = transcribe::parse_verbose_json(reply);
  (void)transcribe::group_utterances(words, {});
}
