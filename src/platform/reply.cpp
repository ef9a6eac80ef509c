#include "platform/reply.h"

#include <atomic>
#include <exception>

namespace orlavine::platform {

namespace {

// Error texts never fail to write: bytes that are not UTF-8 are replaced.
std::string error_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

struct Reply::State {
  std::string command;
  ReplySink sink;
  std::atomic<bool> answered{false};
};

Reply::Reply(std::string command, ReplySink sink) : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->sink = std::move(sink);
}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (state_ && !state_->answered) err("command " + state_->command + " ended without a reply");
    state_ = std::move(other.state_);
  }
  return *this;
}

Reply::~Reply() {
  if (state_ && !state_->answered) err("command " + state_->command + " ended without a reply");
}

bool Reply::ok(const Json& value) {
  std::string text;
  try {
    text = value.dump();
  } catch (const std::exception& e) {
    return err(std::string(e.what()));
  }
  return send(true, std::move(text));
}

bool Reply::ok_text(std::string json_text) { return send(true, std::move(json_text)); }

bool Reply::err(const Json& value) { return send(false, error_text(value)); }

bool Reply::send(bool ok, std::string json_text) {
  if (!state_) return false;
  if (state_->answered.exchange(true)) return false;
  auto sink = std::move(state_->sink);
  if (sink) sink(ok, std::move(json_text));
  return true;
}

bool Reply::answered() const { return !state_ || state_->answered; }

const std::string& Reply::command() const {
  static const std::string none;
  return state_ ? state_->command : none;
}

std::string reply_envelope(bool ok, std::string_view json_text) {
  std::string out = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"value":)";
  out += json_text;
  out += '}';
  return out;
}

}  // namespace orlavine::platform
