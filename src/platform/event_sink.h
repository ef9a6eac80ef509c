// Where the native side announces things to the web interface ("session:update",
// "folders:update", "account:changed", ...). The desktop shell implements it;
// tests record what was emitted.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace orlavine::platform {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Delivers `payload` to the listeners of `event` in every window.
  virtual void emit(const std::string& event, const Json& payload) = 0;
};

// Keeps every event in order; for tests and for code that runs before a window exists.
class RecordingEventSink final : public EventSink {
 public:
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, payload);
  }
  std::vector<std::pair<std::string, Json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.first);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

}  // namespace orlavine::platform
