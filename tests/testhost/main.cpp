// orlavine_test_host: the test host with a small demo dispatcher, for the
// browser tests. Prints one JSON line {"url", "origin", "token", "port"} and
// serves until its standard input closes.
//
// Demo commands: echo (replies its arguments), echo_async (the same from a
// task), fail (rejects with its `message`), emit (emits `event` with `payload`
// natively to every window, or to `label`), speak (some signal on both fake
// audio channels). Every other name goes to the program's dispatcher: the
// recording, meeting, folder, audio and storage, settings, account, package
// and system commands, on fake audio devices and a configuration loaded from a
// temporary data folder, whose path the first line carries as "home".
//
// put_meeting writes a finished meeting `id` of `seconds` with a tone on both
// channels and three transcript segments, and replies the data folder; the
// audio scheme serves the recordings.
//
// ORLAVINE_TEST_HOST_HOME names a profile folder of the caller's (with its
// fixture meetings) to use in place of the temporary one; it is left in place.
// ORLAVINE_TEST_HOST_EMAIL signs that account in (a fake stored token). The
// service is out of reach: account_details answers null.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>

#include "app/audio_scheme.h"
#include "config/paths.h"
#include "context/context.h"
#include "audio/capture.h"
#include "commands/audio_group.h"
#include "commands/meeting_group.h"
#include "commands/recording_commands.h"
#include "commands/settings_commands.h"
#include "commands/system_commands.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_audio.h"
#include "platform/shell_event_sink.h"
#include "service/api_base.h"
#include "session/session_manager.h"
#include "support/fake_capture.h"
#include "support/meeting_fixture.h"
#include "testhost/test_host.h"

using orlavine::Json;
using orlavine::platform::CommandCall;
using orlavine::platform::Reply;

namespace {

// A data folder of its own for the run, removed at the end, unless the caller
// named one.
struct TemporaryHome {
  std::filesystem::path path;
  bool owned = true;
  TemporaryHome() {
    if (const char* given = std::getenv("ORLAVINE_TEST_HOST_HOME"); given != nullptr && *given != '\0') {
      path = given;
      owned = false;
    } else {
      std::string pattern = (std::filesystem::temp_directory_path() / "orlavine-test-host-XXXXXX").string();
      if (mkdtemp(pattern.data()) == nullptr) std::abort();
      path = pattern;
    }
    orlavine::config::set_profile_dir_override(path);
  }
  ~TemporaryHome() {
    if (!owned) return;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

int main() {
  TemporaryHome home;
  orlavine::platform::ShellConfig shell_config = orlavine::context::app_context().shell_config();
  shell_config.service_origin = orlavine::service::api_base();
  orlavine::testhost::TestHost host(std::move(shell_config));

  const auto capture = orlavine::testing::fake_capture();
  const auto& mic = capture.mic;
  const auto& speakers = capture.speakers;

  auto config = orlavine::config::load_config();
  if (!config) {
    std::cerr << config.error().full_text() << "\n";
    return 1;
  }
  auto events = std::make_shared<orlavine::platform::ShellEventSink>(host);
  auto app = std::make_shared<orlavine::commands::RecordingApp>();
  app->events = events;
  app->devices = {capture.audio_host, capture.loopback, &orlavine::SystemClock::instance()};
  auto created = orlavine::session::create_session_manager();
  auto dispatcher = std::make_shared<orlavine::commands::Dispatcher>();
  auto credentials = std::make_shared<orlavine::platform::FakeCredentialStore>();
  if (const std::string email = env_text("ORLAVINE_TEST_HOST_EMAIL"); !email.empty()) {
    (void)orlavine::config::save_overlay(**config, Json{{"account", {{"email", email}}}});
    (void)credentials->write(orlavine::config::ACCOUNT_CREDENTIAL, "test-host-token");
  }
  orlavine::commands::register_recording_commands(*dispatcher, app, *config, created.manager);
  orlavine::commands::register_meeting_commands(*dispatcher, {events, *config, credentials, created.manager});
  orlavine::commands::register_settings_commands(*dispatcher, {*config, {}});
  orlavine::commands::SystemCommandsContext system;
  system.events = events;
  system.config = *config;
  system.credentials = credentials;
  system.sign_in = std::make_shared<orlavine::account::SignInState>();
  system.shell = &host;
  system.take_pending_package = []() -> orlavine::Result<std::optional<std::string>> { return std::nullopt; };
  system.mcp_status_json = []() -> orlavine::Result<std::string> {
    return std::string(R"({"enabled":true,"running":true,"url":"http://127.0.0.1:47823/mcp","error":null})");
  };
  orlavine::commands::register_system_commands(*dispatcher, std::move(system));

  host.set_command_handler([&host, dispatcher, mic, speakers](const CommandCall& call, Reply& reply) {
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
    } else if (call.name == "account_details") {
      reply.ok(nullptr);
    } else if (call.name == "put_meeting") {
      auto written = orlavine::testing::put_meeting(call.args.value("id", std::string()), call.args.value("seconds", 10.0));
      if (written) {
        reply.ok(orlavine::config::data_dir().string());
      } else {
        reply.err(written.error().full_text());
      }
    } else if (call.name == "speak") {
      mic->deliver(std::vector<float>(4800, 0.25f));
      speakers->capture->push({std::vector<int16_t>(4800, 1200), 0, 0});
      reply.ok(nullptr);
    } else {
      return dispatcher->invoke(call, reply);
    }
    return true;
  });
  host.register_scheme(std::string(orlavine::audio::AUDIO_SCHEME), orlavine::app::serve_audio);
  if (auto started = host.start(); !started) {
    std::cerr << started.error().full_text() << "\n";
    return 1;
  }
  // The recordings' URLs name the port, known once the host listens.
  orlavine::commands::register_audio_storage_commands(
      *dispatcher, {app->devices, *config, created.manager, host.audio_base(), &orlavine::SystemClock::instance()});
  std::cout << orlavine::json_compact(Json{{"url", host.page_url()},
                                           {"origin", host.origin()},
                                           {"token", host.token()},
                                           {"port", host.port()},
                                           {"home", home.path.string()}})
            << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  host.stop();
  dispatcher->wait_idle();
  (void)orlavine::audio::stop_capture();
  return 0;
}
