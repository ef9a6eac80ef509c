// orlavine_test_host: the test host with a small demo dispatcher, for the
// browser tests. Prints one JSON line {"url", "origin", "token", "port"} and
// serves until its standard input closes.
//
// Demo commands: echo (replies its arguments), echo_async (the same from a
// task), fail (rejects with its `message`), emit (emits `event` with `payload`
// natively to every window, or to `label`), speak (some signal on both fake
// audio channels), put_meeting (writes a finished meeting `id` of `seconds`
// with a tone on both channels and three transcript segments; replies the
// data folder). export_meeting and import_meeting run the package commands.
// get_corrections and update_corrections are the settings group's. Every
// other name goes to the program's dispatcher (the recording, meeting and
// audio groups), on fake audio devices and a temporary data folder; the audio
// scheme serves the recordings.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>

#include "app/audio_scheme.h"
#include "app/config/paths.h"
#include "app/context/context.h"
#include "audio/capture.h"
#include "commands/audio_group.h"
#include "commands/meeting_group.h"
#include "commands/package_commands.h"
#include "commands/recording_commands.h"
#include "commands/settings_commands.h"
#include "core/fs.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_audio.h"
#include "platform/shell_event_sink.h"
#include "session/files.h"
#include "session/record.h"
#include "session/session_manager.h"
#include "session/transcript.h"
#include "testhost/test_host.h"
#include "transcribe/wav_fixtures.h"

using orlavine::Json;
using orlavine::platform::CommandCall;
using orlavine::platform::Reply;

namespace {

// A data folder of its own for the run, removed at the end.
struct TemporaryHome {
  std::filesystem::path path;
  TemporaryHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orlavine-test-host-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
    orlavine::app::set_profile_dir_override(path);
  }
  ~TemporaryHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// A 16 kHz mono 16-bit WAV holding a tone of `hz` for `seconds`.
std::string tone_wav(double seconds, double hz) {
  std::vector<int16_t> samples(static_cast<size_t>(seconds * 16000));
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * hz * static_cast<double>(i) / 16000.0));
  }
  return orlavine::testing::wav16(1, 16000, samples);
}

orlavine::Status put_meeting(const std::string& id, double seconds) {
  using namespace orlavine::session;
  SessionRecord record;
  record.id = id;
  record.title = "Reunião de teste";
  record.state = SessionState::Done;
  record.started_at = 1736087400.0;
  record.ended_at = record.started_at + seconds;
  record.duration_seconds = seconds;
  record.has_summary = true;
  record.summary = "## Resumo\n\n- Tudo certo\n\n## Próximos passos\n- **Enviar proposta** (Ana) amanhã";
  const std::vector<Segment> segments = {
      {0.5, 3.0, "Você", "voce", "Bom dia, vamos começar."},
      {3.5, 6.0, "Outros", "outros", "Vamos usar o kubernets amanhã."},
      {6.5, 9.0, "Você", "voce", "Combinado."},
  };
  auto write = [](orlavine::Result<std::filesystem::path> path, const std::string& bytes) -> orlavine::Status {
    if (!path) return orlavine::Err(path.error().full_text());
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    return orlavine::write_atomic(*path, bytes);
  };
  TRY(write(record_path(id), session_record_to_json(record)));
  TRY(write(transcript_json_path(id), segments_to_json(segments)));
  TRY(write(recording_path(id, CHANNEL_VOCE, ".wav"), tone_wav(seconds, 440)));
  TRY(write(recording_path(id, CHANNEL_OUTROS, ".wav"), tone_wav(seconds, 660)));
  return {};
}

void reply_result(Reply& reply, const orlavine::Result<std::string>& result) {
  if (result) {
    reply.ok(Json::parse(*result));
  } else {
    reply.err(result.error().full_text());
  }
}

}  // namespace

int main() {
  namespace fake = orlavine::platform::fake;
  TemporaryHome home;
  orlavine::testhost::TestHost host(orlavine::app::app_context().shell_config());

  auto mic = std::make_shared<fake::FakeInputDevice>(std::string("Microfone"));
  auto audio_host = std::make_shared<fake::FakeAudioHost>();
  audio_host->devices = {mic};
  audio_host->default_device = mic;
  auto speakers = std::make_shared<fake::FakeRenderDevice>(std::string("Alto-falantes"));
  auto loopback = std::make_shared<fake::FakeLoopbackSource>();
  loopback->devices = {speakers};
  loopback->default_device = speakers;

  auto app = std::make_shared<orlavine::commands::RecordingApp>();
  app->events = std::make_shared<orlavine::platform::ShellEventSink>(host);
  app->devices = {audio_host, loopback, &orlavine::SystemClock::instance()};
  auto created = orlavine::session::create_session_manager();
  auto config = std::make_shared<orlavine::app::Config>(Json::object());
  auto dispatcher = std::make_shared<orlavine::commands::Dispatcher>();
  orlavine::commands::register_recording_commands(*dispatcher, app, config, created.manager);
  orlavine::commands::register_meeting_commands(
      *dispatcher,
      {app->events, config, std::make_shared<orlavine::platform::FakeCredentialStore>(), created.manager});
  // Only the corrections of the settings group: the interface language stays the program's
  // (the pages report theirs, and the recording checks read Portuguese texts).
  auto settings = std::make_shared<orlavine::commands::Dispatcher>();
  orlavine::commands::register_settings_commands(*settings, {config, {}});
  host.register_scheme(std::string(orlavine::audio::AUDIO_SCHEME), orlavine::app::serve_audio);

  host.set_command_handler([&host, dispatcher, settings, mic, speakers](const CommandCall& call, Reply& reply) {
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
    } else if (call.name == "speak") {
      mic->deliver(std::vector<float>(4800, 0.25f));
      speakers->capture->push({std::vector<int16_t>(4800, 1200), 0, 0});
      reply.ok(nullptr);
    } else if (call.name == "put_meeting") {
      auto written = put_meeting(call.args.value("id", std::string()), call.args.value("seconds", 10.0));
      if (written) {
        reply.ok(orlavine::app::data_dir().string());
      } else {
        reply.err(written.error().full_text());
      }
    } else if (call.name == "get_corrections" || call.name == "update_corrections") {
      return settings->invoke(call, reply);
    } else if (call.name == "export_meeting") {
      reply_result(reply, orlavine::commands::export_meeting(call.args.value("id", std::string()),
                                                             call.args.value("path", std::string())));
    } else if (call.name == "import_meeting") {
      reply_result(reply, orlavine::commands::import_meeting(call.args.value("path", std::string())));
    } else {
      return dispatcher->invoke(call, reply);
    }
    return true;
  });
  if (auto started = host.start(); !started) {
    std::cerr << started.error().full_text() << "\n";
    return 1;
  }
  // The recordings' URLs name the port, known once the host listens.
  orlavine::commands::register_audio_storage_commands(*dispatcher,
                                                      {app->devices, config, created.manager, host.audio_base()});
  std::cout << orlavine::json_compact(Json{{"url", host.page_url()},
                                           {"origin", host.origin()},
                                           {"token", host.token()},
                                           {"port", host.port()}})
            << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  host.stop();
  dispatcher->wait_idle();
  settings->wait_idle();
  (void)orlavine::audio::stop_capture();
  return 0;
}
