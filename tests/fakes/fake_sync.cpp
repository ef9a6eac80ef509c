#include "fakes/fake_sync.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace orlavine::testing {
namespace {

using nlohmann::json;

ScriptedReply json_reply(int status, const json& body) {
  ScriptedReply reply;
  reply.status = status;
  reply.body = body.dump();
  return reply;
}

// A signed 64-bit integer member, or none.
std::optional<std::int64_t> int_member(const json& object, const char* key) {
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

}  // namespace

struct FakeSync::State {
  mutable std::mutex mutex;
  std::set<std::string> tokens;
  std::map<std::pair<std::string, std::string>, Stored> items;
  std::int64_t seq = 0;
  std::size_t requests = 0;
  std::map<std::size_t, int> failures;  // request number -> status
  bool stuck_next = false;
  bool ignore_limit = false;
  std::optional<std::size_t> result_limit;
  std::function<void()> before_push;
  bool drop_push_reply = false;

  bool authorized(const RecordedRequest& request) const {
    const auto header = request.header("Authorization");
    return header && header->starts_with("Bearer ") && tokens.contains(header->substr(7));
  }

  std::int64_t store(const std::string& kind, const std::string& id, std::int64_t updated_at, bool deleted,
                     json payload) {
    Stored& stored = items[{kind, id}];
    stored = Stored{++seq, updated_at, deleted, deleted ? json(nullptr) : std::move(payload)};
    return stored.seq;
  }

  // Counts the request; the scripted failure for it, if any.
  std::optional<ScriptedReply> count_and_fail() {
    const auto it = failures.find(++requests);
    if (it == failures.end()) return std::nullopt;
    return json_reply(it->second, {{"error", {{"message", "scripted failure"}}}});
  }

  ScriptedReply pull(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    if (!authorized(request)) return json_reply(401, {{"error", {{"message", "invalid token"}}}});
    if (auto failed = count_and_fail()) return *failed;
    std::int64_t since = 0;
    std::size_t limit = 500;
    try {
      if (auto it = request.query.find("since"); it != request.query.end()) since = std::stoll(it->second);
      if (auto it = request.query.find("limit"); it != request.query.end()) limit = std::stoul(it->second);
    } catch (...) {
      return json_reply(400, {{"error", {{"message", "bad query"}}}});
    }
    std::vector<std::pair<std::int64_t, const std::pair<std::string, std::string>*>> changed;
    for (const auto& [key, stored] : items) {
      if (stored.seq > since) changed.emplace_back(stored.seq, &key);
    }
    std::sort(changed.begin(), changed.end());
    if (ignore_limit) limit = changed.size();
    json out_items = json::array();
    std::int64_t next = since;
    for (std::size_t i = 0; i < changed.size() && i < limit; ++i) {
      const auto& [kind, id] = *changed[i].second;
      const Stored& stored = items.at({kind, id});
      out_items.push_back({{"kind", kind},
                           {"id", id},
                           {"deleted", stored.deleted},
                           {"updated_at", stored.updated_at},
                           {"payload", stored.payload}});
      next = stored.seq;
    }
    const bool more = changed.size() > limit;
    if (stuck_next) return json_reply(200, {{"items", out_items}, {"next", since}, {"more", true}});
    return json_reply(200, {{"items", out_items}, {"next", next}, {"more", more}});
  }

  ScriptedReply push(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    if (!authorized(request)) return json_reply(401, {{"error", {{"message", "invalid token"}}}});
    if (auto failed = count_and_fail()) return *failed;
    if (auto work = std::exchange(before_push, nullptr)) work();
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("items") || !body["items"].is_array()) {
      return json_reply(400, {{"error", {{"message", "invalid request"}}}});
    }
    json results = json::array();
    for (const json& item : body["items"]) {
      const std::string kind = item.value("kind", json()).is_string() ? item["kind"].get<std::string>() : "";
      const std::string id = item.value("id", json()).is_string() ? item["id"].get<std::string>() : "";
      const std::int64_t updated_at = int_member(item, "updated_at").value_or(0);
      const bool deleted = item.value("deleted", json()).is_boolean() && item["deleted"].get<bool>();
      const auto found = items.find({kind, id});
      if (found != items.end() && updated_at <= found->second.updated_at) {
        results.push_back({{"kind", kind}, {"id", id}, {"accepted", false}, {"seq", found->second.seq}});
        continue;
      }
      const std::int64_t stored = store(kind, id, updated_at, deleted, item.value("payload", json()));
      results.push_back({{"kind", kind}, {"id", id}, {"accepted", true}, {"seq", stored}});
    }
    if (result_limit && results.size() > *result_limit) {
      results.erase(results.begin() + static_cast<std::ptrdiff_t>(*result_limit), results.end());
    }
    ScriptedReply reply = json_reply(200, {{"items", results}});
    reply.cut_body = std::exchange(drop_push_reply, false);
    return reply;
  }
};

FakeSync::FakeSync(FakeService& service, std::set<std::string> tokens) : state_(std::make_shared<State>()) {
  state_->tokens = std::move(tokens);
  auto s = state_;
  service.set_responder("GET", "/v1/sync/pull", [s](const RecordedRequest& r) { return s->pull(r); });
  service.set_responder("POST", "/v1/sync/push", [s](const RecordedRequest& r) { return s->push(r); });
}

std::int64_t FakeSync::put(const std::string& kind, const std::string& id, std::int64_t updated_at, bool deleted,
                           nlohmann::json payload) {
  std::lock_guard lock(state_->mutex);
  return state_->store(kind, id, updated_at, deleted, std::move(payload));
}

std::optional<FakeSync::Stored> FakeSync::get(const std::string& kind, const std::string& id) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->items.find({kind, id});
  if (it == state_->items.end()) return std::nullopt;
  return it->second;
}

std::int64_t FakeSync::last_seq() const {
  std::lock_guard lock(state_->mutex);
  return state_->seq;
}

void FakeSync::fail_request(std::size_t n, int status) {
  std::lock_guard lock(state_->mutex);
  state_->failures[state_->requests + n] = status;
}

void FakeSync::set_stuck_next(bool stuck) {
  std::lock_guard lock(state_->mutex);
  state_->stuck_next = stuck;
}

void FakeSync::ignore_page_size(bool ignore) {
  std::lock_guard lock(state_->mutex);
  state_->ignore_limit = ignore;
}

void FakeSync::before_next_push(std::function<void()> work) {
  std::lock_guard lock(state_->mutex);
  state_->before_push = std::move(work);
}

void FakeSync::drop_next_push_reply() {
  std::lock_guard lock(state_->mutex);
  state_->drop_push_reply = true;
}

void FakeSync::limit_push_results(std::optional<std::size_t> n) {
  std::lock_guard lock(state_->mutex);
  state_->result_limit = n;
}

}  // namespace orlavine::testing
