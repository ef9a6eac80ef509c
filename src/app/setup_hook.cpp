#include "app/setup_hook.h"

#include <algorithm>

#include "config/config.h"
#include "app/package_arg.h"
#include "app/recovery.h"
#include "app/second_launch.h"
#include "app/startup.h"
#include "app/texts.h"
#include "app/tray_setup.h"
#include "app/window.h"
#include "commands/current_recording.h"
#include "core/notify.h"
#include "mcp/server.h"
#include "mcp/tools_folders.h"
#include "platform/linux/peer_owner.h"
#include "platform/linux/port_holder.h"
#include "session/file_caches.h"
#include "session/folders.h"
#include "sync/sync_loop.h"
#include "transcribe/playback.h"
#include "transcribe/transcriber.h"
#include "transcribe/worker.h"

namespace orlavine::app {

bool started_at_login(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), AUTOSTART_ARG) != args.end();
}

void start_mcp(App& app) {
  mcp::McpContext context;
  context.config = app.state().config;
  context.clock = &app.clock();
  context.events = app.shared_events();
  context.folders = []() {
    std::vector<search::FolderRef> refs;
    for (auto& f : session::folders_list()) refs.push_back({f.id, f.title, f.session_ids});
    return refs;
  };
  context.sessions = app.state().sessions;
  context.account_token = app.recording().account_token;
  context.credentials = app.shared_credentials();
  context.recording = app.shared_recording();
  context.spawn = [&app](std::string name, std::function<void(std::stop_token)> body) {
    app.tasks().spawn(std::move(name), std::move(body));
  };
  context.peer_gate = platform::own_user_gate("mcp", "servidor MCP", app.clock());
  context.port_holder = [](uint16_t port) { return platform::port_listener(port); };
  // The server answers from the start, but no tool touches the library before
  // crash recovery has claimed what an earlier process left unfinished.
  context.library_ready = [&app](std::stop_token stop) {
    return app.library_gate().wait(app.clock(), std::move(stop), LIBRARY_WAIT_LIMIT);
  };
  context.library_warm = []() { return !LIBRARY_WARMING.load(); };
  app.keep(mcp::start_mcp_server(*app.state().config, app.state().mcp, std::move(context)));
  // Half a megabyte of answer at 20,000 meetings, made now rather than by the
  // first call, which on a busy machine at start took over 100 ms to make it.
  app.tasks().spawn("mcp-folders", [](std::stop_token) { mcp::prepare_meeting_folders_answer(); });
}

void start_worker(App& app) {
  auto rx = app.take_worker_receiver();
  if (!rx) return;
  transcribe::WorkerContext context;
  context.config = app.state().config;
  context.account_token = app.recording().account_token;
  context.manager = app.state().sessions;
  context.events = app.shared_events();
  context.clock = &app.clock();
  app.keep(transcribe::spawn_worker(std::move(*rx), std::move(context)));
}

void start_recovery(App& app) {
  give_back_left_reserves(*app.state().sessions);
  // Recovery reads every record of the library; it runs beside the windows'
  // start and the assistant's first calls, not in their way: what must not
  // overlap it waits at the library gate.
  app.tasks().spawn("recovery", [&app](std::stop_token) { requeue_interrupted_meetings(app); });
}

void requeue_interrupted_meetings(App& app) {
  // The library gate opens when the last holder of this lets go: recovery is
  // over and every recovered meeting is marked as being transcribed, so a
  // re-transcription asked for next is refused rather than queued twice. The
  // pointer itself opens it, never a copy of some guard object.
  const std::shared_ptr<LibraryGate> open_gate(&app.library_gate(), [](LibraryGate* gate) { gate->open(); });
  for (auto& meeting : recover_interrupted_sessions(*app.state().sessions)) {
    // Each job reaches the queue from its own task, in no set order.
    app.tasks().spawn("enqueue-recovered", [sessions = app.state().sessions, job = recovery_job(std::move(meeting)),
                                            open_gate](std::stop_token) mutable {
      enqueue_recovered_job(*sessions, std::move(job));
    });
  }
}

void start_synchronisation(App& app) {
  // A slot set earlier keeps its signal; the loop waits on whichever the slot
  // holds, so kick_sync always reaches it.
  auto wake = sync::SYNC_NOTIFY.set(std::make_shared<Notify>());
  sync::SyncRun run = [&app](std::stop_token stop) {
    if (!app.sync_run) return;
    // A pulled change must not reach a meeting recovery has yet to claim.
    if (!app.library_gate().wait(app.clock(), stop, LIBRARY_WAIT_LIMIT)) return;
    // A run announces each page's meetings itself once the page is written:
    // the watch seeing them first would make every page of a long pull a
    // reading of the whole list in every window.
    const auto held = app.hold_library_announcements();
    app.sync_run(std::move(stop));
  };
  app.keep(sync::spawn_sync_loop(app.clock(), std::move(wake), std::move(run)));
}

Status setup_hook(App& app) {
  // The interface may not be listening yet; it takes the path from the slot
  // when it is.
  if (auto package = find_package_argument(app.args())) {
    open_package_request(app.state().pending_package, app.events(), *package);
  }

  app.listeners().listen(std::string(DEEP_LINK_EVENT),
                         [&app](const std::string& payload) { deep_link_listener(app, payload); });

  start_worker(app);
  // The index of what the listings and searches keep (warmed since the start,
  // app/run.cpp) is kept up to date from now on.
  session::start_library_index_writer();
  // Scratch folders of runs killed while transcribing; nobody waits for it.
  (void)spawn_blocking([]() { (void)transcribe::remove_stale_stt_temp_dirs(); });
  // Nobody waits for the backfill; it ends when it has walked the recordings.
  // The recording mark covers a meeting from the start of its capture to the
  // end of its stop, so a meeting still being started is left alone too.
  (void)spawn_blocking(
      []() { transcribe::backfill_playback_mp3([]() { return commands::CURRENT_RECORDING_ID.get(); }); });

  start_synchronisation(app);
  TRY(start_tray(app));

  prepare_main_window(app.shell(), !started_at_login(app.args()));
  // What the start set aside the main window takes (take_set_aside) and tells
  // in its own language once it is up; what is set aside later, it hears of.
  on_set_aside([&app]() { app.events().emit(std::string(SET_ASIDE_EVENT), Json(nullptr)); });
  return Ok();
}

}  // namespace orlavine::app
