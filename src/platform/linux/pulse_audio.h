// PulseAudio backends of the audio interfaces (also served by PipeWire's
// PulseAudio server). The server comes from the usual client settings
// (PULSE_SERVER, the user's runtime folder).
//
// Input devices are the sources that are not monitors, named by their
// description. The loopback of a render device (a sink, also named by its
// description) is the sink's monitor source, read at 48 kHz mono s16.
#pragma once

#include <memory>

#include "platform/audio_host.h"
#include "platform/loopback_source.h"

namespace orlavine::platform {

std::unique_ptr<AudioHost> make_pulse_audio_host();
std::unique_ptr<LoopbackSource> make_pulse_loopback_source();

}  // namespace orlavine::platform
