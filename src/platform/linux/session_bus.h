// What a launch needs to know of its session bus to tell whether the running
// instance shares it, and whether that instance has taken its name there yet.
#pragma once

#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace orlavine::platform {

// The process's connection to its session bus (the shared one, which the
// application later registers on), held for this object's life; none when
// there is no bus.
class SessionBus {
 public:
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // The bus's own id (its server GUID): the same for every process on that
  // bus, another on another login's bus; empty without a bus.
  const std::string& id() const { return id_; }
  // Whether some process owns `name` on the bus; false without a bus.
  bool name_owned(const std::string& name) const;

 private:
  GDBusConnection* connection_ = nullptr;
  std::string id_;
};

}  // namespace orlavine::platform
