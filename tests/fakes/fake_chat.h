// The chat-completion endpoint of the fake service: answers shaped like the
// service's, and the prompts the program sent.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_service.h"

namespace orlavine::testing {

inline constexpr const char* CHAT_PATH = "/v1/chat/completions";

// 200 with {"choices":[{"message":{"role":"assistant","content":content}}]}.
ScriptedReply chat_reply(std::string_view content);

// Scripts the replies of the endpoint, in order.
void script_chat(FakeService& service, std::vector<ScriptedReply> replies);

// The content of the single user message of every chat request, in order.
std::vector<std::string> chat_prompts(const FakeService& service);

}  // namespace orlavine::testing
