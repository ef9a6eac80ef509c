/*
 * Answers the page's questions about audio devices and kept recordings, as JSON text or an error
 * in the interface language. Work that may block, such as listing devices, computing peaks or
 * walking the recordings folder, goes through run_blocking while the command waits for its result.
 * Pruning first collects the ids of meetings still in use, then deletes with that set in hand.
 * Registration wraps the bodies so that their results reach the dispatcher's reply.
 */
#include "commands/audio_group.h"

#include <fmt/core.h>

#include "config/paths.h"
#include "commands/audio_devices.h"
#include "commands/command_result.h"
#include "commands/current_recording.h"
#include "commands/peaks.h"
#include "commands/recording_support.h"
#include "commands/recordings_storage.h"
#include "core/i18n.h"
#include "core/text.h"
#include "session/files.h"
#include "session/ids.h"

namespace orlavine::commands {
namespace {

// Takes the channel before the id, the reverse of audio_url and audio_peaks; both are text, so
// swapped arguments would still compile and garble the sentence.
std::string audio_not_found_text(std::string_view channel, std::string_view id) {
  return trf("Áudio '{}' da sessão '{}' não encontrado.", "Audio '{}' for session '{}' not found.", channel, id);
}

std::string invalid_channel_text(std::string_view channel) {
  return trf("Canal inválido: '{}'.", "Invalid channel: '{}'.", channel);
}

bool is_channel(std::string_view channel) {
  return channel == session::CHANNEL_VOCE || channel == session::CHANNEL_OUTROS;
}

// A configured device is named by a non-empty text; an empty one means the
// automatic choice, as for recording.
std::optional<std::string> named(std::optional<std::string> device) {
  if (device && device->empty()) return std::nullopt;
  return device;
}

CommandResult audio_devices(const AudioCommandsContext& ctx) {
  // Plain pointers are enough for the blocking call: this function waits for the names, and the
  // context that holds the hosts outlives it. Either may be null.
  platform::AudioHost* host = ctx.devices.host.get();
  platform::LoopbackSource* loopback = ctx.devices.loopback.get();
  DeviceNames names = TRY(
      detail::run_blocking([host, loopback]() -> Result<DeviceNames> { return list_audio_devices(host, loopback); }));
  AudioDeviceList list;
  list.inputs = device_entries(names.inputs, names.default_input);
  list.outputs = device_entries(names.outputs, names.default_output);
  // Reported as configured, without checking that the name is among the devices just listed, so an
  // unplugged device still shows up here.
  list.input = named(config::configured_input_device(*ctx.config));
  list.output = named(config::configured_output_device(*ctx.config));
  return serialize_audio_device_list(list);
}

CommandResult audio_url(const AudioCommandsContext& ctx, const std::string& id, const std::string& channel) {
  // resolve_channel_audio refuses an id that isn't a plain file name before
  // touching a file, and a channel that isn't one of the two.
  if (!audio::resolve_channel_audio(id, channel)) return Err(audio_not_found_text(channel, id));
  // Nothing is put between the base and the id, so audio_base has to end in a slash. Encoding the
  // parts separately keeps the slash between them a real separator.
  std::string url = ctx.audio_base + percent_encode_segment(id) + "/" + percent_encode_segment(channel);
  std::string out;
  append_json_string(out, url);
  return out;
}

CommandResult audio_peaks(const std::string& id, const std::string& channel, std::optional<uint64_t> requested) {
  // Checked apart from the file so that a wrong channel gets its own message; audio_url answers
  // both cases with the not-found text.
  if (!is_channel(channel)) return Err(invalid_channel_text(channel));
  const uint32_t bins = peak_bins(requested);
  auto wav = session::recording_path(id, channel, ".wav");
  if (!wav || !session::metadata_readable(*wav)) return Err(audio_not_found_text(channel, id));
  AudioPeaks peaks = TRY(detail::run_blocking([path = *wav, bins]() { return compute_audio_peaks(path, bins); }));
  return serialize_audio_peaks(peaks);
}

CommandResult recordings_usage() {
  StorageUsage usage = TRY(detail::run_blocking(
      [folder = config::recordings_dir()]() -> Result<StorageUsage> { return sum_recordings_usage(folder); }));
  return serialize_storage_usage(usage);
}

CommandResult prune_recordings(const AudioCommandsContext& ctx, std::optional<uint64_t> older_than_days) {
  ExcludedIds excluded;
  {
    // The lock covers just the copying of ids and is released at the end of this block, before the
    // slow deletion starts.
    auto manager = session::lock_session_manager(*ctx.sessions);
    if (manager->current) excluded.insert(manager->current->id);
    excluded.insert(manager->transcribing.begin(), manager->transcribing.end());
  }
  // A cancelled recording leaves `current` while capture still writes its
  // files; this id is cleared only once capture has closed them.
  if (auto recording = CURRENT_RECORDING_ID.get()) excluded.insert(std::move(*recording));
  // Read once, so that the whole pass measures ages against one instant.
  const Clock::wall_time now = ctx.clock->wall_now();
  StorageUsage deleted =
      TRY(detail::run_blocking([folder = config::recordings_dir(), excluded = std::move(excluded), older_than_days,
                                now]() { return delete_old_recordings(folder, excluded, older_than_days, now); }));
  return serialize_storage_usage(deleted);
}

}  // namespace

void register_audio_storage_commands(Dispatcher& dispatcher, AudioCommandsContext context) {
  auto ctx = std::make_shared<const AudioCommandsContext>(std::move(context));
  // Adapts a body that returns a result to the dispatcher's form, which fills a reply.
  // Dispatcher::add throws for a name that isn't in the command table or is added twice.
  auto add = [&](std::string_view name, std::function<CommandResult(const Args&)> body) {
    dispatcher.add(
        name, [body = std::move(body)](const Args& args, platform::Reply& reply) { reply_result(reply, body(args)); });
  };
  add("audio_devices", [ctx](const Args&) { return audio_devices(*ctx); });
  add("audio_output_device", [ctx](const Args&) -> CommandResult {
    auto output = named(config::configured_output_device(*ctx->config));
    // A JSON null, not an empty string, tells the page that no device is configured.
    if (!output) return std::string("null");
    std::string out;
    append_json_string(out, *output);
    return out;
  });
  add("audio_url", [ctx](const Args& a) { return audio_url(*ctx, a.text("id"), a.text("channel")); });
  add("audio_peaks",
      [](const Args& a) { return audio_peaks(a.text("id"), a.text("channel"), a.optional_integer("bins")); });
  add("recordings_usage", [](const Args&) { return recordings_usage(); });
  add("prune_recordings", [ctx](const Args& a) { return prune_recordings(*ctx, a.optional_integer("olderThanDays")); });
}

}  // namespace orlavine::commands
