// The running application as its parts reach it: the shell with its windows
// and events, the shared state, the application's own event listeners, its
// independent tasks and the command line it was started with.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/deep_links.h"
#include "app/tasks.h"
#include "platform/shell.h"
#include "platform/shell_event_sink.h"

namespace orlavine::app {

// Completes a browser sign-in from one deep-link URL; runs as its own task.
using SignInCompleter = std::function<void(const std::string& url, std::stop_token stop)>;

class App {
 public:
  App(platform::Shell& shell, std::shared_ptr<Config> config, std::vector<std::string> args)
      : shell_(shell), events_(shell), state_(std::move(config)), args_(std::move(args)) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // Stops the tasks before the state they use goes.
  ~App() { tasks_.stop_all(); }

  platform::Shell& shell() { return shell_; }
  // Events to every window of the shell.
  platform::EventSink& events() { return events_; }
  AppState& state() { return state_; }
  AppListeners& listeners() { return listeners_; }
  TaskGroup& tasks() { return tasks_; }
  // This process's command line, the program path first.
  const std::vector<std::string>& args() const { return args_; }

  // What a deep link starts; set when the application is put together.
  SignInCompleter complete_sign_in;

 private:
  platform::Shell& shell_;
  platform::ShellEventSink events_;
  AppState state_;
  AppListeners listeners_;
  TaskGroup tasks_;
  std::vector<std::string> args_;
};

}  // namespace orlavine::app
