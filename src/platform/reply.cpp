/*
 * Delivers the single answer of a command call to its sink and builds the envelope text a page
 * receives. Every answer, including the rejection sent when an unanswered Reply is destroyed or
 * assigned over, passes through send, where an atomic flag in the shared State lets one caller
 * win. reply_envelope stands apart and works on text alone.
 */
#include "platform/reply.h"

#include <atomic>
#include <cstdint>
#include <exception>

#include "core/utf8.h"

namespace orlavine::platform {

namespace {

// Error texts never fail to write: bytes that are not UTF-8 are replaced.
std::string error_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void append_escape(std::uint32_t unit, std::string& out) {
  constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// The code point of the valid UTF-8 character `bytes` holds whole.
std::uint32_t code_point(std::string_view bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  // The shift leaves the lead byte's payload bits for lengths 2 to 4; ASCII never comes here. For
  // E2 82 AC the mask is 0x0F, and the point grows from 0x2 to 0x82 to 0x20AC.
  std::uint32_t point = byte(0) & (0x7F >> bytes.size());
  for (std::size_t i = 1; i < bytes.size(); ++i) point = (point << 6) | (byte(i) & 0x3F);
  return point;
}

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
    // dump throws on a string that is not valid UTF-8.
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
  // exchange returns the earlier value, so of two threads answering at once only one sees false
  // and goes on.
  if (state_->answered.exchange(true)) return false;
  // Moved out so that whatever the sink captured is released after this call, not when the Reply
  // dies.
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
  out.reserve(out.size() + json_text.size() + 1);
  std::size_t at = 0;
  while (at < json_text.size()) {
    // The ASCII run up to the next other byte, as it is.
    std::size_t end = at;
    while (end < json_text.size() && static_cast<unsigned char>(json_text[end]) < 0x80) ++end;
    out.append(json_text, at, end - at);
    if (end == json_text.size()) break;
    const std::size_t length = utf8_character_length(json_text.substr(end));
    if (length == 0) {
      append_escape(0xFFFD, out);
      // Skips one byte only, so two bad bytes in a row give two replacements.
      at = end + 1;
      continue;
    }
    const std::uint32_t point = code_point(json_text.substr(end, length));
    // U+1F600 leaves 0xF600 after the subtraction, which gives d83d and de00.
    if (point > 0xFFFF) {
      append_escape(0xD800 + ((point - 0x10000) >> 10), out);
      append_escape(0xDC00 + ((point - 0x10000) & 0x3FF), out);
    } else {
      append_escape(point, out);
    }
    at = end + length;
  }
  out += '}';
  return out;
}

}  // namespace orlavine::platform
