/*
 * Runs the shell operations a page asks for by name and answers each through its Reply. An
 * operation must first be listed in the table, which gives its permission group, and then be
 * granted to the calling window; after that a chain of name comparisons reads the arguments and
 * calls the Shell. The argument helpers turn loose JSON into plain values, and the answer
 * overloads turn a Status or Result into a success or an error text. Names the chain does not
 * settle go to the extension, and built-in defaults apply if it declines. Nothing is kept between
 * calls.
 */
#include "platform/page_ops.h"

#include <cmath>
#include <memory>
#include <string_view>

namespace orlavine::platform {

namespace {

struct OpInfo {
  std::string_view name;
  ShellGroup group;
};

// A name missing here is refused before the grant is looked up and never reaches the extension, so
// a new operation needs a row here as well as a branch in handle_page_op. A row without a branch,
// if the extension declines it, ends at the updater's error at the bottom.
constexpr OpInfo kOps[] = {
    {"window.show", ShellGroup::Windows},
    {"window.hide", ShellGroup::Windows},
    {"window.unminimize", ShellGroup::Windows},
    {"window.setFocus", ShellGroup::Windows},
    {"window.minimize", ShellGroup::Windows},
    {"window.toggleMaximize", ShellGroup::Windows},
    {"window.isMaximized", ShellGroup::Windows},
    {"window.close", ShellGroup::Windows},
    {"window.startDragging", ShellGroup::Windows},
    {"window.outerPosition", ShellGroup::Windows},
    {"window.outerSize", ShellGroup::Windows},
    {"window.setPosition", ShellGroup::Windows},
    {"window.currentMonitor", ShellGroup::Windows},
    {"window.primaryMonitor", ShellGroup::Windows},
    {"window.monitorFromPoint", ShellGroup::Windows},
    {"event.emit", ShellGroup::Events},
    {"event.emitTo", ShellGroup::Events},
    {"dialog.save", ShellGroup::Dialogs},
    {"app.getVersion", ShellGroup::Application},
    {"updater.check", ShellGroup::Updater},
    {"updater.downloadAndInstall", ShellGroup::Updater},
    {"process.relaunch", ShellGroup::Process},
};

const OpInfo* find_op(std::string_view name) {
  for (const auto& op : kOps) {
    if (op.name == name) return &op;
  }
  return nullptr;
}

// A missing or null value gives the fallback, but a value of another type gives an empty string:
// with a label of 5, window.show gets an empty label and not the calling window's.
std::string string_arg(const Json& args, const char* key, const std::string& fallback) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return fallback;
  if (!it->is_string()) return {};
  return it->get<std::string>();
}

// Text is not converted, so "10" counts as missing just as an absent key does.
std::optional<double> number_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

void answer(Reply& reply, const Status& status) {
  if (status) {
    reply.ok(nullptr);
  } else {
    reply.err(status.error().full_text());
  }
}

// The converter runs only on success, since a failed Result has no value to hand it.
template <typename T, typename F>
void answer(Reply& reply, const Result<T>& result, F to_json) {
  if (result) {
    reply.ok(to_json(*result));
  } else {
    reply.err(result.error().full_text());
  }
}

bool reserved_event(std::string_view name) { return name.rfind("orlavine://", 0) == 0; }

// Values of the wrong type are skipped and leave the defaults in place; only a filter that is not
// an object fails the whole call.
Result<SaveDialogOptions> save_options(const Json& args) {
  SaveDialogOptions options;
  if (auto it = args.find("defaultPath"); it != args.end() && it->is_string()) options.default_path = it->get<std::string>();
  if (auto it = args.find("title"); it != args.end() && it->is_string()) options.title = it->get<std::string>();
  if (auto it = args.find("filters"); it != args.end() && it->is_array()) {
    for (const auto& f : *it) {
      if (!f.is_object()) return Err("invalid save dialog filter");
      DialogFilter filter;
      if (auto n = f.find("name"); n != f.end() && n->is_string()) filter.name = n->get<std::string>();
      if (auto e = f.find("extensions"); e != f.end() && e->is_array()) {
        for (const auto& x : *e) {
          if (x.is_string()) filter.extensions.push_back(x.get<std::string>());
        }
      }
      options.filters.push_back(std::move(filter));
    }
  }
  return options;
}

}  // namespace

void handle_page_op(Shell& shell, const ShellConfig& config, const PageOp& op, Reply reply,
                    const CommandHandler& extension) {
  const OpInfo* info = find_op(op.name);
  if (!info) {
    reply.err("unknown shell operation " + op.name);
    return;
  }
  // The grant is asked about the window that calls, not the one its label argument names.
  if (!config.grant.allows(op.window, op.app_origin, info->group)) {
    reply.err("shell operation " + op.name + " not allowed");
    return;
  }
  const Json& args = op.args.is_object() ? op.args : Json::object();
  const std::string label = string_arg(args, "label", op.window);
  const std::string_view name = op.name;

  if (name == "window.show") return answer(reply, shell.show(label));
  if (name == "window.hide") return answer(reply, shell.hide(label));
  if (name == "window.unminimize") return answer(reply, shell.unminimize(label));
  if (name == "window.setFocus") return answer(reply, shell.set_focus(label));
  if (name == "window.minimize") return answer(reply, shell.minimize(label));
  if (name == "window.toggleMaximize") return answer(reply, shell.toggle_maximize(label));
  if (name == "window.isMaximized") return answer(reply, shell.is_maximized(label), [](bool b) { return Json(b); });
  if (name == "window.close") return answer(reply, shell.close(label));
  // Dragging, moving and the current monitor concern the calling window only;
  // a window may read another one's outer position and size (the widget sits
  // on the main window's monitor).
  if (name == "window.startDragging") return answer(reply, shell.start_dragging(op.window));
  if (name == "window.outerPosition") {
    return answer(reply, shell.outer_position(label), [](Position p) { return Json{{"x", p.x}, {"y", p.y}}; });
  }
  if (name == "window.outerSize") {
    return answer(reply, shell.outer_size(label), [](Size s) { return Json{{"width", s.width}, {"height", s.height}}; });
  }
  if (name == "window.setPosition") {
    auto x = number_arg(args, "x");
    auto y = number_arg(args, "y");
    if (!x || !y) return (void)reply.err("window.setPosition needs numbers x and y");
    const std::string unit = string_arg(args, "unit", "logical");
    // Halves round away from zero: 10.5 becomes 11 and -10.5 becomes -11.
    const Position at{static_cast<int>(std::lround(*x)), static_cast<int>(std::lround(*y))};
    if (unit == "physical") return answer(reply, shell.set_physical_position(op.window, at));
    if (unit != "logical") return (void)reply.err("window.setPosition unit must be logical or physical");
    return answer(reply, shell.set_position(op.window, at));
  }
  if (name == "window.currentMonitor") {
    return answer(reply, shell.current_monitor(op.window), [](const std::optional<Monitor>& m) { return monitor_json(m); });
  }
  if (name == "window.primaryMonitor") return (void)reply.ok(monitor_json(shell.primary_monitor()));
  if (name == "window.monitorFromPoint") {
    auto x = number_arg(args, "x");
    auto y = number_arg(args, "y");
    if (!x || !y) return (void)reply.err("window.monitorFromPoint needs numbers x and y");
    return (void)reply.ok(monitor_json(shell.monitor_from_point(*x, *y)));
  }
  if (name == "event.emit" || name == "event.emitTo") {
    const std::string event = string_arg(args, "event", "");
    if (event.empty() || reserved_event(event)) return (void)reply.err("invalid event name");
    const Json payload = args.contains("payload") ? args["payload"] : Json(nullptr);
    if (name == "event.emit") return answer(reply, shell.emit(event, payload));
    // No fallback to the calling window here: a missing label is an error, not an event sent back
    // to its sender.
    const std::string to = string_arg(args, "label", "");
    if (to.empty()) return (void)reply.err("event.emitTo needs a label");
    return answer(reply, shell.emit_to(to, event, payload));
  }
  if (name == "dialog.save") {
    auto options = save_options(args);
    if (!options) return (void)reply.err(options.error().full_text());
    // The shared pointer keeps the callback copyable, which a move-only Reply captured directly
    // would not. If the callback is destroyed uncalled, the Reply goes with its last copy and
    // rejects the call. The options are checked before this move because the emptied reply could
    // no longer report an error.
    auto shared = std::make_shared<Reply>(std::move(reply));
    shell.save_dialog(op.window, *options, [shared](std::optional<std::string> path) {
      shared->ok(path ? Json(*path) : Json(nullptr));
    });
    return;
  }
  if (name == "app.getVersion") return (void)reply.ok(config.version);
  // The updater's operations belong to the updater, and the relaunch to the
  // application when it takes it (it has a recording to stop first).
  if (extension) {
    CommandCall call{op.name, args, op.window, {}};
    // True means the extension has taken the call and nothing more is answered here; false lets
    // the defaults below apply.
    if (extension(call, reply)) return;
  }
  if (name == "process.relaunch") {
    // Answered first, so the sink has the reply before the restart begins.
    reply.ok(nullptr);
    shell.restart();
    return;
  }
  // Only the two updater operations get this far: a check answers null, and
  // updater.downloadAndInstall gets the error.
  if (name == "updater.check") return (void)reply.ok(nullptr);
  reply.err("no update available");
}

}  // namespace orlavine::platform
