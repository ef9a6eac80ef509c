// The dispatcher: the one routine the shell calls for every command from every
// window (`invoke_handler`). It knows the names and arguments of the table;
// the bodies are added by their groups' files (register_*_commands), so a
// command answers from the moment its group is registered and is "not found"
// before.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/args.h"
#include "commands/command_table.h"
#include "platform/shell.h"

namespace orlavine::commands {

// A command body: answers `reply` exactly once. A Sync body runs on the
// delivering thread; a Library body on the dispatcher's thread for them; an
// Async body runs on its own detached task and may wait.
using CommandBody = std::function<void(const Args& args, platform::Reply& reply)>;

class Dispatcher {
 public:
  Dispatcher() = default;
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;
  // Waits for the asynchronous calls still running, so their bodies never
  // outlive what they were registered with.
  ~Dispatcher();

  // Adds the body of a command of the table. A name outside the table, or one
  // added twice, is a programming error (std::logic_error).
  void add(std::string_view name, CommandBody body);

  // invoke_handler: false for a name that isn't a command with a body (the
  // shell answers "Command {} not found"); otherwise true, with the call
  // answered already (Sync) or handed to the task that will answer it (Async).
  bool invoke(const platform::CommandCall& call, platform::Reply& reply);

  // Commands of the table that have no body yet, in table order.
  std::vector<std::string_view> missing() const;

  // Blocks until no asynchronous call runs.
  void wait_idle();

  // The program is ending: every asynchronous call running or still to come
  // gets a stop request through its arguments.
  void request_stop() { stop_.request_stop(); }

 private:
  std::map<std::string_view, CommandBody> bodies_;  // keys view the table's names
  std::stop_source stop_;

  std::mutex running_mutex_;
  std::condition_variable running_done_;
  std::size_t running_ = 0;

  // The calls of Mode::Library commands, run in arrival order by one thread
  // made at the first of them and joined when the dispatcher goes.
  void run_library_calls();
  std::mutex library_mutex_;
  std::condition_variable library_wanted_;
  struct LibraryCall {
    const CommandDef* def;
    const CommandBody* body;
    Json args;
    platform::Reply reply;
    std::stop_token stop;
  };
  std::deque<LibraryCall> library_calls_;
  bool library_closing_ = false;
  std::thread library_thread_;
};

// Installs the dispatcher as the shell's command handler; the shell keeps it.
void install_dispatcher(platform::Shell& shell, std::shared_ptr<Dispatcher> dispatcher);

// Replies with a body's JSON text (the compact form of a typed record) as it
// is, keys in the order the body wrote them, or rejects with the reader's text
// should that text not be JSON.
void reply_json_text(platform::Reply& reply, const std::string& json_text);

// Replies with a body's result: its JSON text, or its error's short text.
void reply_result(platform::Reply& reply, const Result<std::string>& result);

}  // namespace orlavine::commands
