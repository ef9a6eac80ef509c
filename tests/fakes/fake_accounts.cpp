/*
 * Plays the account side of the service for tests: it trades sign-in codes for tokens, answers
 * account requests and ends sessions. A sign-in page URL yields a challenge, which is stored with
 * an e-mail under a new code; the exchange request then has to bring the verifier whose hash
 * equals that challenge, and gets a token. Account and logout requests look that token up in the
 * same table that tests fill or clear directly. The tables and the counter sit in one shared state
 * behind a mutex, held by the test's object and by the responders.
 */
#include "fakes/fake_accounts.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include <array>
#include <stdexcept>

namespace orlavine::testing {

namespace {

// base64url of SHA-256, written apart from the program's own so that the fake
// checks the program rather than agreeing with it.
std::string s256(std::string_view verifier) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  // The 32 digest bytes become 44 characters, and OpenSSL writes a closing zero byte after them,
  // which the returned length leaves out. Without the padding 43 characters remain.
  std::array<unsigned char, 64> encoded{};
  const int n = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest.size()));
  std::string out(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

// The raw value of a query key in a URL this fake made or the program built
// from base64url (nothing there needs decoding).
std::string query_value(std::string_view url, std::string_view key) {
  const auto q = url.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = url.substr(q + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    // The key must be followed directly by `=`, so `state` does not match `states=1`. The first
    // match wins, and a missing key gives the same empty string as an empty value.
    if (piece.starts_with(key) && piece.size() > key.size() && piece[key.size()] == '=') {
      return std::string(piece.substr(key.size() + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

ScriptedReply json_reply(int status, nlohmann::json body) {
  ScriptedReply reply;
  reply.status = status;
  reply.body = body.dump();
  return reply;
}

ScriptedReply error_reply(int status, const std::string& message) {
  return json_reply(status, {{"error", {{"message", message}}}});
}

}  // namespace

struct FakeAccounts::State {
  mutable std::mutex mutex;
  struct Grant {
    std::string challenge;
    std::string email;
  };
  std::map<std::string, Grant> codes;  // spent codes are removed
  std::map<std::string, std::string> tokens;  // token → e-mail; revoked ones are removed
  int next = 1;

  // Does not lock: callers hold the mutex. Codes and tokens share the counter, so a first code
  // `code-1` is followed by `tok-2`.
  std::string fresh(std::string_view prefix) { return std::string(prefix) + std::to_string(next++); }

  std::optional<std::string> bearer(const RecordedRequest& request) const {
    const auto header = request.header("Authorization");
    if (!header || !header->starts_with("Bearer ")) return std::nullopt;
    return header->substr(7);
  }

  ScriptedReply exchange(const RecordedRequest& request) {
    // With exceptions turned off, a malformed body becomes a discarded value that is not an
    // object, so it gets a 400 like a missing or non-string field.
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.value("code", nlohmann::json()).is_string() ||
        !body.value("code_verifier", nlohmann::json()).is_string() ||
        !body.value("device_name", nlohmann::json()).is_string()) {
      return error_reply(400, "invalid request");
    }
    std::lock_guard lock(mutex);
    const auto grant = codes.find(body["code"].get<std::string>());
    if (grant == codes.end()) return error_reply(400, "invalid code");
    // A code is spent by its first use, right or wrong.
    const Grant spent = grant->second;
    // The grant was copied first because erasing destroys the entry, and its challenge and e-mail
    // are still needed below.
    codes.erase(grant);
    if (s256(body["code_verifier"].get<std::string>()) != spent.challenge) {
      return error_reply(400, "code verifier does not match");
    }
    const std::string token = fresh("tok-");
    tokens[token] = spent.email;
    return json_reply(200, {{"token", token}, {"email", spent.email}});
  }

  ScriptedReply account(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    const auto token = bearer(request);
    // A missing or malformed header takes the same path as an unknown token: both end in a 401.
    const auto found = token ? tokens.find(*token) : tokens.end();
    if (found == tokens.end()) return error_reply(401, "invalid token");
    return json_reply(200, {{"email", found->second}, {"plan", "free"}});
  }

  ScriptedReply logout(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    const auto token = bearer(request);
    // Erasing tells whether the token was there, so a second logout with the same token gets a
    // 401.
    if (!token || tokens.erase(*token) == 0) return error_reply(401, "invalid token");
    ScriptedReply reply;
    reply.status = 204;
    return reply;
  }
};

FakeAccounts::FakeAccounts(FakeService& service) : state_(std::make_shared<State>()) {
  // The responders keep the state alive for as long as the service may call them.
  auto s = state_;
  service.set_responder("POST", "/v1/auth/token", [s](const RecordedRequest& r) { return s->exchange(r); });
  service.set_responder("GET", "/v1/account", [s](const RecordedRequest& r) { return s->account(r); });
  service.set_responder("POST", "/v1/auth/logout", [s](const RecordedRequest& r) { return s->logout(r); });
}

// Stands in for the user at the sign-in page and returns the link that leads back to the program.
// The state goes back unchanged so that the program can match the answer to its request.
std::string FakeAccounts::sign_in_in_browser(std::string_view sign_in_url, const std::string& email) {
  const std::string challenge = query_value(sign_in_url, "challenge");
  const std::string state = query_value(sign_in_url, "state");
  const std::string scheme = query_value(sign_in_url, "scheme");
  if (challenge.empty() || state.empty() || scheme.empty()) throw std::invalid_argument("not a sign-in page URL");
  return scheme + "://auth?code=" + issue_code(challenge, email) + "&state=" + state;
}

std::string FakeAccounts::issue_code(const std::string& challenge, const std::string& email) {
  std::lock_guard lock(state_->mutex);
  const std::string code = state_->fresh("code-");
  state_->codes[code] = State::Grant{challenge, email};
  return code;
}

// Skips the code exchange for tests that start signed in; the token works for account and logout
// like an exchanged one.
std::string FakeAccounts::issue_token(const std::string& email) {
  std::lock_guard lock(state_->mutex);
  const std::string token = state_->fresh("tok-");
  state_->tokens[token] = email;
  return token;
}

bool FakeAccounts::token_valid(const std::string& token) const {
  std::lock_guard lock(state_->mutex);
  return state_->tokens.contains(token);
}

// An unknown token is ignored. After this, requests that carry the token get a 401.
void FakeAccounts::revoke(const std::string& token) {
  std::lock_guard lock(state_->mutex);
  state_->tokens.erase(token);
}

}  // namespace orlavine::testing
