/*
 * Gathers the names of capture and render devices from the platform, builds the entries for a
 * device list and writes such a list as JSON. list_audio_devices asks the host and the loopback
 * source separately, so a failure in one leaves the other's names intact. device_entries then
 * removes repeated names and marks the default.
 */
#include "commands/audio_devices.h"

#include <set>

#include "core/json.h"

namespace orlavine::commands {
namespace {

OrderedJson serialize_audio_device(const AudioDevice& device) {
  OrderedJson out = OrderedJson::object();
  out["name"] = device.name;
  out["is_default"] = device.is_default;
  return out;
}

OrderedJson serialize_devices(const std::vector<AudioDevice>& devices) {
  OrderedJson out = OrderedJson::array();
  for (const AudioDevice& device : devices) out.push_back(serialize_audio_device(device));
  return out;
}

// Absent text becomes JSON null, so the key is still present in the reply.
OrderedJson optional_text(const std::optional<std::string>& text) { return text ? OrderedJson(*text) : OrderedJson(); }

}  // namespace

// Either pointer may be null; its fields then stay empty. A failed query is skipped without an
// error, so an empty list can mean no devices or a failed listing.
DeviceNames list_audio_devices(platform::AudioHost* host, platform::LoopbackSource* loopback) {
  DeviceNames out;
  if (host != nullptr) {
    if (auto device = host->default_input_device()) {
      if (auto name = device->name()) out.default_input = std::move(*name);
    }
    if (auto devices = host->input_devices()) {
      for (const auto& device : *devices) {
        // An input without a usable default configuration is left out of the list. The default
        // input above isn't tested this way, so its name can be missing from `inputs`.
        if (!device || !device->default_input_config()) continue;
        if (auto name = device->name()) out.inputs.push_back(std::move(*name));
      }
    }
  }
  if (loopback != nullptr) {
    // Both the result and the device pointer inside it are tested, as the query can succeed with
    // no device.
    if (auto device = loopback->default_render_device(); device && *device) {
      if (auto name = (*device)->name()) out.default_output = std::move(*name);
    }
    if (auto devices = loopback->render_devices()) {
      for (const auto& device : *devices) {
        if (!device) continue;
        if (auto name = device->name()) out.outputs.push_back(std::move(*name));
      }
    }
  }
  return out;
}

// Names A, B, A with default B give A unmarked and B marked. A default that isn't among the names
// marks nothing and adds no entry.
std::vector<AudioDevice> device_entries(const std::vector<std::string>& names,
                                        const std::optional<std::string>& default_name) {
  std::vector<AudioDevice> out;
  std::set<std::string> seen;
  for (const std::string& name : names) {
    // Entries are told apart by name alone: the first of several devices with the same name stays,
    // in its original place.
    if (!seen.insert(name).second) continue;
    out.push_back({name, default_name && *default_name == name});
  }
  return out;
}

std::string serialize_audio_device_list(const AudioDeviceList& list) {
  OrderedJson out = OrderedJson::object();
  out["inputs"] = serialize_devices(list.inputs);
  out["outputs"] = serialize_devices(list.outputs);
  out["input"] = optional_text(list.input);
  out["output"] = optional_text(list.output);
  return json_compact(out);
}

}  // namespace orlavine::commands
