#include "platform/reply.h"

#include <atomic>

namespace orlavine::platform {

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
    if (state_ && !state_->answered) send(false, Json("command " + state_->command + " ended without a reply"));
    state_ = std::move(other.state_);
  }
  return *this;
}

Reply::~Reply() {
  if (state_ && !state_->answered) send(false, Json("command " + state_->command + " ended without a reply"));
}

bool Reply::send(bool ok, Json value) {
  if (!state_) return false;
  if (state_->answered.exchange(true)) return false;
  auto sink = std::move(state_->sink);
  if (sink) sink(ok, std::move(value));
  return true;
}

bool Reply::answered() const { return !state_ || state_->answered; }

const std::string& Reply::command() const {
  static const std::string none;
  return state_ ? state_->command : none;
}

}  // namespace orlavine::platform
