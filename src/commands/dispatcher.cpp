/*
 * Routes a page's call to its registered body and sees to the reply. invoke runs Sync calls in
 * place, queues Library calls for one thread started on first need, and gives an Async call a
 * detached thread. The last two raise running_ before the handover and lower it once the reply is
 * released, so the destructor can wait for them. bodies_ has no lock, so commands have to be added
 * before calls arrive from another thread.
 */
#include "commands/dispatcher.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/json_read.h"
#include "core/log.h"
#include "core/task.h"

namespace orlavine::commands {
namespace {

// Reads the arguments and runs the body; whatever happens, one reply.
void run_call(const CommandDef& def, const CommandBody& body, const Json& args, platform::Reply& reply,
              std::stop_token stop = {}) {
  auto read = read_args(def, args);
  if (!read) {
    reply.err(read.error().short_text());
    return;
  }
  read->set_stop(std::move(stop));
  // Caught here because an exception leaving a thread's function would end the program.
  try {
    body(*read, reply);
  } catch (const std::exception& e) {
    reply.err(std::string(e.what()));
  } catch (...) {
    reply.err("command failed");
  }
}

}  // namespace

Dispatcher::~Dispatcher() {
  // Order matters: queued and detached calls use members and stored bodies, so they finish first;
  // then the idle library thread is told to close and joined.
  wait_idle();
  {
    std::lock_guard lock(library_mutex_);
    library_closing_ = true;
  }
  library_wanted_.notify_all();
  if (library_thread_.joinable()) library_thread_.join();
}

void Dispatcher::run_library_calls() {
  set_current_thread_name("cmd-library");
  for (;;) {
    std::optional<LibraryCall> call;
    {
      std::unique_lock lock(library_mutex_);
      library_wanted_.wait(lock, [this] { return library_closing_ || !library_calls_.empty(); });
      // Woken with nothing queued means closing; calls still in the queue are run before the
      // thread ends.
      if (library_calls_.empty()) return;
      call.emplace(std::move(library_calls_.front()));
      library_calls_.pop_front();
    }
    run_call(*call->def, *call->body, call->args, call->reply, std::move(call->stop));
    // The reply goes out before the dispatcher may be released.
    call.reset();
    std::lock_guard lock(running_mutex_);
    --running_;
    running_done_.notify_all();
  }
}

void Dispatcher::add(std::string_view name, CommandBody body) {
  const CommandDef* def = find_command(name);
  if (def == nullptr) throw std::logic_error("no command named " + std::string(name));
  // Keyed by the table's own text, which lasts for the whole run, and not by the caller's view.
  if (!bodies_.emplace(def->name, std::move(body)).second) {
    throw std::logic_error("command " + std::string(name) + " added twice");
  }
}

bool Dispatcher::invoke(const platform::CommandCall& call, platform::Reply& reply) {
  const CommandDef* def = find_command(call.name);
  // False with the reply untouched leaves the answer to the caller; the same goes for a command
  // without a body.
  if (def == nullptr) return false;
  auto found = bodies_.find(def->name);
  if (found == bodies_.end()) return false;
  const CommandBody& body = found->second;

  if (def->mode == Mode::Sync) {
    run_call(*def, body, call.args, reply);
    return true;
  }

  {
    std::lock_guard lock(running_mutex_);
    // Counted before the handover, so wait_idle can't see zero while a call is on its way to a
    // thread.
    ++running_;
  }
  auto finished = [this] {
    std::lock_guard lock(running_mutex_);
    --running_;
    // Notified under the lock: a waiter can't return and destroy the condition variable until this
    // thread lets go of the mutex.
    running_done_.notify_all();
  };
  if (def->mode == Mode::Library) {
    try {
      std::lock_guard lock(library_mutex_);
      // Started under the queue's lock, so that two first calls can't both create the thread.
      if (!library_thread_.joinable()) library_thread_ = std::thread([this] { run_library_calls(); });
      // The body is passed as a pointer into bodies_; the arguments are copied, since the call
      // belongs to the caller and may be gone when the queue gets here.
      library_calls_.push_back(LibraryCall{def, &body, call.args, std::move(reply), stop_.get_token()});
    } catch (const std::system_error& e) {
      finished();
      reply.err(std::string(e.what()));
      return true;
    }
    library_wanted_.notify_one();
    return true;
  }
  try {
    std::thread([def, &body, args = call.args, r = std::move(reply), finished, stop = stop_.get_token()]() mutable {
      set_current_thread_name(std::string("cmd-") + std::string(def->name));
      run_call(*def, body, args, r, std::move(stop));
      // The reply goes out before the dispatcher may be released.
      r = platform::Reply();
      finished();
    }).detach();
  } catch (const std::system_error& e) {
    finished();
    reply.err(std::string(e.what()));
  }
  return true;
}

std::vector<std::string_view> Dispatcher::missing() const {
  std::vector<std::string_view> out;
  for (const CommandDef& def : command_defs()) {
    if (!bodies_.contains(def.name)) out.push_back(def.name);
  }
  return out;
}

void Dispatcher::wait_idle() {
  std::unique_lock lock(running_mutex_);
  running_done_.wait(lock, [this] { return running_ == 0; });
}

void install_dispatcher(platform::Shell& shell, std::shared_ptr<Dispatcher> dispatcher) {
  shell.set_command_handler(
      [dispatcher = std::move(dispatcher)](const platform::CommandCall& call, platform::Reply& reply) {
        return dispatcher->invoke(call, reply);
      });
}

void reply_json_text(platform::Reply& reply, const std::string& json_text) {
  // Checked, not re-read: a value read back would come out with its keys sorted.
  if (Json::accept(json_text)) {
    reply.ok_text(json_text);
    return;
  }
  // Parsed just to get the reason for the error reply; the fixed text covers a value this parser
  // accepts although the check refused it.
  auto value = parse_json(json_text);
  reply.err(value ? std::string("reply is not JSON") : value.error().short_text());
}

void reply_result(platform::Reply& reply, const Result<std::string>& result) {
  if (result) {
    reply_json_text(reply, *result);
  } else {
    reply.err(result.error().short_text());
  }
}

}  // namespace orlavine::commands
