// One reply per command call, enforced in one place.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/json.h"

namespace orlavine::platform {

// Where a reply goes: true with the result, or false with the error value,
// either as JSON text. The backend decides the thread it is delivered on; a
// Reply may be answered from any thread.
using ReplySink = std::function<void(bool ok, std::string json_text)>;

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

  // The value written as compact JSON; one that cannot be written rejects the
  // call with the writer's text.
  bool ok(const Json& value);
  // JSON text handed through as it is, so a record keeps the key order its
  // writer gave it. The caller answers for the text being JSON.
  bool ok_text(std::string json_text);
  bool err(const Json& value);
  bool err(std::string text) { return err(Json(std::move(text))); }
  bool err(const char* text) { return err(Json(text)); }

  bool answered() const;
  const std::string& command() const;

 private:
  struct State;
  bool send(bool ok, std::string json_text);
  std::shared_ptr<State> state_;
};

// The answer a page gets: {"ok":<bool>,"value":<the value's JSON text>}, in
// ASCII: every other character (which JSON text has only inside strings) as
// its \u escape, a character past U+FFFF as its two surrogates, and a byte
// that is not UTF-8 as U+FFFD. The page's engine keeps an ASCII text at one
// byte a character and any other at two: for the whole list of a large
// library, which it holds until its collector runs, that is half the memory.
std::string reply_envelope(bool ok, std::string_view json_text);

}  // namespace orlavine::platform
