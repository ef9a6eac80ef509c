// orlavine_test_host: the test host with a small demo dispatcher, for the
// browser tests. Prints one JSON line {"url", "origin", "token", "port"} and
// serves until its standard input closes.
//
// Demo commands: echo (replies its arguments), echo_async (the same from a
// task), fail (rejects with its `message`), emit (emits `event` with `payload`
// natively to every window, or to `label`).
#include <iostream>
#include <string>
#include <thread>

#include "app/context/context.h"
#include "testhost/test_host.h"

using orlavine::Json;
using orlavine::platform::CommandCall;
using orlavine::platform::Reply;

int main() {
  orlavine::testhost::TestHost host(orlavine::app::app_context().shell_config());
  host.set_command_handler([&host](const CommandCall& call, Reply& reply) {
    if (call.name == "echo") {
      reply.ok(Json{{"args", call.args}, {"window", call.window}});
    } else if (call.name == "echo_async") {
      std::thread([r = std::move(reply), args = call.args]() mutable { r.ok(Json{{"args", args}}); }).detach();
    } else if (call.name == "fail") {
      reply.err(call.args.value("message", std::string("failed")));
    } else if (call.name == "emit") {
      const std::string event = call.args.value("event", std::string());
      const Json payload = call.args.contains("payload") ? call.args["payload"] : Json(nullptr);
      auto status = call.args.contains("label") ? host.emit_to(call.args["label"].get<std::string>(), event, payload)
                                                : host.emit(event, payload);
      if (status) {
        reply.ok(nullptr);
      } else {
        reply.err(status.error().full_text());
      }
    } else {
      return false;
    }
    return true;
  });
  if (auto started = host.start(); !started) {
    std::cerr << started.error().full_text() << "\n";
    return 1;
  }
  std::cout << orlavine::json_compact(Json{{"url", host.page_url()},
                                           {"origin", host.origin()},
                                           {"token", host.token()},
                                           {"port", host.port()}})
            << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  host.stop();
  return 0;
}
