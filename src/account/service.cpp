/*
 * Builds the account's requests and hands them to the HTTP layer. The code exchange goes through
 * the retry routine, while a request carrying the token is sent once and its reply returned
 * whatever the status.
 */
#include "account/service.h"

#include "service/api_base.h"
#include "service/http.h"
#include "service/http_client.h"

namespace orlavine::account {

std::string service_origin() { return service::api_base(); }

Result<Json> exchange_sign_in_code(const Json& request, Clock& clock, std::stop_token stop) {
  const std::string url = service::api_url("/v1/auth/token");
  const std::string body = json_compact(request);
  return service::send_with_retries(
      [&]() -> Result<service::HttpRequest> {
        // A retry calls this again, so url and body are copied; moving them would leave a second
        // attempt with nothing to send.
        return service::HttpRequest{"POST", url, {{"Content-Type", "application/json"}}, body};
      },
      clock, std::move(stop));
}

Result<ServiceReply> send_authorized(std::string_view method, std::string_view path, std::string_view token,
                                     std::stop_token stop) {
  const service::HttpRequest request{std::string(method), service::api_url(path),
                                        {{"Authorization", "Bearer " + std::string(token)}}, {}};
  service::HttpResponse response = TRY(service::http_client().send(request, std::move(stop)));
  // Only a transport error has returned early, so a 401 arrives here as a reply.
  return ServiceReply{response.status, std::move(response.body), std::move(response.body_error)};
}

std::string status_text(int status) { return service::status_line(status); }

}  // namespace orlavine::account
