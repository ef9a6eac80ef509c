/*
 * Stands in for the desktop shell by keeping windows, monitors, clipboard and handlers in memory
 * and logging calls as text for tests to compare. Requests from pages enter through invoke and
 * page_op, whose futures are fulfilled by the reply. Window changes go through one helper that
 * logs, looks up and edits under the mutex. Installed handlers are instead copied under the mutex
 * and called after it is released, so they may call back into the shell. Posted tasks wait until
 * run or run_posted executes them on its caller's thread.
 */
#include "platform/fake/fake_shell.h"

#include <memory>

#include "platform/page_ops.h"

namespace orlavine::platform {

namespace {

// A reply whose answer lands in a promise.
std::pair<Reply, std::future<FakeReply>> promised_reply(const std::string& name) {
  // A promise cannot be copied; the shared pointer keeps the callback copyable. If the last copy
  // goes without being called, the future reports a broken promise.
  auto promise = std::make_shared<std::promise<FakeReply>>();
  auto future = promise->get_future();
  Reply reply(name, [promise](bool ok, std::string text) {
    // Parses without throwing: text that is not JSON gives a discarded value. This has to come
    // before the next line moves the text away.
    Json value = Json::parse(text, nullptr, false);
    promise->set_value(FakeReply{ok, std::move(value), std::move(text)});
  });
  return {std::move(reply), std::move(future)};
}

// Turns null, arrays and scalars into {}, so handlers can look up keys without checking the type
// first.
Json object_or_empty(Json args) { return args.is_object() ? std::move(args) : Json::object(); }

}  // namespace

FakeShell::FakeShell(ShellConfig config) : config_(std::move(config)) {
  // The configured windows exist from construction on, in the order of the configuration, without
  // waiting for run.
  for (const auto& def : config_.windows) {
    FakeWindow w;
    w.def = def;
    w.visible = def.visible;
    w.decorations = def.decorations;
    w.size = def.size;
    windows_.push_back(w);
  }
  // With a scale of 1.0, logical and physical coordinates coincide until a test sets other
  // monitors.
  monitors_.push_back(Monitor{"FAKE-1", {0, 0}, {1920, 1080}, 1.0});
}

void FakeShell::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

CommandHandler FakeShell::command_handler() const {
  std::lock_guard lock(mutex_);
  return handler_;
}

std::future<FakeReply> FakeShell::invoke(const std::string& name, Json args, const std::string& window,
                                         const std::string& origin) {
  auto [reply, future] = promised_reply(name);
  CommandHandler handler = command_handler();
  CommandCall call{name, object_or_empty(std::move(args)), window, origin};
  // Only pages of the app's own origin may call commands.
  if (origin != kFakeAppOrigin) {
    reply.err("command " + name + " refused: not the app's origin");
  } else if (!handler || !handler(call, reply)) {
    // No handler and a handler that returns false end in the same error; returning true means the
    // handler has taken charge of the reply.
    reply.err("Command " + name + " not found");
  }
  // The explicit move is needed: a structured binding is not moved implicitly on return, and a
  // future cannot be copied.
  return std::move(future);
}

std::future<FakeReply> FakeShell::page_op(const std::string& name, Json args, const std::string& window,
                                          const std::string& origin) {
  auto [reply, future] = promised_reply(name);
  CommandHandler extension;
  {
    std::lock_guard lock(mutex_);
    extension = extension_;
  }
  // A foreign origin is not refused here as in invoke; the operation carries the outcome of the
  // comparison into handle_page_op.
  PageOp op{name, object_or_empty(std::move(args)), window, origin == kFakeAppOrigin};
  handle_page_op(*this, config_, op, std::move(reply), extension);
  return std::move(future);
}

// Returns whether the handler prevented the default action. The fake has a default only for a
// close request: the window is removed, and later lookups of its label fail.
bool FakeShell::fire_window_event(const std::string& label, const WindowEvent& event) {
  WindowEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = window_events_;
  }
  const bool prevented = handler && handler(label, event);
  if (event.kind == WindowEventKind::CloseRequested && !prevented) {
    std::lock_guard lock(mutex_);
    std::erase_if(windows_, [&](const FakeWindow& w) { return w.def.label == label; });
  }
  return prevented;
}

void FakeShell::second_launch(const std::vector<std::string>& args, const std::string& working_dir) {
  SecondLaunchHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = second_launch_;
  }
  if (handler) handler(args, working_dir);
}

std::optional<SchemeResponse> FakeShell::request_scheme(const std::string& scheme, const SchemeRequest& request) {
  SchemeHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = schemes_.find(scheme);
    // Tells an unregistered scheme apart from a response made by a handler, which may itself
    // describe an error.
    if (it == schemes_.end()) return std::nullopt;
    handler = it->second;
  }
  return handler(request);
}

// Runs tasks in the order they were posted until the queue is empty. A task posted by a running
// task still runs in this call, so one that keeps posting itself would never let it return.
void FakeShell::run_posted() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return;
      task = std::move(posted_.front());
      posted_.pop_front();
    }
    // Runs unlocked, since a task may post again or change windows, and both take the mutex.
    task();
  }
}

void FakeShell::set_save_dialog_answer(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  save_answer_ = std::move(path);
}

void FakeShell::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

std::vector<std::string> FakeShell::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<EmittedEvent> FakeShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::optional<FakeWindow> FakeShell::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  for (const auto& w : windows_) {
    if (w.def.label == label) return w;
  }
  return std::nullopt;
}

std::string FakeShell::clipboard() const {
  std::lock_guard lock(mutex_);
  return clipboard_;
}

std::optional<int> FakeShell::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

bool FakeShell::restarted() const {
  std::lock_guard lock(mutex_);
  return restarted_;
}

bool FakeShell::ran_ready() const {
  std::lock_guard lock(mutex_);
  return ran_ready_;
}

void FakeShell::set_command_handler(CommandHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void FakeShell::set_page_op_extension(CommandHandler handler) {
  std::lock_guard lock(mutex_);
  extension_ = std::move(handler);
}

// Registering a scheme again replaces its handler. Unlike the other handler setters, this one
// leaves an entry in the call log.
void FakeShell::register_scheme(const std::string& scheme, SchemeHandler handler) {
  std::lock_guard lock(mutex_);
  schemes_[scheme] = std::move(handler);
  calls_.push_back("register_scheme " + scheme);
}

void FakeShell::on_window_event(WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  window_events_ = std::move(handler);
}

void FakeShell::on_second_launch(SecondLaunchHandler handler) {
  std::lock_guard lock(mutex_);
  second_launch_ = std::move(handler);
}

void FakeShell::on_started(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  started_ = std::move(handler);
}

void FakeShell::on_ready(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  ready_ = std::move(handler);
}

// Goes once through the start-up sequence and returns, with no event loop: started handler, the
// test's hook, ready handler, then the posted tasks. The arguments are ignored.
int FakeShell::run(const std::vector<std::string>&) {
  std::function<void()> started;
  std::function<void()> ready;
  {
    std::lock_guard lock(mutex_);
    started = started_;
    ready = ready_;
    ran_ready_ = true;
  }
  if (started) started();
  if (between_started_and_ready) between_started_and_ready();
  if (ready) ready();
  run_posted();
  std::lock_guard lock(mutex_);
  // Calling exit does not cut the sequence short; the last code it recorded is returned here, or 0
  // if there was none.
  return exit_code_.value_or(0);
}

void FakeShell::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(task));
}

std::vector<std::string> FakeShell::window_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& w : windows_) labels.push_back(w.def.label);
  return labels;
}

// Takes no lock itself, so the caller must hold the mutex, and must not use the pointer after
// releasing it because closing can erase the window.
Result<FakeWindow*> FakeShell::find(std::string_view label) {
  for (auto& w : windows_) {
    if (w.def.label == label) return &w;
  }
  return Err("window " + std::string(label) + " not found");
}

// Logs before the lookup, so a call with an unknown label shows up in the log although it fails.
// The function passed in runs under the lock: it may use find's kind of unlocked helper, but not
// the public methods that lock again.
Status FakeShell::change(std::string_view label, const std::string& what, const std::function<void(FakeWindow&)>& f) {
  std::lock_guard lock(mutex_);
  calls_.push_back(what + " " + std::string(label));
  auto w = find(label);
  if (!w) return Err(std::move(w).error());
  f(**w);
  return Ok();
}

Status FakeShell::show(std::string_view label) {
  return change(label, "show", [](FakeWindow& w) { w.visible = true; });
}
Status FakeShell::hide(std::string_view label) {
  return change(label, "hide", [](FakeWindow& w) { w.visible = false; });
}
Status FakeShell::unminimize(std::string_view label) {
  return change(label, "unminimize", [](FakeWindow& w) { w.minimized = false; });
}
Status FakeShell::set_focus(std::string_view label) {
  return change(label, "set_focus", [this](FakeWindow& w) {
    // Focus is taken from every window first, which leaves at most one focused.
    for (auto& other : windows_) other.focused = false;
    w.focused = true;
  });
}
Status FakeShell::minimize(std::string_view label) {
  return change(label, "minimize", [](FakeWindow& w) { w.minimized = true; });
}
Status FakeShell::maximize(std::string_view label) {
  return change(label, "maximize", [](FakeWindow& w) { w.maximized = true; });
}
Status FakeShell::unmaximize(std::string_view label) {
  return change(label, "unmaximize", [](FakeWindow& w) { w.maximized = false; });
}
Status FakeShell::toggle_maximize(std::string_view label) {
  return change(label, "toggle_maximize", [](FakeWindow& w) { w.maximized = !w.maximized; });
}
Status FakeShell::start_dragging(std::string_view label) {
  // Nothing moves; the call is only logged, and an unknown label is still an error.
  return change(label, "start_dragging", [](FakeWindow&) {});
}
Status FakeShell::set_decorations(std::string_view label, bool decorations) {
  // The flag becomes part of the logged text, as in "set_decorations(true) main" for a window
  // labelled main.
  return change(label, decorations ? "set_decorations(true)" : "set_decorations(false)",
                [decorations](FakeWindow& w) { w.decorations = decorations; });
}

// Queries like this one leave no entry in the log, so it lists changes and requests only.
Result<bool> FakeShell::is_maximized(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto w = find(label);
  if (!w) return Err(std::move(w).error());
  return (*w)->maximized;
}

Result<bool> FakeShell::is_visible(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto w = find(label);
  if (!w) return Err(std::move(w).error());
  return (*w)->visible;
}

Status FakeShell::close(std::string_view label) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back("close " + std::string(label));
    auto w = find(label);
    if (!w) return Err(std::move(w).error());
  }
  // Takes the same path as a close request fired by a test, so the handler can prevent it; the
  // result is Ok either way. The lock had to be released first because firing the event takes it
  // again.
  fire_window_event(std::string(label), WindowEvent{WindowEventKind::CloseRequested, {}});
  return Ok();
}

Result<Position> FakeShell::outer_position(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto w = find(label);
  if (!w) return Err(std::move(w).error());
  return (*w)->position;
}

Result<Size> FakeShell::outer_size(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto w = find(label);
  if (!w) return Err(std::move(w).error());
  return (*w)->size;
}

// The caller must hold the mutex. Where monitors overlap, the first in the list wins.
std::optional<Monitor> FakeShell::monitor_at(double x, double y) const {
  for (const auto& m : monitors_) {
    // Left and top edges belong to a monitor, right and bottom ones do not, so neighbours share no
    // point: on one 1920 wide starting at 0, x = 1919 is inside and x = 1920 is not.
    if (x >= m.position.x && y >= m.position.y && x < m.position.x + m.size.width && y < m.position.y + m.size.height) {
      return m;
    }
  }
  return std::nullopt;
}

Status FakeShell::set_position(std::string_view label, Position logical) {
  const std::string what = "set_position " + std::to_string(logical.x) + "," + std::to_string(logical.y);
  return change(label, what, [this, logical](FakeWindow& w) {
    auto m = monitor_at(logical.x, logical.y);
    // A point on no monitor is taken at scale 1.0. At scale 1.5 the position 100,50 is stored as
    // 150,75; fractions are cut off.
    const double scale = m ? m->scale_factor : 1.0;
    w.position = {static_cast<int>(logical.x * scale), static_cast<int>(logical.y * scale)};
  });
}

Status FakeShell::set_physical_position(std::string_view label, Position physical) {
  const std::string what = "set_physical_position " + std::to_string(physical.x) + "," + std::to_string(physical.y);
  return change(label, what, [physical](FakeWindow& w) { w.position = physical; });
}

Status FakeShell::set_size(std::string_view label, Size logical) {
  const std::string what = "set_size " + std::to_string(logical.width) + "x" + std::to_string(logical.height);
  return change(label, what, [this, logical](FakeWindow& w) {
    // The scale comes from the monitor under the window's present top-left corner, so moving the
    // window before or after resizing can give different sizes. At 1.25 a size of 801x600 is
    // stored as 1001x750.
    auto m = monitor_at(w.position.x, w.position.y);
    const double scale = m ? m->scale_factor : 1.0;
    w.size = {static_cast<int>(logical.width * scale), static_cast<int>(logical.height * scale)};
  });
}

Result<std::optional<Monitor>> FakeShell::current_monitor(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto w = find(label);
  if (!w) return Err(std::move(w).error());
  // Only the top-left corner counts. A corner off every monitor is a success without a value,
  // while an unknown label is an error.
  return monitor_at((*w)->position.x, (*w)->position.y);
}

std::optional<Monitor> FakeShell::primary_monitor() {
  std::lock_guard lock(mutex_);
  if (monitors_.empty()) return std::nullopt;
  // The order given to set_monitors decides: the first one is the primary.
  return monitors_.front();
}

std::optional<Monitor> FakeShell::monitor_from_point(double x, double y) {
  std::lock_guard lock(mutex_);
  return monitor_at(x, y);
}

Status FakeShell::emit(const std::string& event, const Json& payload) {
  // No target label marks an event meant for all windows.
  EmittedEvent e{std::nullopt, event, payload};
  {
    std::lock_guard lock(mutex_);
    events_.push_back(e);
  }
  // The event is recorded before the hook runs, and the lock is free, so the hook can already find
  // it through events().
  on_emitted(e);
  return Ok();
}

Status FakeShell::emit_to(std::string_view label, const std::string& event, const Json& payload) {
  EmittedEvent e{std::string(label), event, payload};
  {
    std::lock_guard lock(mutex_);
    // An event for an unknown window is neither recorded nor passed to the hook.
    if (auto w = find(label); !w) return Err(std::move(w).error());
    events_.push_back(e);
  }
  on_emitted(e);
  return Ok();
}

void FakeShell::message_dialog(const std::string& title, const std::string& text, MessageKind) {
  record("message_dialog " + title + ": " + text);
}

void FakeShell::save_dialog(std::string_view parent_label, const SaveDialogOptions& options,
                            std::function<void(std::optional<std::string>)> done) {
  std::optional<std::string> answer;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back("save_dialog " + std::string(parent_label) + " " + options.default_path.value_or(""));
    answer = save_answer_;
  }
  // Answers on the caller's thread before save_dialog returns, so callers must be ready for the
  // callback at once. The lock is released by then, and the callback may use the shell.
  done(answer);
}

Status FakeShell::write_clipboard(const std::string& text) {
  std::lock_guard lock(mutex_);
  calls_.push_back("write_clipboard " + text);
  clipboard_ = text;
  return Ok();
}

Status FakeShell::open_url(const std::string& url) {
  record("open_url " + url);
  return Ok();
}

Status FakeShell::open_path(const std::string& path) {
  record("open_path " + path);
  return Ok();
}

Result<bool> FakeShell::autostart_enabled() {
  std::lock_guard lock(mutex_);
  return autostart_;
}

std::string FakeShell::autostart_folder() const { return "/home/ana/.config/autostart"; }

Status FakeShell::set_autostart(bool enabled) {
  std::lock_guard lock(mutex_);
  calls_.push_back(enabled ? "set_autostart true" : "set_autostart false");
  autostart_ = enabled;
  return Ok();
}

Status FakeShell::save_window_state() {
  std::lock_guard lock(mutex_);
  calls_.push_back("save_window_state");
  for (const auto& w : windows_) {
    // Keeps a copy of the whole window in memory, replacing the one from an earlier save.
    if (w.def.keeps_state) saved_state_[w.def.label] = w;
  }
  return Ok();
}

Status FakeShell::restore_window_state(std::string_view label) {
  std::lock_guard lock(mutex_);
  calls_.push_back("restore_window_state " + std::string(label));
  auto w = find(label);
  if (!w) return Err(std::move(w).error());
  // A window that was never saved stays as it is, and the call still succeeds. Only position, size
  // and the maximized flag come back; visibility, focus and decorations keep their present values.
  if (auto it = saved_state_.find(std::string(label)); it != saved_state_.end()) {
    (*w)->position = it->second.position;
    (*w)->size = it->second.size;
    (*w)->maximized = it->second.maximized;
  }
  return Ok();
}

std::string FakeShell::audio_base() const { return "orlavine-audio://localhost/"; }

// Only records the code, so the caller carries on; a later call overwrites it.
void FakeShell::exit(int code) {
  std::lock_guard lock(mutex_);
  calls_.push_back("exit " + std::to_string(code));
  exit_code_ = code;
}

// Sets no exit code, so run still returns 0 unless exit was called as well.
void FakeShell::restart() {
  std::lock_guard lock(mutex_);
  calls_.push_back("restart");
  restarted_ = true;
}

}  // namespace orlavine::platform
