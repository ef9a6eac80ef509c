// A microphone "Microfone" and speakers "Alto-falantes" on the fake audio
// hosts, each the default of its kind: what a test build records from.
#pragma once

#include <memory>
#include <string>

#include "platform/fake/fake_audio.h"

namespace orlavine::testing {

struct FakeCapture {
  std::shared_ptr<platform::fake::FakeInputDevice> mic;
  std::shared_ptr<platform::fake::FakeAudioHost> audio_host;
  std::shared_ptr<platform::fake::FakeRenderDevice> speakers;
  std::shared_ptr<platform::fake::FakeLoopbackSource> loopback;
};

inline FakeCapture fake_capture() {
  namespace fake = platform::fake;
  FakeCapture c;
  c.mic = std::make_shared<fake::FakeInputDevice>(std::string("Microfone"));
  c.audio_host = std::make_shared<fake::FakeAudioHost>();
  c.audio_host->devices = {c.mic};
  c.audio_host->default_device = c.mic;
  c.speakers = std::make_shared<fake::FakeRenderDevice>(std::string("Alto-falantes"));
  c.loopback = std::make_shared<fake::FakeLoopbackSource>();
  c.loopback->devices = {c.speakers};
  c.loopback->default_device = c.speakers;
  return c;
}

}  // namespace orlavine::testing
