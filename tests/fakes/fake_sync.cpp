/*
 * Plays the sync server on the pull and push routes of a FakeService. A request first meets a
 * strict check of its form, which answers 400 and notes the reason; one that passes goes on,
 * unless a script answers it, to a responder that checks the token, counts the request and works
 * on the item store. Each stored write takes the next number of one rising sequence, and a pull
 * lists the items above the number the client gives, so one counter both orders the writes and
 * marks the client's place. Tests reach the same State through FakeSync's methods, under its
 * mutex.
 */
#include "fakes/fake_sync.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <regex>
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
  // Unsigned is tested first because is_number_integer() is true for both kinds, and the parser
  // stores non-negative integers as unsigned. 9223372036854775807 passes; 9223372036854775808
  // gives none instead of wrapping to a negative number.
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

// Keys of every object in ascending byte order, none twice, read from the
// text as it came: the parsed tree sorts them whatever the order was.
class KeyOrder : public nlohmann::json_sax<json> {
 public:
  // Set when key() or parse_error() ends the parse by returning false; still empty after a parse
  // that ran to the end.
  std::optional<std::string> fault;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    // One entry per open object or array, holding the last key seen in it. {"b":{"a":1}} passes,
    // because "a" is compared only within its own object; {"b":1,"a":2} stops at "a".
    last_keys_.emplace_back(std::nullopt);
    return true;
  }
  bool key(string_t& key) override {
    auto& last = last_keys_.back();
    // The comparison is strict, so a repeated key is a fault too. std::string compares bytes as
    // unsigned values, which puts keys starting with a non-ASCII byte after ASCII ones.
    if (last && !(*last < key)) {
      fault = "key \"" + key + "\" after \"" + *last + "\": keys must be in ascending byte order, each once";
      return false;
    }
    last = key;
    return true;
  }
  bool end_object() override {
    last_keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    // An array has no keys of its own, so this entry stays empty; it is there to match the pop in
    // end_array().
    last_keys_.emplace_back(std::nullopt);
    return true;
  }
  bool end_array() override {
    last_keys_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    fault = std::string("not JSON: ") + error.what();
    return false;
  }

 private:
  std::vector<std::optional<std::string>> last_keys_;
};

// White space between tokens: the body must be compact.
bool has_blank_outside_strings(const std::string& text) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character: in "a\" b" the inner quote does not end the string, so
        // the blank after it is not taken for one between tokens.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      return true;
    }
  }
  return false;
}

bool has_exactly(const json& object, std::initializer_list<const char*> keys) {
  // With equal sizes and each listed key present, there is no room for an extra key. This holds
  // only while the list itself names no key twice. A true result also makes operator[] with these
  // keys valid for the caller.
  if (!object.is_object() || object.size() != keys.size()) return false;
  for (const char* key : keys) {
    if (!object.contains(key)) return false;
  }
  return true;
}

bool is_int64(const json& value) {
  // Same bound as in int_member(). A number written with a fraction, such as 5.0, is a float to
  // the parser and is refused.
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  }
  return value.is_number_integer();
}

bool is_valid_meeting_id(const std::string& id) {
  // Refuses ids that could not stand as a single path component: "a/b", "..", "c:x" and the empty
  // string all fail.
  return !id.empty() && id != "." && id != ".." && id.find_first_of("/\\:") == std::string::npos;
}

bool is_text_or_null(const json& value) { return value.is_string() || value.is_null(); }
bool is_number_or_null(const json& value) { return value.is_number() || value.is_null(); }

// The meeting's record as a JSON object: the eleven keys a record always
// has, each of its type (a later field, such as the failed pieces, may follow).
std::optional<std::string> record_fault(const json& record, const std::string& id) {
  if (!record.is_object()) return "record: not an object";
  for (const char* key : {"id", "title", "state", "started_at", "ended_at", "duration_seconds", "has_summary",
                          "summary_backend", "summary", "error", "progress"}) {
    // Presence is settled for all keys before any value is read: operator[] on a const json is
    // undefined behaviour for a missing key, and the checks below use it freely.
    if (!record.contains(key)) return std::string("record: no \"") + key + "\"";
  }
  if (!record["id"].is_string() || record["id"] != id) return "record: \"id\" is not the item's id";
  static const std::set<std::string> states = {"idle", "recording", "processing", "done", "error"};
  if (!record["state"].is_string() || !states.contains(record["state"].get<std::string>())) {
    return "record: \"state\" is not a state's name";
  }
  if (!record["title"].is_string() || !record["progress"].is_string()) return "record: a text that is not a string";
  if (!record["has_summary"].is_boolean()) return "record: \"has_summary\" is not a boolean";
  for (const char* key : {"started_at", "ended_at", "duration_seconds"}) {
    if (!is_number_or_null(record[key])) return std::string("record: \"") + key + "\" is not a number or null";
  }
  for (const char* key : {"summary_backend", "summary", "error"}) {
    if (!is_text_or_null(record[key])) return std::string("record: \"") + key + "\" is not a string or null";
  }
  return std::nullopt;
}

// A meeting as pushed: the record, the two texts as strings ("" when there
// are none), the segment file's JSON ([] when there is none) and the
// participants file's JSON (null when there is none).
std::optional<std::string> meeting_payload_fault(const json& payload, const std::string& id) {
  // `participants` only has to be present; its value is not looked at, since null and the file's
  // own JSON are both allowed.
  if (!has_exactly(payload, {"note_md", "participants", "private_notes", "record", "segments"})) {
    return "payload: not an object of note_md, participants, private_notes, record and segments";
  }
  if (!payload["note_md"].is_string()) return "payload: \"note_md\" is not a string";
  if (!payload["private_notes"].is_string()) return "payload: \"private_notes\" is not a string";
  // The program writes its segment files as arrays; null stands for none, which goes as [].
  if (payload["segments"].is_null()) return "payload: \"segments\" is null";
  return record_fault(payload["record"], id);
}

std::optional<std::string> folders_payload_fault(const json& payload) {
  if (!payload.is_array()) return "folders: the payload is not an array";
  // An empty array passes, which is how a list without folders is sent. The check of a folder's
  // keys must stay ahead of the type checks, which index those keys.
  for (const json& folder : payload) {
    if (!has_exactly(folder, {"created_at", "description", "id", "session_ids", "title"})) {
      return "folders: a folder is not an object of its five keys";
    }
    if (!folder["created_at"].is_number() || !folder["description"].is_string() || !folder["id"].is_string() ||
        !folder["title"].is_string() || !folder["session_ids"].is_array()) {
      return "folders: a folder member of another type";
    }
    for (const json& member : folder["session_ids"]) {
      if (!member.is_string()) return "folders: a member id that is not a string";
    }
  }
  return std::nullopt;
}

std::optional<std::string> item_fault(const json& item) {
  if (!has_exactly(item, {"deleted", "id", "kind", "payload", "updated_at"})) {
    return "item: not an object of deleted, id, kind, payload and updated_at";
  }
  if (!item["deleted"].is_boolean() || !item["id"].is_string() || !item["kind"].is_string() ||
      !is_int64(item["updated_at"])) {
    return "item: a member of another type";
  }
  const std::string id = item["id"].get<std::string>();
  const std::string kind = item["kind"].get<std::string>();
  const bool deleted = item["deleted"].get<bool>();
  // Folders travel as one item that holds the whole list under a fixed id, so the list is replaced
  // and never deleted. Meetings are one item each and can be deleted.
  if (kind == "folders") {
    if (id != "all") return "folders: the id is not \"all\"";
    if (deleted) return "folders: a deleted folder list";
    return folders_payload_fault(item["payload"]);
  }
  if (kind != "meeting") return "item: \"kind\" is neither meeting nor folders";
  if (!is_valid_meeting_id(id)) return "meeting: \"" + id + "\" is not a meeting id";
  // A deletion carries no content, so its payload must be null and the record checks are skipped.
  if (deleted) {
    if (!item["payload"].is_null()) return "meeting: a deletion whose payload is not null";
    return std::nullopt;
  }
  return meeting_payload_fault(item["payload"], id);
}

std::optional<std::string> bearer_fault(const RecordedRequest& request) {
  const auto header = request.header("Authorization");
  // "Bearer " is 7 characters, so a header of size 7 has an empty token. Only the form is judged
  // here, with a 400; a well-formed token that is not known gets 401 from the responder.
  if (!header || !header->starts_with("Bearer ") || header->size() == 7) return "no bearer token";
  return std::nullopt;
}

std::optional<std::string> pull_fault(const RecordedRequest& request) {
  if (auto fault = bearer_fault(request)) return fault;
  if (!request.body.empty()) return "a pull with a body";
  if (request.query.size() != 2 || !request.query.contains("since") || !request.query.contains("limit")) {
    return "the query is not since and limit";
  }
  // One spelling per number: "0", "12" and "-5" match, while "-0", "+5", "007" and the empty
  // string do not.
  static const std::regex integer("0|-?[1-9][0-9]*");
  const std::string& since = request.query.at("since");
  const std::string& limit = request.query.at("limit");
  // The longest signed 64-bit value, -9223372036854775808, has 20 characters. A text of that
  // length or less can still be too large, which the std::stoll below finds by throwing.
  if (!std::regex_match(since, integer) || since.size() > 20) return "since is not a signed decimal integer";
  try {
    (void)std::stoll(since);
  } catch (...) {
    return "since is out of range";
  }
  // Smaller pages than the protocol's 500 are asked for when one would not fit in memory.
  if (!std::regex_match(limit, integer) || limit.size() > 3 || std::stoi(limit) < 1 || std::stoi(limit) > 500) {
    return "limit is not a page size from 1 to 500";
  }
  return std::nullopt;
}

std::optional<std::string> push_fault(const RecordedRequest& request) {
  if (auto fault = bearer_fault(request)) return fault;
  // The comparison is exact: a missing header is refused, and so is a value with parameters, such
  // as "application/json; charset=utf-8".
  if (request.header("Content-Type") != "application/json") return "Content-Type is not application/json";
  KeyOrder order;
  // Must come first: the blank scan relies on properly closed strings and escapes, and the plain
  // json::parse() below would throw on a bad body instead of giving a fault.
  if (!json::sax_parse(request.body, &order)) return order.fault.value_or("not JSON");
  if (has_blank_outside_strings(request.body)) return "the body is not compact";
  const json body = json::parse(request.body);
  if (!has_exactly(body, {"items"}) || !body["items"].is_array()) return "the body is not {\"items\": [...]}";
  for (std::size_t i = 0; i < body["items"].size(); ++i) {
    // The first fault ends the check, with the item's position from 0 put in front, as in "item 2:
    // meeting: ...".
    if (auto fault = item_fault(body["items"][i])) return "item " + std::to_string(i) + ": " + *fault;
  }
  return std::nullopt;
}

}  // namespace

// Shared by FakeSync and the callbacks it installs. `mutex` guards all the members; authorized(),
// store() and count_and_fail() expect the caller to hold it already, while refuse(), pull() and
// push() lock it themselves, and it is not recursive.
struct FakeSync::State {
  mutable std::mutex mutex;
  std::set<std::string> tokens;
  std::map<std::pair<std::string, std::string>, Stored> items;
  std::int64_t seq = 0;
  std::size_t requests = 0;
  std::map<std::size_t, int> failures;  // request number -> status
  bool stuck_next = false;
  std::optional<std::size_t> result_limit;
  std::function<void()> before_push;
  bool drop_push_reply = false;
  std::vector<std::string> refusals;

  std::optional<ScriptedReply> refuse(const std::string& path, std::optional<std::string> fault) {
    // No fault means no reply, which lets the request go on to the script or responder. A refused
    // request never reaches count_and_fail(), so it does not use up a request number.
    if (!fault) return std::nullopt;
    std::lock_guard lock(mutex);
    refusals.push_back(path + ": " + *fault);
    return json_reply(400, {{"error", {{"message", *fault}}}});
  }

  bool authorized(const RecordedRequest& request) const {
    const auto header = request.header("Authorization");
    // The prefix is tested before substr(7) cuts it off; the remainder must equal a known token
    // exactly.
    return header && header->starts_with("Bearer ") && tokens.contains(header->substr(7));
  }

  std::int64_t store(const std::string& kind, const std::string& id, std::int64_t updated_at, bool deleted,
                     json payload) {
    Stored& stored = items[{kind, id}];
    // Writing an item again replaces it and moves it to a new number, so a pull lists it once, at
    // its latest place. If "a" is 1 and "b" is 2, a second write of "a" makes it 3, and a client
    // that is at 2 gets "a" alone. A deletion stays in the store as an item with a null payload,
    // so clients learn of it.
    stored = Stored{++seq, updated_at, deleted, deleted ? json(nullptr) : std::move(payload)};
    return stored.seq;
  }

  // Counts the request; the scripted failure for it, if any.
  std::optional<ScriptedReply> count_and_fail() {
    // Numbers start at 1 and only rise, so an entry strikes once even though it is not erased.
    // Requests turned away with 401 are not counted, as the callers check the token first.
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
    // Pointers to the map's own keys avoid copying them; they stay valid because the lock is held
    // and nothing is inserted meanwhile.
    std::vector<std::pair<std::int64_t, const std::pair<std::string, std::string>*>> changed;
    for (const auto& [key, stored] : items) {
      if (stored.seq > since) changed.emplace_back(stored.seq, &key);
    }
    // The map is ordered by kind and id, but pages must follow the sequence. Numbers are unique,
    // so the pointers in the pairs never decide the order.
    std::sort(changed.begin(), changed.end());
    json out_items = json::array();
    // With items 1, 2 and 3, since 0 and limit 2, the page holds 1 and 2, `next` is 2 and `more`
    // is true. Asking again from 2 gives item 3, `next` 3 and `more` false. An empty page returns
    // `since` unchanged.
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
    // Claims there is more but does not move the position on, so a client that simply follows
    // `next` would get the same page again and again.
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
      // The type is tested before get(), which throws on a value of another type. A missing member
      // reads as null through value() and becomes the empty string.
      const std::string kind = item.value("kind", json()).is_string() ? item["kind"].get<std::string>() : "";
      const std::string id = item.value("id", json()).is_string() ? item["id"].get<std::string>() : "";
      const std::int64_t updated_at = int_member(item, "updated_at").value_or(0);
      const bool deleted = item.value("deleted", json()).is_boolean() && item["deleted"].get<bool>();
      const auto found = items.find({kind, id});
      // Only a strictly newer time wins. Against a stored time of 100, a push at 100 is turned
      // down and reports the stored item's number; one at 101 is stored under a new number. Two
      // items for the same key in one push are compared in turn, the second against the first.
      if (found != items.end() && updated_at <= found->second.updated_at) {
        results.push_back({{"kind", kind}, {"id", id}, {"accepted", false}, {"seq", found->second.seq}});
        continue;
      }
      const std::int64_t stored = store(kind, id, updated_at, deleted, item.value("payload", json()));
      results.push_back({{"kind", kind}, {"id", id}, {"accepted", true}, {"seq", stored}});
    }
    // Shortens only the list of results: the items beyond the limit are already stored, so the
    // client is left without word of them.
    if (result_limit && results.size() > *result_limit) {
      results.erase(results.begin() + static_cast<std::ptrdiff_t>(*result_limit), results.end());
    }
    ScriptedReply reply = json_reply(200, {{"items", results}});
    // The items are stored by now, so the client loses the answer to a push that took effect. The
    // flag is cleared here, which a push ended earlier by a 401 or a scripted failure does not
    // reach.
    reply.cut_body = std::exchange(drop_push_reply, false);
    return reply;
  }
};

FakeSync::FakeSync(FakeService& service, std::set<std::string> tokens) : state_(std::make_shared<State>()) {
  state_->tokens = std::move(tokens);
  // The callbacks hold State by shared_ptr, so they keep working if this object goes before the
  // service does.
  auto s = state_;
  service.set_responder("GET", "/v1/sync/pull", [s](const RecordedRequest& r) { return s->pull(r); });
  service.set_responder("POST", "/v1/sync/push", [s](const RecordedRequest& r) { return s->push(r); });
  service.set_checker("GET", "/v1/sync/pull",
                      [s](const RecordedRequest& r) { return s->refuse(r.path, pull_fault(r)); });
  service.set_checker("POST", "/v1/sync/push",
                      [s](const RecordedRequest& r) { return s->refuse(r.path, push_fault(r)); });
}

std::int64_t FakeSync::put(const std::string& kind, const std::string& id, std::int64_t updated_at, bool deleted,
                           nlohmann::json payload) {
  std::lock_guard lock(state_->mutex);
  // No comparison of times, unlike a push: the item is stored even when `updated_at` is older than
  // what is there.
  return state_->store(kind, id, updated_at, deleted, std::move(payload));
}

std::optional<FakeSync::Stored> FakeSync::get(const std::string& kind, const std::string& id) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->items.find({kind, id});
  if (it == state_->items.end()) return std::nullopt;
  // Returns a copy, so the caller can read it after the lock is gone. A deleted item is still
  // found, with `deleted` set.
  return it->second;
}

std::int64_t FakeSync::last_seq() const {
  std::lock_guard lock(state_->mutex);
  return state_->seq;
}

std::vector<std::string> FakeSync::refusals() const {
  std::lock_guard lock(state_->mutex);
  return state_->refusals;
}

void FakeSync::fail_request(std::size_t n, int status) {
  std::lock_guard lock(state_->mutex);
  // Counts from now: after 3 counted requests, n = 1 marks number 4, the next one. n = 0 marks a
  // number already passed and has no effect.
  state_->failures[state_->requests + n] = status;
}

void FakeSync::set_stuck_next(bool stuck) {
  std::lock_guard lock(state_->mutex);
  state_->stuck_next = stuck;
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
  // Stays in force for later pushes until it is set again; std::nullopt lifts it.
  state_->result_limit = n;
}

}  // namespace orlavine::testing
