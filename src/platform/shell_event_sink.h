// The shell as the event sink of the native side: every event goes to all windows.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "core/log.h"
#include "platform/event_sink.h"
#include "platform/shell.h"

namespace orlavine::platform {

class ShellEventSink final : public EventSink {
 public:
  explicit ShellEventSink(Shell& shell) : shell_(shell) {}
  // Told of every event sent from then on; set once, before anything is sent.
  using Listener = std::function<void(const std::string& event, const Json& payload)>;
  void set_listener(Listener listener) { listener_ = std::move(listener); }

  void emit(const std::string& event, const Json& payload) override {
    if (listener_) listener_(event, payload);
    if (auto st = shell_.emit(event, payload); !st.ok()) {
      log_line("shell", "evento " + event + " não entregue: " + st.error().full_text());
    }
  }

 private:
  Shell& shell_;
  Listener listener_;
};

}  // namespace orlavine::platform
