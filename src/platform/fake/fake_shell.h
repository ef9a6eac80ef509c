// A shell without a display for tests: records every call, keeps window state
// in memory, lets a test deliver command calls and page operations as a page
// would, and captures what is emitted.
#pragma once

#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace orlavine::platform {

// The origin the fake treats as the app's own.
inline constexpr std::string_view kFakeAppOrigin = "orlavine://localhost";

struct FakeReply {
  bool ok = false;
  Json value;        // read back from `text`, for tests that look inside
  std::string text;  // the JSON text as the page would get it
};

struct EmittedEvent {
  std::optional<std::string> target;  // none: every window
  std::string event;
  Json payload;
};

struct FakeWindow {
  WindowDef def;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
  bool decorations = true;
  Position position;  // physical
  Size size;          // physical
};

class FakeShell : public Shell {
 public:
  explicit FakeShell(ShellConfig config);

  // --- what a test drives ---
  // A command call as a page of `origin` in window `window` makes it; the
  // future holds the reply.
  std::future<FakeReply> invoke(const std::string& name, Json args = Json::object(), const std::string& window = "main",
                                const std::string& origin = std::string(kFakeAppOrigin));
  // A page-side shell operation.
  std::future<FakeReply> page_op(const std::string& name, Json args = Json::object(),
                                 const std::string& window = "main",
                                 const std::string& origin = std::string(kFakeAppOrigin));
  // A window event as the toolkit would deliver it; returns whether the handler prevented it.
  bool fire_window_event(const std::string& label, const WindowEvent& event);
  void second_launch(const std::vector<std::string>& args, const std::string& working_dir);
  std::optional<SchemeResponse> request_scheme(const std::string& scheme, const SchemeRequest& request);
  // Runs the tasks posted so far, on the calling thread.
  void run_posted();

  // Runs inside run(), between the started and the ready handlers: what
  // reaches the program while its windows are still being made.
  std::function<void()> between_started_and_ready;

  void set_save_dialog_answer(std::optional<std::string> path);
  void set_monitors(std::vector<Monitor> monitors);  // the first one is primary

  std::vector<std::string> calls() const;
  std::vector<EmittedEvent> events() const;
  std::optional<FakeWindow> window(const std::string& label) const;
  std::string clipboard() const;
  std::optional<int> exit_code() const;
  bool restarted() const;
  bool ran_ready() const;

  // --- Shell ---
  void set_command_handler(CommandHandler handler) override;
  void set_page_op_extension(CommandHandler handler) override;
  void register_scheme(const std::string& scheme, SchemeHandler handler) override;
  void on_window_event(WindowEventHandler handler) override;
  void on_second_launch(SecondLaunchHandler handler) override;
  void on_started(std::function<void()> handler) override;
  void on_ready(std::function<void()> handler) override;
  int run(const std::vector<std::string>& args) override;
  void post(std::function<void()> task) override;

  std::vector<std::string> window_labels() const override;
  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status unminimize(std::string_view label) override;
  Status set_focus(std::string_view label) override;
  Status minimize(std::string_view label) override;
  Status maximize(std::string_view label) override;
  Status unmaximize(std::string_view label) override;
  Status toggle_maximize(std::string_view label) override;
  Result<bool> is_maximized(std::string_view label) override;
  Result<bool> is_visible(std::string_view label) override;
  Status close(std::string_view label) override;
  Status start_dragging(std::string_view label) override;
  Status set_decorations(std::string_view label, bool decorations) override;
  Result<Position> outer_position(std::string_view label) override;
  Result<Size> outer_size(std::string_view label) override;
  Status set_position(std::string_view label, Position logical) override;
  Status set_physical_position(std::string_view label, Position physical) override;
  Status set_size(std::string_view label, Size logical) override;
  Result<std::optional<Monitor>> current_monitor(std::string_view label) override;
  std::optional<Monitor> primary_monitor() override;
  std::optional<Monitor> monitor_from_point(double x, double y) override;

  Status emit(const std::string& event, const Json& payload) override;
  Status emit_to(std::string_view label, const std::string& event, const Json& payload) override;

  void message_dialog(const std::string& title, const std::string& text, MessageKind kind) override;
  void save_dialog(std::string_view parent_label, const SaveDialogOptions& options,
                   std::function<void(std::optional<std::string>)> done) override;
  Status write_clipboard(const std::string& text) override;
  Status open_url(const std::string& url) override;
  Status open_path(const std::string& path) override;
  Result<bool> autostart_enabled() override;
  Status set_autostart(bool enabled) override;
  std::string autostart_folder() const override;
  Status save_window_state() override;
  Status restore_window_state(std::string_view label) override;
  std::string audio_base() const override;
  void exit(int code) override;
  void restart() override;

 protected:
  // Called after an event is recorded; the test host forwards it to its pages.
  virtual void on_emitted(const EmittedEvent&) {}
  const ShellConfig& config() const { return config_; }
  CommandHandler command_handler() const;

 private:
  void record(std::string call);
  Result<FakeWindow*> find(std::string_view label);  // mutex_ held
  Status change(std::string_view label, const std::string& what, const std::function<void(FakeWindow&)>& f);
  std::optional<Monitor> monitor_at(double x, double y) const;  // mutex_ held

  const ShellConfig config_;
  mutable std::mutex mutex_;
  CommandHandler handler_;
  CommandHandler extension_;
  std::map<std::string, SchemeHandler> schemes_;
  WindowEventHandler window_events_;
  SecondLaunchHandler second_launch_;
  std::function<void()> started_;
  std::function<void()> ready_;
  std::deque<std::function<void()>> posted_;
  std::vector<std::string> calls_;
  std::vector<EmittedEvent> events_;
  std::vector<FakeWindow> windows_;
  std::vector<Monitor> monitors_;
  std::optional<std::string> save_answer_;
  std::string clipboard_;
  bool autostart_ = false;
  std::map<std::string, FakeWindow> saved_state_;
  std::optional<int> exit_code_;
  bool restarted_ = false;
  bool ran_ready_ = false;
};

}  // namespace orlavine::platform
