// A private PulseAudio daemon for the integration tests, in a folder of the
// test's own: a null sink "spk" (described as "Speakers") and a 440 Hz sine
// source "mic". PULSE_SERVER points at it while it lives; it is ended by its
// process id.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "support/child_process.h"

namespace orlavine::testing {

class PrivatePulse {
 public:
  explicit PrivatePulse(const std::filesystem::path& dir) {
    const auto pa = dir / "pa";
    std::filesystem::create_directories(pa);
    server_ = "unix:" + (pa / "native").string();
    daemon_ = std::make_unique<Child>(
        std::vector<std::string>{
            "/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
            "--use-pid-file=no", "--disable-shm=yes",
            "--load=module-native-protocol-unix socket=" + (pa / "native").string() + " auth-anonymous=1",
            "--load=module-null-sink sink_name=spk rate=48000 sink_properties=device.description=Speakers",
            "--load=module-sine-source source_name=mic rate=48000 frequency=440"},
        std::vector<std::string>{"HOME=" + dir.string(), "XDG_RUNTIME_DIR=" + pa.string(),
                                 "XDG_CONFIG_HOME=" + (dir / "config").string()},
        dir / "pulseaudio.log");
    ::setenv("PULSE_SERVER", server_.c_str(), 1);
  }
  ~PrivatePulse() {
    daemon_.reset();
    ::unsetenv("PULSE_SERVER");
  }
  PrivatePulse(const PrivatePulse&) = delete;
  PrivatePulse& operator=(const PrivatePulse&) = delete;

  // The PULSE_SERVER value of a client.
  const std::string& server() const { return server_; }

 private:
  std::string server_;
  std::unique_ptr<Child> daemon_;
};

}  // namespace orlavine::testing
