// The running application as its parts reach it: the shell with its windows
// and events, the shared state, the application's own event listeners, its
// independent tasks and the command line it was started with.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/deep_links.h"
#include "app/library_gate.h"
#include "app/tasks.h"
#include "commands/dispatcher.h"
#include "commands/recording.h"
#include "core/clock.h"
#include "core/fs.h"
#include "core/task.h"
#include "mcp/server.h"
#include "platform/linux/secret_credential_store.h"
#include "platform/shell.h"
#include "platform/tray_host.h"
#include "platform/updater.h"
#include "platform/shell_event_sink.h"
#include "session/library_announcer.h"
#include "session/session_manager.h"
#include "sync/sync_loop.h"

namespace orlavine::app {

// Completes a browser sign-in from one deep-link URL; runs as its own task.
using SignInCompleter = std::function<void(const std::string& url, std::stop_token stop)>;

class App {
 public:
  // Creates the worker queue and the session manager around its sender.
  App(platform::Shell& shell, std::shared_ptr<config::Config> config, std::vector<std::string> args)
      : App(shell, std::move(config), std::move(args), session::create_session_manager()) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // Stops the tasks before the state they use goes. Everything is asked to
  // stop before anything is waited for, so a command waiting for the service
  // and the worker finishing a transcription wind down together; what they
  // leave unfinished is taken up by the start-up recovery, as after a crash.
  ~App() {
    on_set_aside({});
    if (dispatcher_) dispatcher_->request_stop();
    for (auto& task : background_) task.request_stop();
    if (dispatcher_) dispatcher_->wait_idle();
    tasks_.stop_all();
    mcp_server_.reset();
    while (!background_.empty()) background_.pop_back();
  }

  platform::Shell& shell() { return shell_; }
  // Events to every window of the shell.
  platform::EventSink& events() { return events_; }
  AppState& state() { return state_; }
  AppListeners& listeners() { return listeners_; }
  TaskGroup& tasks() { return tasks_; }
  // This process's command line, the program path first.
  const std::vector<std::string>& args() const { return args_; }
  // The clock of every timer the application's tasks keep.
  Clock& clock() { return *clock_; }
  void set_clock(Clock& clock) { clock_ = &clock; }
  // Keeps a task that lives as long as the application (the synchronisation
  // loop, ...); it is stopped and joined when the application ends.
  void keep(Task task) { background_.push_back(std::move(task)); }
  void keep(std::unique_ptr<mcp::McpServerHandle> server) { mcp_server_ = std::move(server); }
  mcp::McpServerHandle* mcp_server() { return mcp_server_.get(); }
  // Open once crash recovery has finished; the assistant's tools wait for it.
  LibraryGate& library_gate() { return library_gate_; }
  // The account token's store.
  platform::CredentialStore& credentials() { return *credentials_; }
  const std::shared_ptr<platform::CredentialStore>& shared_credentials() { return credentials_; }
  void set_credentials(std::shared_ptr<platform::CredentialStore> store) { credentials_ = std::move(store); }
  // The recording paths' view of the application; its audio devices are set
  // before the application is installed.
  commands::RecordingApp& recording() { return *recording_; }
  const std::shared_ptr<commands::RecordingApp>& shared_recording() { return recording_; }
  // The worker queue's receiving end, until the setup hook hands it to the worker.
  std::optional<Receiver<session::WorkerJob>> take_worker_receiver() { return std::exchange(worker_rx_, std::nullopt); }
  // The notification-area icon's backend; none in tests that leave the tray out.
  platform::TrayHost* tray_host() { return tray_host_.get(); }
  void set_tray_host(std::shared_ptr<platform::TrayHost> host) { tray_host_ = std::move(host); }
  // Obtains the updater (the tray's update item and the page's update banner).
  platform::UpdaterFactory make_updater;
  // The command dispatcher, once installed.
  commands::Dispatcher* dispatcher() { return dispatcher_.get(); }
  void set_dispatcher(std::shared_ptr<commands::Dispatcher> dispatcher) { dispatcher_ = std::move(dispatcher); }
  // The event sink as the MCP tools hold it (it lives as long as the application).
  std::shared_ptr<platform::EventSink> shared_events() { return {std::shared_ptr<void>(), &events_}; }

  // Announces to the windows what changes in the library's folders from now
  // on, this program's own announcements aside (session/library_announcer.h).
  void announce_library_changes() {
    if (announcer_) return;
    announcer_ = std::make_unique<session::LibraryAnnouncer>(
        [this](const std::string& event, const Json& payload) { watch_events_.emit(event, payload); }, *clock_);
    events_.set_listener([announcer = announcer_.get()](const std::string& event, const Json& payload) {
      announcer->noted(event, payload);
    });
  }

  // Holds back the library's announcements while it lives, for work that
  // announces the meetings it writes itself (a synchronisation run); nothing
  // held before the announcements start.
  [[nodiscard]] session::LibraryAnnouncer::Hold hold_library_announcements() {
    return announcer_ ? announcer_->hold() : session::LibraryAnnouncer::Hold();
  }

  // What a deep link starts; set when the application is put together.
  SignInCompleter complete_sign_in;
  // One synchronisation run; the loop calls it (an empty one does nothing).
  sync::SyncRun sync_run;

 private:
  App(platform::Shell& shell, std::shared_ptr<config::Config> config, std::vector<std::string> args,
      session::NewSessionManager created)
      : shell_(shell),
        events_(shell),
        watch_events_(shell),
        state_(std::move(config), std::move(created.manager)),
        args_(std::move(args)),
        worker_rx_(std::move(created.worker_rx)) {}

  platform::Shell& shell_;
  platform::ShellEventSink events_;
  platform::ShellEventSink watch_events_;  // the library announcer's, not noted as the program's own
  AppState state_;
  AppListeners listeners_;
  LibraryGate library_gate_;  // before the tasks, which may still open it as they end
  TaskGroup tasks_;
  std::vector<Task> background_;  // window thread only
  std::unique_ptr<mcp::McpServerHandle> mcp_server_;
  std::shared_ptr<platform::CredentialStore> credentials_ = std::make_shared<platform::SecretCredentialStore>();
  std::shared_ptr<commands::RecordingApp> recording_ = std::make_shared<commands::RecordingApp>();
  std::shared_ptr<commands::Dispatcher> dispatcher_;
  std::shared_ptr<platform::TrayHost> tray_host_;
  std::vector<std::string> args_;
  std::optional<Receiver<session::WorkerJob>> worker_rx_;
  Clock* clock_ = &SystemClock::instance();
  std::unique_ptr<session::LibraryAnnouncer> announcer_;  // last: stopped first
};

}  // namespace orlavine::app
