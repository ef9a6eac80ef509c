// The account's requests to the Orlavine service, on the process-wide HTTP
// client at API_BASE. Kept in one place so the rest of the account does not
// depend on the client's shape.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"

namespace orlavine::account {

// The service origin (API_BASE).
std::string service_origin();

// POST "{}/v1/auth/token" with `request` as compact JSON and no authorization,
// through the retrying request routine: the reply's JSON (null when empty) or
// its error.
Result<Json> exchange_sign_in_code(const Json& request, Clock& clock, std::stop_token stop);

// A reply the caller judges by its status.
struct ServiceReply {
  int status = 0;
  std::string body;
  // Set when the body could not be read to its end.
  std::optional<Error> body_error;
};

// One request with "Authorization: Bearer {token}" and no body, sent once. An
// error means no reply arrived (the HTTP client's transport error).
Result<ServiceReply> send_authorized(std::string_view method, std::string_view path, std::string_view token,
                                     std::stop_token stop);

// "{code} {reason phrase}", as the service's error texts show a status.
std::string status_text(int status);

}  // namespace orlavine::account
