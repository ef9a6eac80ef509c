#include "sync/protocol.h"

#include <limits>
#include <utility>

#include "core/json_read.h"
#include "service/api_base.h"
#include "service/http_client.h"

namespace orlavine::sync {
namespace {

std::string string_member(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool bool_member(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::string> optional_string_member(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// "401" for a refused token, "HTTP {status}" for any other status but 2xx.
Status check_status(const service::HttpResponse& response) {
  if (response.status == 401) return Err(std::string("401"));
  if (response.status < 200 || response.status > 299) {
    return Err("HTTP " + service::status_line(response.status));
  }
  return Ok();
}

// The JSON of a 2xx reply.
Result<Json> read_reply(Result<service::HttpResponse> sent) {
  service::HttpResponse response = TRY(std::move(sent));
  TRY(check_status(response));
  if (response.body_error) return Err(std::move(*response.body_error));
  auto value = parse_json(response.body);
  if (!value) return Err(std::move(value).error().context("error decoding response body"));
  return std::move(value).value();
}

service::HttpHeaders bearer(std::string_view token) {
  return {{"Authorization", "Bearer " + std::string(token)}};
}

}  // namespace

std::optional<std::int64_t> int_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

std::string sync_json(const Json& value) { return json_compact(value); }

Json sync_item_to_value(const SyncItem& item) {
  return Json{{"deleted", item.deleted},
              {"id", item.id},
              {"kind", item.kind},
              {"payload", item.payload},
              {"updated_at", item.updated_at}};
}

std::optional<SyncItem> read_sync_item(Json value) {
  if (!value.is_object()) return std::nullopt;
  SyncItem item;
  item.kind = string_member(value, "kind");
  if (item.kind != KIND_MEETING && item.kind != KIND_FOLDERS) return std::nullopt;
  item.deleted = bool_member(value, "deleted");
  item.id = string_member(value, "id");
  if (auto it = value.find("payload"); it != value.end() && (it->is_object() || it->is_array())) {
    item.payload = std::move(*it);
  }
  item.updated_at = int_member(value, "updated_at").value_or(0);
  return item;
}

Json meeting_payload_to_value(const MeetingPayload& payload) {
  return Json{{"note_md", payload.note_md.value_or(std::string())},
              {"participants", payload.participants},
              {"private_notes", payload.private_notes.value_or(std::string())},
              {"record", payload.record},
              {"segments", payload.segments}};
}

std::optional<MeetingPayload> read_meeting_payload(Json value) {
  if (!value.is_object() || value.empty()) return std::nullopt;
  const auto record = value.find("record");
  if (record == value.end()) return std::nullopt;
  MeetingPayload payload;
  payload.record = std::move(*record);
  payload.note_md = optional_string_member(value, "note_md");
  payload.private_notes = optional_string_member(value, "private_notes");
  if (auto it = value.find("segments"); it != value.end()) payload.segments = std::move(*it);
  if (auto it = value.find("participants"); it != value.end()) payload.participants = std::move(*it);
  return payload;
}

std::vector<PushResult> read_push_results(const Json& value) {
  std::vector<PushResult> results;
  if (!value.is_object()) return results;
  const auto items = value.find("items");
  if (items == value.end() || !items->is_array()) return results;
  for (const Json& element : *items) {
    PushResult result;
    if (element.is_object()) {
      result.id = string_member(element, "id");
      result.kind = string_member(element, "kind");
      result.accepted = bool_member(element, "accepted");
      result.seq = int_member(element, "seq").value_or(0);
    }
    results.push_back(std::move(result));
  }
  return results;
}

std::vector<std::size_t> push_batch_ends(const std::vector<std::size_t>& item_sizes) {
  std::vector<std::size_t> ends;
  std::size_t count = 0;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < item_sizes.size(); ++i) {
    const std::size_t size = item_sizes[i];
    const bool fits = count < PUSH_BATCH_ITEMS && size <= PUSH_BATCH_BYTES && bytes <= PUSH_BATCH_BYTES - size;
    if (count > 0 && !fits) {
      ends.push_back(i);
      count = 0;
      bytes = 0;
    }
    ++count;
    bytes += size;
  }
  if (count > 0) ends.push_back(item_sizes.size());
  return ends;
}

Result<PullReply> request_pull(std::string_view token, std::int64_t since, int limit, std::size_t bound,
                               std::stop_token stop) {
  service::HttpRequest request;
  request.method = "GET";
  request.url = service::api_url("/v1/sync/pull?since=" + std::to_string(since) + "&limit=" + std::to_string(limit));
  request.headers = bearer(token);
  PullReplyReader reader(since, bound);
  bool reader_stopped = false;
  request.body_sink = [&](std::string_view bytes) {
    reader_stopped = !reader.feed(bytes);
    return !reader_stopped;
  };
  service::HttpResponse response = TRY(service::http_client().send(request, std::move(stop)));
  TRY(check_status(response));
  // A reader that stopped the transfer itself knows why.
  if (response.body_error && !reader_stopped) return Err(std::move(*response.body_error));
  return reader.finish();
}

Result<std::vector<PushResult>> request_push(std::string_view token, const std::vector<SyncItem>& items,
                                             std::stop_token stop) {
  Json list = Json::array();
  for (const SyncItem& item : items) list.push_back(sync_item_to_value(item));
  service::HttpRequest request;
  request.method = "POST";
  request.url = service::api_url("/v1/sync/push");
  request.headers = bearer(token);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = sync_json(Json{{"items", std::move(list)}});
  const Json reply = TRY(read_reply(service::http_client().send(request, std::move(stop))));
  return read_push_results(reply);
}

}  // namespace orlavine::sync
