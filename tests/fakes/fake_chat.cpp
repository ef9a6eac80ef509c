/*
 * Builds chat-completion answers, queues them on the fake service's chat route, and afterwards
 * picks the prompts out of the requests the service recorded.
 */
#include "fakes/fake_chat.h"

#include "core/json.h"

namespace orlavine::testing {

ScriptedReply chat_reply(std::string_view content) {
  Json message = Json::object();
  message["role"] = "assistant";
  message["content"] = std::string(content);
  Json choice = Json::object();
  choice["message"] = message;
  Json body = Json::object();
  body["choices"] = Json::array({choice});
  ScriptedReply reply;
  reply.body = json_compact(body);
  return reply;
}

void script_chat(FakeService& service, std::vector<ScriptedReply> replies) {
  service.script("POST", CHAT_PATH, std::move(replies));
}

std::vector<std::string> chat_prompts(const FakeService& service) {
  std::vector<std::string> prompts;
  for (const auto& request : service.requests()) {
    if (request.path != CHAT_PATH) continue;
    // Parsing without exceptions gives a discarded value for a bad body. It still takes a place in
    // the list, so later prompts keep their index.
    const Json body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded()) {
      prompts.emplace_back("<not JSON>");
      continue;
    }
    prompts.push_back(body.value("/messages/0/content"_json_pointer, std::string("<no content>")));
  }
  return prompts;
}

}  // namespace orlavine::testing
