// The test host: the native side of the web interface over HTTP on 127.0.0.1,
// for browser tests only. It serves the embedded files with the bridge script
// injected into the entry document, takes command calls and page operations
// on /invoke and streams events on /events. Every call carries the per-run
// token; requests whose Host or Origin is not the host's own are refused.
#pragma once

#include <memory>
#include <string>

#include "platform/fake/fake_shell.h"

namespace orlavine::testhost {

class TestHost : public platform::FakeShell {
 public:
  explicit TestHost(platform::ShellConfig config);
  ~TestHost() override;

  // Listens on 127.0.0.1 at a free port.
  Status start();
  void stop();

  int port() const;
  const std::string& token() const;
  std::string origin() const;  // "http://127.0.0.1:{port}"
  // The entry document of a window, token included.
  std::string page_url(const std::string& label = "main") const;
  std::string audio_base() const override;

 protected:
  void on_emitted(const platform::EmittedEvent& event) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orlavine::testhost
