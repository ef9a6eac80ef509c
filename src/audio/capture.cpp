/*
 * Starts and stops a capture session of up to two detached threads, one for the microphone and one
 * for system audio. A start holds the STATE lock while each requested channel gets its one-shot
 * channels, its thread and a wait for the init reply, and it stores the session if at least one
 * channel runs. A stop takes the session out of STATE, lets go of the lock, then stops the
 * channels one after the other and collects which of them captured signal. Failures of a single
 * channel go into the start report instead of ending the start.
 */
#include "audio/capture.h"

#include <fmt/core.h>

#include <array>
#include <chrono>
#include <system_error>

#include "audio/loopback.h"
#include "audio/mic.h"
#include "core/fs.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/task.h"
#include "core/text.h"

namespace orlavine::audio {

PoisonableMutex<std::optional<CaptureSession>> STATE;

namespace {

constexpr auto INIT_WAIT = std::chrono::seconds(60);
// The timeout message in await_channel_result spells out this number as text, so change both
// together.
constexpr auto RESULT_WAIT = std::chrono::seconds(5);

// Fragments of the names built-in microphones go by.
constexpr std::array<std::string_view, 8> BUILT_IN_FRAGMENTS = {
    "macbook", "imac", "mac mini", "mac pro", "mac studio", "built-in", "built in", "internal"};

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_quoted(items[i]);
  }
  out += "]";
  return out;
}

// The ends of one channel before they part: `handle` stays with the session, `ends` goes to the
// thread, and `init` is needed only while the start waits.
struct OpenedChannel {
  ChannelHandle handle;
  ChannelEnds ends;
  OneshotReceiver<InitReply> init;
};

OpenedChannel open_channel() {
  auto [stop_tx, stop_rx] = Oneshot<StopMessage>::open();
  auto [init_tx, init_rx] = Oneshot<InitReply>::open();
  auto [result_tx, result_rx] = Oneshot<bool>::open();
  return {ChannelHandle{std::move(stop_tx), std::move(result_rx)},
          ChannelEnds{std::move(stop_rx), std::move(init_tx), std::move(result_tx)}, std::move(init_rx)};
}

// Spawns the channel thread with `body(kit)`, waits for its init reply and
// gives the running channel's handle, or the channel's error text.
template <typename Kit, typename Body>
Result<ChannelHandle> spawn_and_wait(const char* thread_name, const char* spawn_tag, Kit kit, Body body,
                                     ChannelHandle handle, OneshotReceiver<InitReply> init, Clock& clock,
                                     std::string (*timeout_text)()) {
  // Creating a thread can throw when the system has no room for another; this turns that into an
  // ordinary error for the channel.
  try {
    Task(thread_name, [kit = std::move(kit), body]() mutable { body(std::move(kit)); }).detach();
  } catch (const std::system_error& e) {
    return Err(fmt::format("thread spawn {}: {}", spawn_tag, Error::os(e.code().value()).short_text()));
  }
  auto reply = init.recv_until(clock, {}, clock.now() + INIT_WAIT);
  // A wait that ends without a reply, for whatever reason, falls through to the stop message and
  // the timeout text.
  if (reply) {
    if (reply.value->error) return Err(*reply.value->error);  // the thread ends by itself
    return handle;
  }
  // A thread that starts late must stop at once.
  handle.stop.send(StopMessage{});
  return Err(timeout_text());
}

std::string mic_timeout_text() {
  return tr("Timeout aguardando inicialização do microfone.", "Timeout waiting for microphone initialization.");
}

std::string loopback_timeout_text() {
  return tr("Timeout aguardando inicialização do loopback WASAPI.",
            "Timeout waiting for WASAPI loopback initialization.");
}

// Tries the wanted device by exact name, then the first listed device whose lowercased name holds
// a built-in fragment ("Internal Microphone" matches "internal"), then the host's default. The
// result may be null, which start_mic checks.
std::shared_ptr<platform::InputDevice> choose_input_device(platform::AudioHost& host,
                                                           const std::optional<std::string>& wanted) {
  auto listed = host.input_devices();
  std::vector<std::shared_ptr<platform::InputDevice>> devices;
  // A failed listing is treated as an empty list, so the choice falls through to the default
  // device.
  if (listed) devices = std::move(*listed);

  std::vector<std::string> names;
  for (const auto& d : devices) names.push_back(d->name().value_or("?"));
  logf("mic", "dispositivos disponíveis: {}", quoted_list(names));

  if (wanted) {
    for (const auto& d : devices) {
      auto name = d->name();
      if (name && *name == *wanted) return d;
    }
    logf("mic", "{} não encontrado; usando a escolha automática", debug_quoted(*wanted));
  }
  for (const auto& d : devices) {
    const std::string lower = to_lowercase(d->name().value_or(""));
    for (std::string_view fragment : BUILT_IN_FRAGMENTS) {
      if (lower.find(fragment) != std::string::npos) return d;
    }
  }
  return host.default_input_device();
}

// What a channel calls when it can no longer write, bound to its meeting and name.
WriteFailure fault_reporter(const CaptureFaultHandler& on_fault, const std::string& id, std::string_view channel) {
  // An empty handler gives an empty function, not a wrapper around nothing, so a channel can test
  // it before calling.
  if (!on_fault) return {};
  // Captures copies, because the channel thread calls this long after the start's arguments are
  // gone.
  return [handler = on_fault, id, channel = std::string(channel)](const std::string& error) {
    handler(CaptureFault{id, channel, error});
  };
}

// Device and format are settled on the calling thread, so a missing microphone is reported without
// spawning anything.
Result<ChannelHandle> start_mic(const CaptureDevices& devices, const std::filesystem::path& wav_path,
                                const std::optional<std::string>& input_device, WriteFailure on_write_failure) {
  auto device = choose_input_device(*devices.host, input_device);
  if (!device) return Err("Nenhum dispositivo de entrada (microfone) encontrado.");
  const std::string name = device->name().value_or("(desconhecido)");
  auto config = device->default_input_config();
  if (!config) return Err("default_input_config: " + config.error().full_text());
  logf("mic", "device={} sr={}Hz ch={} fmt={}", name, config->sample_rate, config->channels,
       platform::sample_format_name(config->sample_format));

  OpenedChannel ch = open_channel();
  MicStartKit kit{std::move(ch.ends), wav_path, std::move(device), *config, devices.clock, std::move(on_write_failure)};
  return spawn_and_wait("orlavine-mic", "mic", std::move(kit), run_mic, std::move(ch.handle), std::move(ch.init),
                        *devices.clock, mic_timeout_text);
}

// The wanted output is passed on as a name. run_loopback looks it up on its own thread, and a
// failure there comes back through the init reply.
Result<ChannelHandle> start_loopback(const CaptureDevices& devices, const std::filesystem::path& wav_path,
                                     const std::optional<std::string>& output_device, WriteFailure on_write_failure) {
  OpenedChannel ch = open_channel();
  LoopbackStartKit kit{std::move(ch.ends), wav_path,     output_device,
                       devices.loopback,   devices.clock, std::move(on_write_failure)};
  return spawn_and_wait("orlavine-loopback", "loopback", std::move(kit), run_loopback, std::move(ch.handle),
                        std::move(ch.init), *devices.clock, loopback_timeout_text);
}

// Why neither channel started, with what each requested channel met (a full
// disk, a missing device) as its cause.
Error no_channel_started(const CaptureStartReport& report) {
  Error outer(tr("Nenhum canal foi iniciado (microfone e áudio do sistema falharam).",
                 "No channel started (microphone and system audio both failed)."));
  std::string cause;
  if (report.mic_error && report.system_error) {
    cause = trf("microfone: {}; áudio do sistema: {}", "microphone: {}; system audio: {}", *report.mic_error,
                *report.system_error);
  } else if (report.mic_error || report.system_error) {
    cause = report.mic_error ? *report.mic_error : *report.system_error;
  }
  // Empty when neither channel was requested, since then neither has an error; the general message
  // stands alone.
  if (cause.empty()) return outer;
  return Error(std::move(cause)).context(outer.short_text());
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  // Unsigned on purpose: as signed values, bytes above 0x7f would be negative, fall below 0x20 and
  // be escaped, breaking up UTF-8 names.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\"";
  return out;
}

void remove_orphan_wav(const std::filesystem::path& path, std::string_view tag) {
  // Three outcomes: removed and failed are logged, while a success that removed nothing stays
  // quiet.
  const auto removed = remove_file(path);
  if (removed && *removed) {
    logf(tag, "WAV órfão removido: {}", debug_quoted(path.string()));
  } else if (!removed) {
    logf(tag, "falha ao remover WAV órfão {}: {}", debug_quoted(path.string()), removed.error().short_text());
  }
}

Result<CaptureStartReport> start_capture(const CaptureDevices& devices, const std::string& id,
                                         const std::filesystem::path& recordings_dir,
                                         const std::optional<std::string>& input_device,
                                         const std::optional<std::string>& output_device, bool capture_mic,
                                         bool capture_system, const CaptureFaultHandler& on_fault) {
  // Held until the return, through both init waits, so that no second start can pass the check
  // below before this one stores its session.
  auto guard = TRY(STATE.lock());
  if (guard->has_value()) {
    return Err(tr("Já existe uma captura em andamento.", "A capture session is already in progress."));
  }
  // Comes before the channels, whose threads create their WAV files in this directory.
  TRY(create_private_dirs(recordings_dir));

  CaptureStartReport report;
  // Built locally and moved into STATE only at the end, so a failed start leaves the slot empty.
  CaptureSession session{id, std::nullopt, std::nullopt, devices.clock};
  if (capture_mic) {
    auto mic = start_mic(devices, recordings_dir / (id + "_voce.wav"), input_device,
                         fault_reporter(on_fault, id, "voce"));
    if (mic) {
      session.mic = std::move(*mic);
      report.mic_started = true;
    } else {
      report.mic_error = mic.error().full_text();
      logf("audio", "falha ao iniciar mic: {}", *report.mic_error);
    }
  }
  // Runs whatever became of the microphone: one working channel is enough for a session.
  if (capture_system) {
    auto system = start_loopback(devices, recordings_dir / (id + "_outros.wav"), output_device,
                                 fault_reporter(on_fault, id, "outros"));
    if (system) {
      session.system = std::move(*system);
      report.system_started = true;
    } else {
      report.system_error = system.error().full_text();
      logf("audio", "falha ao iniciar SCK: {}", *report.system_error);
    }
  }
  // Also reached when both capture flags are false.
  if (!report.mic_started && !report.system_started) {
    return Err(no_channel_started(report));
  }
  guard->emplace(std::move(session));
  return report;
}

Result<std::vector<std::string>> stop_capture() {
  log_line("audio", "stop() invocado");
  std::optional<CaptureSession> session;
  {
    // The lock covers only the hand-over. The waits below can take 5 s per channel and run without
    // it.
    auto guard = TRY(STATE.lock());
    session = std::move(*guard);
    // Needed because a moved-from optional still holds a value; without the reset, the next start
    // would report a capture in progress.
    guard->reset();
  }
  if (!session) return Err("Nenhuma captura em andamento.");
  logf("audio", "sessão {} tirada do STATE (mic={}, sck={})", session->id, session->mic.has_value(),
       session->system.has_value());

  std::vector<std::string> channels;
  // The microphone is stopped and waited for before the system channel gets its stop message, so
  // the latter may record a little longer.
  if (session->mic && await_channel_result("mic", std::move(*session->mic), *session->clock)) {
    channels.push_back("voce");
  }
  if (session->system && await_channel_result("sck", std::move(*session->system), *session->clock)) {
    channels.push_back("outros");
  }
  logf("audio", "stop() retornando channels={}", quoted_list(channels));
  return channels;
}

// False means either that the channel captured only silence or that no flag arrived in time; the
// caller can't tell them apart except by the log.
bool await_channel_result(const std::string& tag, ChannelHandle handle, Clock& clock) {
  const std::string area = "audio:" + tag;
  handle.stop.send(StopMessage{});
  auto flag = handle.result.recv_until(clock, {}, clock.now() + RESULT_WAIT);
  if (!flag) {
    log_line(area, "TIMEOUT após 5s aguardando resultado — thread possivelmente morta antes de reportar");
    return false;
  }
  log_line(area, *flag.value ? "capturou sinal" : "sem sinal (peak=0)");
  return *flag.value;
}

}  // namespace orlavine::audio
