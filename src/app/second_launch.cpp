#include "app/second_launch.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>

#include <fmt/format.h>

#include "context/context.h"
#include "app/package_arg.h"
#include "app/texts.h"
#include "app/window.h"
#include "core/json.h"

namespace orlavine::app {

std::string instance_holder_text(const InstanceHolder& holder) { return fmt::format("{} {}\n", holder.pid, holder.bus); }

std::optional<InstanceHolder> parse_instance_holder(std::string_view text) {
  if (!text.ends_with('\n')) return std::nullopt;
  text.remove_suffix(1);
  const auto blank = text.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  InstanceHolder holder;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + blank, holder.pid);
  if (ec != std::errc() || end != text.data() + blank || holder.pid <= 0) return std::nullopt;
  holder.bus = std::string(text.substr(blank + 1));
  if (holder.bus.find_first_of(" \n") != std::string::npos) return std::nullopt;
  return holder;
}

Status note_instance_holder(const FileLock& lock, const InstanceHolder& holder) {
  const std::string text = instance_holder_text(holder);
  if (::ftruncate(lock.fd(), 0) != 0) return Err(Error::last_os());
  if (::pwrite(lock.fd(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    return Err(Error::last_os());
  }
  return Ok();
}

namespace {

// The holder the lock file names, when it is whole and its process still
// runs: a text left by an earlier holder that is gone says nothing of the
// present one, which is about to write its own.
std::optional<InstanceHolder> current_holder(const std::filesystem::path& lock_path, const SessionBusView& bus) {
  const int fd = ::open(lock_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[256];
  const ssize_t got = ::pread(fd, text, sizeof text, 0);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  auto holder = parse_instance_holder(std::string_view(text, static_cast<std::size_t>(got)));
  if (!holder || !bus.alive(holder->pid)) return std::nullopt;
  return holder;
}

}  // namespace

std::optional<int> hand_over_to_running_instance(const std::filesystem::path& lock_path, const SessionBusView& bus,
                                                 Clock& clock) {
  // Without a bus there is nobody to hand over to.
  if (bus.own_bus.empty()) return std::nullopt;
  const Clock::time_point limit = clock.now() + HAND_OVER_LIMIT;
  for (;;) {
    if (bus.instance_named()) {
      if (auto code = bus.forward()) return code;
    }
    if (auto holder = current_holder(lock_path, bus); holder && holder->bus != bus.own_bus) return std::nullopt;
    if (clock.now() >= limit) return std::nullopt;
    if (!clock.sleep_for({}, HAND_OVER_POLL)) return std::nullopt;
  }
}

void single_instance_callback(App& app, const std::vector<std::string>& args, const std::string& working_dir) {
  if (auto url = deep_link_of_launch(args, context::app_context().deep_link_scheme)) {
    app.listeners().emit(std::string(DEEP_LINK_EVENT), Json::array({*url}).dump());
  }
  // The running process has its own working folder: a relative path from the
  // second launch only names the right file from the folder it was typed in.
  if (auto package = find_package_argument(args)) {
    open_package_request(app.state().pending_package, app.events(), resolve_against(*package, working_dir));
  }
  show_main_window(app.shell());
}

void deep_link_listener(App& app, const std::string& payload) {
  handle_deep_link_urls(payload, [&app](const std::string& url) {
    if (!app.complete_sign_in) return;
    app.tasks().spawn("sign-in",
                      [complete = app.complete_sign_in, url](std::stop_token stop) { complete(url, std::move(stop)); });
  });
}

}  // namespace orlavine::app
