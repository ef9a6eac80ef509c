// One reply per command call, enforced in one place.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/json.h"

namespace orlavine::platform {

// Where a reply goes: true with the result, or false with the error value.
// The backend decides the thread it is delivered on; a Reply may be answered
// from any thread.
using ReplySink = std::function<void(bool ok, Json value)>;

// The reply channel of one call. Movable, not copyable; the first answer goes
// out, later ones are dropped and reported by the return value. A Reply that is
// destroyed unanswered rejects the call, so the page never waits forever.
class Reply {
 public:
  Reply() = default;
  Reply(std::string command, ReplySink sink);
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  bool ok(Json value) { return send(true, std::move(value)); }
  bool err(Json value) { return send(false, std::move(value)); }
  bool err(std::string text) { return send(false, Json(std::move(text))); }
  bool err(const char* text) { return send(false, Json(text)); }

  bool answered() const;
  const std::string& command() const;

 private:
  struct State;
  bool send(bool ok, Json value);
  std::shared_ptr<State> state_;
};

}  // namespace orlavine::platform
