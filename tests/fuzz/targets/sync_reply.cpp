// The service's replies to a synchronisation: a pull page with its items and
// meeting payloads, and a push's results. The pull reply is read as it
// arrives, in pieces whose size the input's first byte picks; whatever the
// whole document holds, the pieces give the same page, and what the whole
// document's reader refuses (its bounds and long numbers included) the
// pieces refuse too.
#include <algorithm>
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
    // Read as the pull applies it, with the segments aside: as the tree reads.
    sync::PulledSegments segments;
    const auto pulled = sync::read_pulled_item(*page.elements[i].text, segments);
    const auto from_tree = sync::read_sync_item(*element);
    ORLAVINE_FUZZ_CHECK(pulled.has_value() == from_tree.has_value());
    if (pulled) {
      ORLAVINE_FUZZ_CHECK(pulled->id == from_tree->id && pulled->kind == from_tree->kind &&
                          pulled->deleted == from_tree->deleted && pulled->updated_at == from_tree->updated_at);
      Json payload = from_tree->payload;
      Json tree_segments = Json::array();
      if (payload.is_object() && payload.contains("segments")) {
        tree_segments = payload["segments"];
        payload.erase("segments");
      }
      ORLAVINE_FUZZ_CHECK(pulled->payload == payload);
      if (payload.is_object()) {
        const auto listed = session::segments_from_value(tree_segments);
        ORLAVINE_FUZZ_CHECK(listed.ok() == (segments.state != sync::PulledSegments::State::Unreadable));
        if (listed) {
          ORLAVINE_FUZZ_CHECK(std::equal(listed->begin(), listed->end(), segments.segments().begin(),
                                         segments.segments().end()));
        }
      }
    }
    if (auto item = sync::read_sync_item(*element)) {
      (void)sync::sync_json(sync::sync_item_to_value(*item));
      if (auto payload = sync::read_meeting_payload(item->payload)) {
        (void)sync::sync_json(sync::meeting_payload_to_value(*payload));
      }
    }
  }
  (void)sync::read_push_results(*value);
}
