#include "summarize/chat.h"

#include <fmt/core.h>

#include "core/json.h"
#include "core/text.h"
#include "service/api_base.h"
#include "service/http.h"
#include "service/http_client.h"

namespace orlavine::summarize {
namespace {

constexpr std::size_t ERROR_BODY_CHARS = 300;

// A rate-limit answer: status 429, or a JSON object whose error.code is the integer 429.
bool rate_limited(int status, const Json& answer) {
  if (status == 429) return true;
  if (!answer.is_object()) return false;
  const auto error = answer.find("error");
  if (error == answer.end() || !error->is_object()) return false;
  const auto code = error->find("code");
  return code != error->end() && code->is_number_integer() && code->get<long long>() == 429;
}

// error.message when error is an object holding a string message.
std::optional<std::string> error_message(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto error = answer.find("error");
  if (error == answer.end() || !error->is_object()) return std::nullopt;
  const auto message = error->find("message");
  if (message == error->end() || !message->is_string()) return std::nullopt;
  return message->get<std::string>();
}

bool has_error_member(const Json& answer) { return answer.is_object() && answer.contains("error"); }

const Json* reply_content(const Json& answer) {
  if (!answer.is_object()) return nullptr;
  const auto choices = answer.find("choices");
  if (choices == answer.end() || !choices->is_array() || choices->empty()) return nullptr;
  const Json& first = (*choices)[0];
  if (!first.is_object()) return nullptr;
  const auto message = first.find("message");
  if (message == first.end() || !message->is_object()) return nullptr;
  const auto content = message->find("content");
  if (content == message->end() || !content->is_string()) return nullptr;
  return &*content;
}

Error cancelled() { return Error("requisição cancelada", ErrorKind::Cancelled); }

}  // namespace

Result<std::string> chat_completion(const config::Config& config, platform::CredentialStore& credentials,
                                    std::string_view prompt, Clock& clock, std::stop_token stop) {
  auto token = config::account_token(config, credentials);
  if (!token) return Err(Error(token.error().short_text()));

  service::HttpRequest request;
  request.method = "POST";
  request.url = service::api_url(CHAT_COMPLETIONS_PATH);
  request.headers = {{"Authorization", fmt::format("Bearer {}", *token)}, {"content-type", "application/json"}};
  Json message = Json::object();
  message["role"] = "user";
  message["content"] = std::string(prompt);
  Json body = Json::object();
  body["messages"] = Json::array({message});
  request.body = json_compact(body);

  // A client of its own: the chat's time limit is not the shared client's.
  service::HttpClient client(CHAT_ATTEMPT_TIMEOUT);

  std::string last_failure;
  // The last attempt's reply, when it was cut off in the middle of its body:
  // attempts that end that way are told as a body that could not be read,
  // not as a limit the service never set.
  std::optional<Error> last_cut;
  for (int attempt = 0; attempt < CHAT_ATTEMPTS; ++attempt) {
    last_cut.reset();
    auto response = client.send(request, stop);
    // The connection failing before the reply or in the middle of its body
    // is the same failure: waited for and tried again.
    std::optional<Error> failed;
    if (!response) {
      if (response.error().has(ErrorKind::Cancelled)) return Err(std::move(response).error());
      failed = std::move(response).error();
    } else if (response->body_error && response->body_error->kind() == ErrorKind::Transport) {
      last_cut = *response->body_error;
      failed = service::context_read_body(std::move(*response->body_error));
    }
    if (failed) {
      last_failure = failed->full_text();
      if (attempt + 1 < CHAT_ATTEMPTS) {
        if (!clock.sleep_for(stop, std::chrono::seconds(2 * (attempt + 1)))) return Err(cancelled());
        continue;
      }
      break;
    }
    if (response->body_error) {
      return Err(fmt::format("{}: body: {}", CHAT_API_NAME, response->body_error->full_text()));
    }
    Json answer;
    try {
      answer = parse_json_text(response->body);
    } catch (const Json::exception&) {
      return Err(fmt::format("{}: HTTP {} - {}", CHAT_API_NAME, service::status_line(response->status),
                             take_chars(response->body, ERROR_BODY_CHARS)));
    }
    if (rate_limited(response->status, answer)) {
      if (attempt + 1 < CHAT_ATTEMPTS) {
        if (!clock.sleep_for(stop, std::chrono::seconds(3 * (attempt + 1)))) return Err(cancelled());
        continue;
      }
      break;
    }
    if (response->status < 200 || response->status > 299 || has_error_member(answer)) {
      const auto text = error_message(answer);
      return Err(fmt::format("{}: {}", CHAT_API_NAME,
                             text ? *text : fmt::format("HTTP {}", service::status_line(response->status))));
    }
    const Json* content = reply_content(answer);
    if (content == nullptr) return Err(fmt::format("{}: resposta inesperada - {}", CHAT_API_NAME, json_compact(answer)));
    return std::string(trim(content->get_ref<const std::string&>()));
  }
  if (last_cut) return Err(fmt::format("{}: body: {}", CHAT_API_NAME, last_cut->full_text()));
  return Err(fmt::format("{}: limite de requisições atingido - {}", CHAT_API_NAME,
                         last_failure.empty() ? std::string("tente de novo em instantes.") : last_failure));
}

}  // namespace orlavine::summarize
