// Registers the audio and storage commands with the dispatcher: the device
// lists, the configured playback device, a recording's URL and waveform
// peaks, the size of the recordings folder and its pruning.
#pragma once

#include <memory>
#include <string>

#include "config/config.h"
#include "audio/audio_protocol.h"
#include "audio/capture.h"
#include "commands/dispatcher.h"
#include "core/clock.h"
#include "session/session_manager.h"

namespace orlavine::commands {

struct AudioCommandsContext {
  // The hosts capture records from, so the names listed are the names capture
  // looks the configured devices up by. Their clock is not used here.
  audio::CaptureDevices devices;
  std::shared_ptr<config::Config> config;
  std::shared_ptr<session::SharedSessionManager> sessions;
  // Where the pages reach the audio scheme (the shell's audio_base()); a
  // recording's URL is this, the meeting id, "/" and the channel.
  std::string audio_base = std::string(audio::AUDIO_SCHEME) + "://localhost/";
  // The age of recordings when pruning.
  Clock* clock = &SystemClock::instance();
};

void register_audio_storage_commands(Dispatcher& dispatcher, AudioCommandsContext context);

}  // namespace orlavine::commands
