// The service's replies to a synchronisation: a pull page with its items and
// meeting payloads, and a push's results. The pull reply is read as it
// arrives, in pieces whose size the input's first byte picks; whatever the
// whole document holds, the pieces give the same page, and what the whole
// document's reader refuses (its bounds and long numbers included) the
// pieces refuse too.
#include <variant>

#include "core/json_read.h"
#include "fuzz_target.h"
#include "sync/protocol.h"
#include "sync/pull_reader.h"

ORLAVINE_FUZZ_TARGET(sync_reply) {
  using namespace orlavine;
  constexpr std::int64_t SINCE = 3;
  sync::PullReplyReader reader(SINCE, sync::PULL_REPLY_BOUND);
  const std::size_t step = input.empty() ? 1 : static_cast<unsigned char>(input[0]) % 13 + 1;
  for (std::size_t at = 0; at < input.size(); at += step) {
    if (!reader.feed(input.substr(at, step))) break;
  }
  auto streamed = reader.finish();

  auto value = parse_json(input);
  if (!value) {
    // What the whole text's reader refuses, the streamed one refuses.
    ORLAVINE_FUZZ_CHECK(!streamed.ok());
    return;
  }
  ORLAVINE_FUZZ_CHECK(streamed.ok());
  ORLAVINE_FUZZ_CHECK(std::holds_alternative<sync::PulledPage>(*streamed));
  const auto& page = std::get<sync::PulledPage>(*streamed);
  Json items = Json::array();
  std::int64_t next = SINCE;
  bool more = false;
  if (value->is_object()) {
    if (auto it = value->find("items"); it != value->end() && it->is_array()) items = *it;
    next = sync::int_member(*value, "next").value_or(SINCE);
    if (auto it = value->find("more"); it != value->end() && it->is_boolean()) more = it->get<bool>();
  }
  ORLAVINE_FUZZ_CHECK(page.next == next);
  ORLAVINE_FUZZ_CHECK(page.more == more);
  ORLAVINE_FUZZ_CHECK(page.elements.size() == items.size());
  for (std::size_t i = 0; i < page.elements.size(); ++i) {
    ORLAVINE_FUZZ_CHECK(page.elements[i].text.has_value());
    auto element = parse_json(page.elements[i].text->str());
    ORLAVINE_FUZZ_CHECK(element.ok() && *element == items[i]);
    if (auto item = sync::read_sync_item(*element)) {
      (void)sync::sync_json(sync::sync_item_to_value(*item));
      if (auto payload = sync::read_meeting_payload(item->payload)) {
        (void)sync::sync_json(sync::meeting_payload_to_value(*payload));
      }
    }
  }
  (void)sync::read_push_results(*value);
}
