#include "account/service.h"

#include "transcribe/api_base.h"
#include "transcribe/http.h"
#include "transcribe/http_client.h"

namespace orlavine::account {

std::string service_origin() { return transcribe::api_base(); }

Result<Json> exchange_sign_in_code(const Json& request, Clock& clock, std::stop_token stop) {
  const std::string url = transcribe::api_url("/v1/auth/token");
  const std::string body = json_compact(request);
  return transcribe::send_with_retries(
      [&]() -> Result<transcribe::HttpRequest> {
        return transcribe::HttpRequest{"POST", url, {{"Content-Type", "application/json"}}, body};
      },
      clock, std::move(stop));
}

Result<ServiceReply> send_authorized(std::string_view method, std::string_view path, std::string_view token,
                                     std::stop_token stop) {
  const transcribe::HttpRequest request{std::string(method), transcribe::api_url(path),
                                        {{"Authorization", "Bearer " + std::string(token)}}, {}};
  transcribe::HttpResponse response = TRY(transcribe::http_client().send(request, std::move(stop)));
  return ServiceReply{response.status, std::move(response.body), std::move(response.body_error)};
}

std::string status_text(int status) { return transcribe::status_line(status); }

}  // namespace orlavine::account
