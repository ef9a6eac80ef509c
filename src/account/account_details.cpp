#include <fmt/core.h>

#include "account/account.h"
#include "account/service.h"
#include "account/texts.h"
#include "core/i18n.h"
#include "core/json_read.h"
#include "core/log.h"

namespace orlavine::account {

namespace {

// The service's account record as this program reads it; other members are skipped.
struct AccountDetails {
  std::string email;
};

Result<AccountDetails> read_account_details(const ServiceReply& reply) {
  if (reply.body_error) return Err(*reply.body_error);
  const JsonNode document = TRY(parse_json_document(reply.body));
  AccountDetails details;
  RecordReader reader(document, "AccountDetails");
  reader.required("email", details.email);
  TRY(reader.finish());
  return details;
}

}  // namespace

Result<Json> account_details(const AccountEnv& env, std::stop_token stop) {
  const auto token = config::account_token(env.config, env.credentials);
  if (!token) return Json(nullptr);
  const ServiceReply reply =
      TRY_CTX(send_authorized("GET", "/v1/account", *token, std::move(stop)), tr(SERVER_UNREACHABLE));
  if (reply.status == 401) {
    // The service no longer accepts the token: forget it. The web interface
    // learns of it through "account:changed".
    TRY(clear_account(env));
    return Json(nullptr);
  }
  if (reply.status < 200 || reply.status > 299) {
    return Err(trf("O servidor do orlavine respondeu {}", "Orlavine server responded {}", status_text(reply.status)));
  }
  const AccountDetails details = TRY_CTX(read_account_details(reply), tr(READ_ACCOUNT_DATA));
  return Json{{"email", details.email}};
}

Result<Json> sign_out(const AccountEnv& env, std::stop_token stop) {
  if (const auto token = config::account_token(env.config, env.credentials)) {
    // Whatever the service answers, the account is forgotten here.
    if (auto sent = send_authorized("POST", "/v1/auth/logout", *token, std::move(stop)); !sent) {
      logf(LOG_AREA, REVOKE_FAILED_LOG, sent.error().short_text());
    }
  }
  const std::optional<std::string> email = TRY(clear_account(env));
  return AccountSummary{email}.to_json();
}

}  // namespace orlavine::account
