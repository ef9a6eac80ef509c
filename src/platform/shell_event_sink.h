// The shell as the event sink of the native side: every event goes to all windows.
#pragma once

#include "core/log.h"
#include "platform/event_sink.h"
#include "platform/shell.h"

namespace orlavine::platform {

class ShellEventSink final : public EventSink {
 public:
  explicit ShellEventSink(Shell& shell) : shell_(shell) {}
  void emit(const std::string& event, const Json& payload) override {
    if (auto st = shell_.emit(event, payload); !st.ok()) {
      log_line("shell", "evento " + event + " não entregue: " + st.error().full_text());
    }
  }

 private:
  Shell& shell_;
};

}  // namespace orlavine::platform
