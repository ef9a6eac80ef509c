// The audio devices offered in the settings: the names the audio host gives,
// which are the very names the capture start looks the configured devices up by.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/audio_host.h"
#include "platform/loopback_source.h"

namespace orlavine::commands {

struct AudioDevice {
  std::string name;
  bool is_default = false;
};

// What the host lists, before duplicates are dropped.
struct DeviceNames {
  std::optional<std::string> default_input;
  std::optional<std::string> default_output;
  std::vector<std::string> inputs;   // enumeration order
  std::vector<std::string> outputs;  // enumeration order
};

struct AudioDeviceList {
  std::vector<AudioDevice> inputs;
  std::vector<AudioDevice> outputs;
  std::optional<std::string> input;   // the configured microphone
  std::optional<std::string> output;  // the configured render device
};

// Asks the hosts for their devices and defaults. An input device counts only
// when it reports an input configuration; a device whose name can't be read is
// left out, a list that can't be had is empty, and a missing host lists
// nothing. Blocks.
DeviceNames list_audio_devices(platform::AudioHost* host, platform::LoopbackSource* loopback);

// The first entry of each name (compared byte for byte), in order; the one
// equal to `default_name` is the default.
std::vector<AudioDevice> device_entries(const std::vector<std::string>& names,
                                        const std::optional<std::string>& default_name);

// {"inputs":[{"name":..,"is_default":..}],"outputs":[...],"input":..,"output":..}
std::string serialize_audio_device_list(const AudioDeviceList& list);

}  // namespace orlavine::commands
