/*
 * Serves each POST on its own, without a session. post checks the headers against the body,
 * answers discovery, the tool list and refusals at once as JSON, and hands a tool call to
 * run_tool_ as a job. The job and the connection share one Call: the job stores the finished event
 * in it, and the connection calls next until it gets Closed, or detach once its client is gone.
 * mutex_ guards that exchange and the list of running calls, and changed_ wakes the waiting
 * connections. The job captures this, so the object has to outlive the jobs it handed out.
 */
#include "mcp/stateless.h"

#include <fmt/core.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

#include "mcp/identity.h"
#include "mcp/sessions.h"

namespace orlavine::mcp {

// Owned jointly by the job and by whoever holds the reply, while running_ keeps only weak
// references. Once the call is registered, everything but the stop source is read and written
// under the mutex_ of McpStateless.
struct McpStateless::Call {
  std::stop_source stop;
  std::optional<std::string> answer;  // the whole SSE event, once the tool ended
  bool written = false;
  bool done = false;  // the tool ended (or never ran)
  Clock::time_point keep_alive_due{};
};

namespace {

constexpr int kHeaderMismatch = -32020;
constexpr int kUnsupportedVersion = -32022;
constexpr std::string_view kProtocolVersionMeta = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view kServerInfoMeta = "io.modelcontextprotocol/serverInfo";

// Lets through tab and printable ASCII. A byte from 0x80 up fails whether char is signed (it is
// negative, below 0x20) or unsigned (it is above 0x7e).
bool header_safe(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

// The alphabet is checked first because EVP_DecodeBlock tolerates surrounding white space, and a
// misplaced = must be refused as well. Its return value counts the padding as decoded zero bytes,
// so these are cut off at the end: "YWI=" has padding 1, decodes to 3 bytes and leaves the 2 bytes
// "ab".
Result<std::string> base64_decode(std::string_view text) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  if (text.substr(0, text.size() - padding).find_first_not_of(kAlphabet) != std::string_view::npos) {
    return Err("holds Base64 with characters outside its alphabet (A-Z, a-z, 0-9, +, / and = at the end)");
  }
  if (text.size() % 4 != 0) {
    return Err(fmt::format("holds Base64 of {} characters; it must be padded with = to a multiple of 4", text.size()));
  }
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return Err("holds Base64 that does not decode");
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

// {"resultType":"complete", ...the result..., "_meta":{serverInfo}}
OrderedJson complete(OrderedJson result) {
  OrderedJson out = OrderedJson::object();
  out["resultType"] = "complete";
  // Copies in after resultType so that the marker comes first. _meta is assigned last and so
  // replaces one the result brought along.
  for (auto& [key, value] : result.items()) out[key] = std::move(value);
  out["_meta"] = OrderedJson{{kServerInfoMeta, server_implementation()}};
  return out;
}

// The tool list and the discovery answer are the same for every client.
OrderedJson cacheable(OrderedJson result) {
  result["ttlMs"] = LISTING_TTL.count();
  result["cacheScope"] = "public";
  return result;
}

OrderedJson supported_versions() {
  OrderedJson versions = OrderedJson::array();
  for (std::string_view v : SUPPORTED_PROTOCOL_VERSIONS) versions.push_back(std::string(v));
  return versions;
}

OrderedJson discover_result() {
  OrderedJson result = OrderedJson::object();
  result["supportedVersions"] = supported_versions();
  result["capabilities"] = OrderedJson{{"tools", OrderedJson::object()}};
  result["instructions"] = SERVER_INSTRUCTIONS;
  return complete(cacheable(std::move(result)));
}

McpStateless::JsonAnswer refusal(const Json& id, int status, int code, std::string message,
                                 std::optional<OrderedJson> data = std::nullopt) {
  OrderedJson body = rpc_error(id, code, std::move(message));
  if (data) body["error"]["data"] = std::move(*data);
  return {status, std::move(body)};
}

// Why a header does not stand for the body's value; none when it does.
std::optional<std::string> header_mismatch(std::string_view header, const std::optional<std::string>& sent,
                                           const Json& body_value, bool required) {
  // The compact form of a value that is no string serves the error text only: such a value matches
  // no header, as the comparison below refuses it outright.
  const std::string body = body_value.is_string() ? body_value.get<std::string>() : json_compact(body_value);
  if (!sent) {
    // A notification may leave the header out, but one that it does send is still compared.
    if (!required) return std::nullopt;
    return fmt::format("Header mismatch: the {} header is missing; the body says \"{}\"", header, body);
  }
  const auto decoded = decode_header_value(*sent);
  if (!decoded.ok()) return fmt::format("Header mismatch: the {} header {}", header, decoded.error().short_text());
  if (!body_value.is_string() || *decoded != body) {
    return fmt::format("Header mismatch: the {} header says \"{}\" but the body says \"{}\"", header, *decoded, body);
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> decode_header_value(std::string_view value) {
  static constexpr std::string_view kOpen = "=?base64?";
  static constexpr std::string_view kClose = "?=";
  if (!header_safe(value)) return Err("holds characters a header value may not");
  // The length check keeps the two markers from sharing a character: "=?base64?=" starts with the
  // one and ends with the other, yet has 10 characters where both need 11. It goes back as sent,
  // while "=?base64?YWI=?=" gives "ab".
  if (value.size() < kOpen.size() + kClose.size() || !value.ends_with(kClose)) return std::string(value);
  const std::string_view open = value.substr(0, kOpen.size());
  if (open == kOpen) return base64_decode(value.substr(kOpen.size(), value.size() - kOpen.size() - kClose.size()));
  // "=?BASE64?…?=" and the like: meant as Base64, but not in the one form there is.
  const bool same_letters = std::equal(open.begin(), open.end(), kOpen.begin(),
                                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  if (same_letters) {
    return Err(fmt::format("starts with \"{}\"; Base64 values start with \"{}\", in lower case", open, kOpen));
  }
  return std::string(value);
}

// server_ is built from the member context_, which is declared and so initialised before it; the
// parameter has been moved from by then.
McpStateless::McpStateless(std::shared_ptr<const McpContext> context, Clock& clock, ToolRunner run_tool)
    : context_(std::move(context)), clock_(clock), run_tool_(std::move(run_tool)), server_(context_) {}

McpStateless::~McpStateless() { shutdown(); }

void McpStateless::shutdown() {
  {
    // The flag and the sweep over running_ share one lock with the registration in post. A call is
    // therefore either registered in time to be stopped here or refused with 503, never missed in
    // between.
    std::lock_guard lock(mutex_);
    shut_down_ = true;
    for (const auto& weak : running_) {
      if (auto call = weak.lock()) call->stop.request_stop();
    }
    running_.clear();
  }
  // Ends the waits in next, which watch this token; shut_down_ is already set, so a woken
  // connection gets Closed. Shutdown does not wait for the jobs themselves, and running it again
  // from the destructor does no harm.
  stop_.request_stop();
  changed_.notify_all();
}

McpStateless::Reply McpStateless::post(const StatelessHeaders& headers, const Json& message) {
  const Json& id = member(message, "id");
  const std::string requested = headers.protocol_version.value_or("");
  // A revision that works with sessions is refused here too, even though it counts as supported.
  if (!is_supported_protocol_version(requested) || is_session_protocol_version(requested)) {
    return refusal(id, 400, kUnsupportedVersion, "Unsupported protocol version",
                   OrderedJson{{"supported", supported_versions()}, {"requested", requested}});
  }
  if (!message.contains("method")) return Accepted{};  // a response to a request this server never sends
  const std::string method = message["method"];
  const Json& params = member(message, "params");
  // The id alone decides: without one the message is a notification, which is checked and accepted
  // but runs nothing.
  const bool request = message.contains("id");
  // Intermediaries route and count by the headers, so they must say what the body says.
  auto mismatch = header_mismatch("Mcp-Method", headers.method, message["method"], request);
  if (!mismatch) {
    const Json& claimed = member(member(params, "_meta"), std::string(kProtocolVersionMeta).c_str());
    // A request must state its revision in the body, so a missing claim is a mismatch; a
    // notification is only held to a claim it makes.
    if (request || !claimed.is_null()) {
      if (!claimed.is_string() || claimed.get<std::string>() != requested) {
        mismatch = fmt::format("Header mismatch: the MCP-Protocol-Version header says \"{}\" but the body's {} is {}",
                               requested, kProtocolVersionMeta, json_compact(claimed));
      }
    }
  }
  if (!mismatch && method == "tools/call") {
    mismatch = header_mismatch("Mcp-Name", headers.name, member(params, "name"), request);
  }
  if (mismatch) return refusal(id, 400, kHeaderMismatch, *mismatch);
  if (!request) return Accepted{};

  if (method == "server/discover") return JsonAnswer{200, rpc_result(id, discover_result())};
  auto tool = dispatch_tool_request(server_, method, id, params);
  if (!tool) return refusal(id, 404, -32601, "Method not found");
  // The dispatcher already has the answer, so no job is needed. Errors pass through unchanged with
  // status 200; only results get the extra fields, and only the tool list gets the caching ones.
  if (tool->response) {
    OrderedJson response = std::move(*tool->response);
    if (response.contains("result")) {
      OrderedJson result = std::move(response["result"]);
      response["result"] = complete(method == "tools/list" ? cacheable(std::move(result)) : std::move(result));
    }
    return JsonAnswer{200, std::move(response)};
  }

  auto call = std::make_shared<Call>();
  call->keep_alive_due = clock_.now() + KEEP_ALIVE_INTERVAL;
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) return refusal(id, 503, -32603, "Service Unavailable: the server is stopping");
    // Forgets the calls that nobody holds any more; without this the list would grow by one entry
    // with every tool call.
    std::erase_if(running_, [](const auto& weak) { return weak.expired(); });
    running_.push_back(call);
  }
  // The captured call keeps the state alive when the connection leaves first. A call stopped while
  // it waited for a thread skips its tool but still reaches done, which is what lets next finish.
  run_tool_(tool->lane, [this, call, id, run = std::move(tool->run)] {
    const std::stop_token token = call->stop.get_token();
    std::optional<ToolOutcome> outcome;
    if (!token.stop_requested()) outcome = run(token);
    std::optional<std::string> event;
    // The event is rendered before the lock is taken, so a long answer does not hold up the other
    // streams.
    if (outcome) {
      event = fmt::format("event: message\ndata: {}\n\n",
                          json_compact(rpc_result(id, complete(tool_result_value(*outcome)))));
    }
    {
      std::lock_guard lock(mutex_);
      // detach reads done and requests the stop under the same lock, so it either finds the call
      // finished or has its stop seen here, and the answer is dropped.
      if (!call->stop.stop_requested()) call->answer = std::move(event);
      call->done = true;
    }
    changed_.notify_all();
  });
  return call;
}

// The order of the checks matters: shutdown wins over an answer not yet written, and the answer
// comes before done, so a finished call yields Message once and then Closed. While the tool runs,
// a wait lasts at most LIVENESS_CHECK: ticks come about every second, and at 15 seconds the wait
// ends on the due time, so the loop goes round and returns a keep-alive instead.
StreamEvent McpStateless::next(Call& call) {
  std::unique_lock lock(mutex_);
  while (true) {
    if (shut_down_) return {StreamEvent::Closed, {}};
    if (call.answer && !call.written) {
      call.written = true;
      return {StreamEvent::Message, *call.answer};
    }
    if (call.done) return {StreamEvent::Closed, {}};
    const auto now = clock_.now();
    if (now >= call.keep_alive_due) {
      call.keep_alive_due = now + KEEP_ALIVE_INTERVAL;
      // A line starting with a colon is a comment in an event stream, so clients ignore it.
      return {StreamEvent::KeepAlive, ":\n\n"};
    }
    const bool woke = clock_.wait_until(lock, changed_, stop_.get_token(),
                                        std::min(call.keep_alive_due, now + LIVENESS_CHECK),
                                        [&] { return shut_down_ || call.done; });
    if (!woke && clock_.now() < call.keep_alive_due) return {StreamEvent::Tick, {}};
  }
}

void McpStateless::detach(Call& call) {
  std::lock_guard lock(mutex_);
  // The stream is the request: a client that closed it gave the call up.
  if (!call.done) call.stop.request_stop();
}

}  // namespace orlavine::mcp
