#include "app/run.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "account/account.h"
#include "app/audio_scheme.h"
#include "context/context.h"
#include "app/second_launch.h"
#include "app/setup_hook.h"
#include "app/startup.h"
#include "config/paths.h"
#include "app/texts.h"
#include "app/tray_setup.h"
#include "app/window.h"
#include "audio/audio_protocol.h"
#include "commands/audio_group.h"
#include "commands/detect_hooks.h"
#include "commands/meeting_group.h"
#include "commands/recording_commands.h"
#include "commands/retranscribe.h"
#include "commands/settings_commands.h"
#include "commands/system_commands.h"
#include "core/allocator.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/blocking_pool.h"
#include "mcp/status.h"
#include "platform/linux/atspi_tree.h"
#include "platform/linux/end_signals.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/linux_updater.h"
#include "platform/linux/sni_tray.h"
#include "platform/linux/pulse_audio.h"
#include "platform/linux/pulse_sessions.h"
#include "platform/linux/session_bus.h"
#include "search/words_index.h"
#include "service/api_base.h"
#include "session/drafts.h"
#include "session/file_caches.h"
#include "service/http.h"
#include "sync/sync_run.h"
#include "ui_assets/ui_assets.h"

namespace orlavine::app {

void install_commands(App& app) {
  commands::RecordingApp& recording = app.recording();
  recording.events = app.shared_events();
  recording.clock = &app.clock();
  if (!recording.devices.clock) recording.devices.clock = &app.clock();
  recording.account_token = [config = app.state().config, credentials = app.shared_credentials()]() {
    return config::account_token(*config, *credentials);
  };

  auto dispatcher = std::make_shared<commands::Dispatcher>();
  commands::register_recording_commands(*dispatcher, app.shared_recording(), app.state().config, app.state().sessions);
  commands::register_meeting_commands(*dispatcher, {app.shared_events(), app.state().config, app.shared_credentials(),
                                                    app.state().sessions, &app.clock()});
  commands::register_retranscribe_command(
      *dispatcher, {app.state().config, recording.account_token, app.state().sessions, &app.clock(),
                    [&app](std::stop_token stop) {
                      return app.library_gate().wait(app.clock(), std::move(stop), LIBRARY_WAIT_LIMIT);
                    }});
  commands::register_audio_storage_commands(*dispatcher, {recording.devices, app.state().config, app.state().sessions,
                                                          app.shell().audio_base(), &app.clock()});
  commands::register_settings_commands(*dispatcher, {app.state().config, [&app]() -> Status {
    if (app.tray_host() == nullptr) return Ok();
    return tray::rebuild_tray_menu(app.state().tray);
  }});
  commands::SystemCommandsContext system;
  system.events = app.shared_events();
  system.config = app.state().config;
  system.credentials = app.shared_credentials();
  // The application outlives its dispatcher's calls (it waits for them).
  system.sign_in = std::shared_ptr<account::SignInState>(std::shared_ptr<void>(), &app.state().sign_in);
  system.shell = &app.shell();
  system.take_pending_package = [&app]() { return app.state().pending_package.take(); };
  system.mcp_status_json = [cell = app.state().mcp]() -> Result<std::string> {
    // A broken lock is the command's error rather than a stale copy.
    const mcp::McpStatus copy = *TRY(cell->lock());
    return json_compact(mcp::mcp_status_to_value(copy));
  };
  system.clock = &app.clock();
  commands::register_system_commands(*dispatcher, std::move(system));
  app.set_dispatcher(dispatcher);
  commands::install_dispatcher(app.shell(), std::move(dispatcher));
}

void install(App& app) {
  platform::Shell& shell = app.shell();
  // Before any command, tool or task can send an event or write to the library.
  app.announce_library_changes();
  shell.register_scheme(audio::AUDIO_SCHEME, serve_audio);
  // Web views may use the microphone without a prompt on the app's own pages
  // only; the shell answers every other permission with the web view's default.
  install_commands(app);
  shell.on_started([&app]() {
    start_recovery(app);
    // The room of the window's drafts is set aside at the start, while there is some.
    (void)session::load_drafts();
    start_mcp(app);
  });
  shell.on_ready([&app]() {
    if (auto done = setup_hook(app); !done) {
      logf(LOG_AREA, "{}: {}", START_FAILED, done.error().full_text());
      app.shell().exit(1);
    }
  });
  shell.on_window_event([&app](const std::string& label, const platform::WindowEvent& event) {
    std::function<void()> quit;
    if (close_quits(app)) quit = [&app]() { quit_from_window(app); };
    return on_window_event(app.shell(), label, event, quit);
  });
  wire_tray(app);
  install_page_updater(app);
  shell.on_second_launch([&app](const std::vector<std::string>& args, const std::string& working_dir) {
    single_instance_callback(app, args, working_dir);
  });
}

void install_call_detection(App& app) {
  app.recording().clock = &app.clock();
  auto probe = platform::make_pulse_capture_probe();
  auto detector = std::make_shared<detect::CallDetector>(
      detect::DetectorBackends{platform::make_atspi_connect(), probe.sessions, probe.processes}, app.clock(),
      [events = app.shared_events()] { events->emit(std::string(CALL_CHANGED_EVENT), Json(nullptr)); });
  commands::install_detect_hooks(
      app.shared_recording(),
      {std::move(detector), platform::make_atspi_connect(), app.state().sessions,
       [&app](std::string name, std::function<void(std::stop_token)> body) {
         app.tasks().spawn(std::move(name), std::move(body));
       }});
}

namespace {

Result<std::unique_ptr<platform::Updater>> make_linux_updater(platform::Shell& shell) {
  const context::AppContext& context = context::app_context();
  if (context.updater.public_key.empty()) return Err(Error("no update public key is configured"));
  platform::LinuxUpdaterOptions options;
  options.endpoint = platform::fill_update_endpoint(context::updater_endpoint(context, service::api_base()));
  options.target = platform::update_target();
  options.public_key = context.updater.public_key;
  options.running_version = context.version;
  std::error_code ec;
  options.install_root = platform::default_install_root(std::filesystem::read_symlink("/proc/self/exe", ec));
  options.fetch = service::fetch_file;
  options.installed = [&shell](const std::filesystem::path& program) { shell.set_restart_program(program.string()); };
  options.restart = [&shell]() { shell.restart(); };
  return std::unique_ptr<platform::Updater>(std::make_unique<platform::LinuxUpdater>(std::move(options)));
}

}  // namespace

int run(const std::vector<std::string>& args) {
  // First, while this is the only thread.
  platform::prepare_web_process_environment();
  if (const auto refusal = relative_home_refusal()) {
    // Without a window (no display), standard error is where it is seen.
    if (!platform::show_start_failure_dialog(std::string(DIALOG_TITLE), *refusal)) {
      std::fprintf(stderr, "%s\n", refusal->c_str());
    }
    return 1;
  }
  // One process per data folder. The session bus's guard keeps one instance
  // per login; another login of the same user (a second display, a remote
  // session) has a bus of its own, and would otherwise recover, rewrite and
  // record into the folder a running instance is using.
  migrate_legacy_data_dir();
  // Held for the process's life: the application registers on this same
  // connection.
  const platform::SessionBus session_bus;
  auto claimed = claim_data_folder();
  if (!claimed.ok() || !*claimed) {
    if (claimed.ok()) {
      const std::string identifier = context::app_context().shell_config().identifier;
      const SessionBusView bus{session_bus.id(),
                               [&]() { return session_bus.name_owned(identifier); },
                               [&identifier, &args]() { return platform::forward_to_running_instance(identifier, args); },
                               [](long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }};
      if (auto code = hand_over_to_running_instance(config::instance_lock_path(), bus, SystemClock::instance())) {
        return *code;
      }
      logf(LOG_AREA, fmt::runtime(DATA_DIR_IN_USE_LOG), config::data_dir().string());
    } else {
      logf(LOG_AREA, fmt::runtime(DATA_DIR_LOCK_FAILED_LOG), config::data_dir().string(), claimed.error().full_text());
      // Started from the desktop, the log is nowhere the user looks.
      platform::show_start_failure_dialog(
          std::string(DIALOG_TITLE),
          fmt::format(fmt::runtime(UI_ENGLISH.load() ? START_STOPPED_EN : START_STOPPED_PT),
                      config::data_dir().string(), claimed.error().full_text()));
    }
    return 1;
  }
  const FileLock data_folder = std::move(**claimed);
  // First of all: a launch that comes before this process has taken its name
  // on the session bus learns here that it is on the way.
  (void)note_instance_holder(data_folder, {static_cast<long>(::getpid()), session_bus.id()});
  std::shared_ptr<config::Config> config = prepare_startup();
  // What the listings and searches keep of the library is read from its
  // index and checked against the files from here on, while the window and
  // the assistant server start: the first assistant call finds it ready, or
  // waits only for what is left of it.
  LIBRARY_WARMING = true;
  (void)spawn_blocking([]() {
    session::warm_library();
    LIBRARY_WARMING = false;
    give_free_memory_back();
  });
  // Meanwhile, behind the program's other work, what the transcripts hold,
  // for the transcript search of this run and the next: a build reads the
  // transcripts while the warm-up does, and so the disk mostly once.
  search::start_words_index_keeper();

  platform::GtkShellOptions options;
  options.app_files = [](std::string_view key) -> std::optional<platform::AppFile> {
    auto asset = ui_assets::find_asset(key);
    if (!asset) return std::nullopt;
    return platform::AppFile{std::move(asset->mime), std::move(asset->bytes)};
  };
  // The single-instance guard is the shell's application id on the session
  // bus: a second launch by the same user forwards its command line to the
  // running process; other users have buses of their own.
  platform::ShellConfig shell_config = context::app_context().shell_config();
  shell_config.service_origin = service::api_base();
  platform::GtkShell shell(std::move(shell_config), std::move(options));
  App app(shell, std::move(config), args);
  app.recording().devices = {platform::make_pulse_audio_host(), platform::make_pulse_loopback_source(), &app.clock()};
  app.complete_sign_in = [&app](const std::string& url, std::stop_token stop) {
    const account::AccountEnv env{
        *app.state().config, app.credentials(),
        app.events(),        app.state().sign_in,
        app.clock(),         [&app]() {
                                    app.shell().post([&app]() { show_main_window(app.shell()); }); }};
    account::complete_sign_in(env, url, std::move(stop));
  };
  app.sync_run = [&app](std::stop_token stop) {
    const sync::SyncEnv env{*app.state().config, app.credentials(), app.events(), app.state().sessions.get()};
    sync::sync_once(env, std::move(stop));
  };
  app.set_tray_host(std::make_shared<platform::SniTrayHost>());
  app.make_updater = [&shell]() { return make_linux_updater(shell); };
  install_call_detection(app);
  install(app);
  // A logout or a shutdown ends the program as its Quit does.
  platform::on_end_signals([&app](int signal) { quit_on_signal(app, signal); });
  const int code = shell.run(args);
  // The windows are gone: nothing may keep an invisible process alive. The
  // application's tasks are asked to stop as it goes; should one still hold
  // on, the process ends all the same and its meetings are recovered at the
  // next start, as after a crash.
  std::thread([&clock = app.clock(), code]() {
    set_current_thread_name("exit-limit");
    clock.sleep_for({}, EXIT_LIMIT);
    log_line(LOG_AREA, SLOW_EXIT_LOG);
    std::_Exit(code);
  }).detach();
  return code;
}

}  // namespace orlavine::app
