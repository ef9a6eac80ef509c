// The capture streams of the sound server (its source outputs) and the
// process table, for the call detector's audio probe.
#pragma once

#include <memory>

#include "platform/audio_sessions.h"

namespace orlavine::platform {

struct CaptureStreamProbe {
  std::shared_ptr<AudioSessions> sessions;
  std::shared_ptr<ProcessTable> processes;
};

// Both from one connection: the process names are /proc's, except for the
// processes whose capture streams declare their binary to the sound server
// (a sandboxed client's own /proc entry may be a launcher's), which keep the
// declared name.
CaptureStreamProbe make_pulse_capture_probe();

}  // namespace orlavine::platform
