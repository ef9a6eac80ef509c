// The account, package and system commands: sign-in and the account, the
// meeting-package hand-over, preview, import and export, and the small
// questions the interface asks of the native side (platform, start at login,
// assistant server, service pages).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "account/account.h"
#include "config/config.h"
#include "commands/command_result.h"
#include "commands/dispatcher.h"
#include "core/clock.h"
#include "core/error.h"
#include "platform/credential_store.h"
#include "platform/event_sink.h"
#include "platform/shell.h"

namespace orlavine::commands {

// What these commands reach of the running application. The pieces that live
// in modules to the right of the commands come in as callbacks.
struct SystemCommandsContext {
  std::shared_ptr<platform::EventSink> events;
  std::shared_ptr<config::Config> config;
  std::shared_ptr<platform::CredentialStore> credentials;
  std::shared_ptr<account::SignInState> sign_in;
  // The opener (browser) and the start-at-login service; outlives the dispatcher.
  platform::Shell* shell = nullptr;
  // Empties the pending-package slot: the path that waited, none, or an error
  // when the slot's lock is broken (the path then stays).
  std::function<Result<std::optional<std::string>>()> take_pending_package;
  // The assistant server's status as its compact JSON object (enabled,
  // running, url, error), copied under its lock; a broken lock is an error.
  std::function<Result<std::string>()> mcp_status_json;
  Clock* clock = &SystemClock::instance();
};

// Registers sign_in, get_account, sign_out, account_details,
// take_pending_package, take_set_aside, preview_meeting_package, import_meeting,
// export_meeting, is_macos, autostart_enabled, set_autostart, mcp_status,
// open_site, set_unsaved_edits, get_drafts and save_draft.
void register_system_commands(Dispatcher& dispatcher, SystemCommandsContext context);

// Whether the main window holds edits it has not stored yet, as it last told
// through set_unsaved_edits; an end of the process waits for them a while.
inline std::atomic<bool> UNSAVED_EDITS{false};

// --- the bodies, for the group and its tests ---

// Starts a browser sign-in. Errors carry their whole chain as one text
// ("open the browser: ..."), or the broken-lock text.
CommandResult sign_in(account::SignInState& state, const account::Opener& open);
// {"email": ...} of the stored account; no network.
CommandResult get_account(const config::Config& config, platform::CredentialStore& credentials);
// The service calls of the account, as one text per failure (the whole chain).
CommandResult sign_out(const account::AccountEnv& env, std::stop_token stop = {});
CommandResult account_details(const account::AccountEnv& env, std::stop_token stop = {});

// What the program set aside since the last call (core/fs.h), oldest first,
// for the window to tell in its language: [{"path", "aside", "kind" (nothing,
// link, folder, file, special), "uid" (another user's, or null), "target"
// (a link's, or null)}]. Each thing is handed over once.
CommandResult take_set_aside();

// The main window's drafts (session/drafts.h) as one JSON object, key ->
// text, for the window to offer back what a crash or a quit left unsaved.
CommandResult get_drafts();
// Keeps `text` as the draft under `key`, or takes the key out (none). A failed
// write (a disk too full for the drafts to grow) answers its error, and the
// draft stays in memory.
CommandResult save_draft(std::string_view key, const std::optional<std::string>& text);

// Opens API_BASE followed by `path`, for a path that stays on the service:
// "/" or one that starts with a single "/". Others get "caminho inválido: {}" /
// "invalid path: {}" and open nothing.
CommandResult open_site(std::string_view path, const account::Opener& open);
// Whether `path`, put right after the service origin, stays on that origin.
bool is_site_path(std::string_view path);

}  // namespace orlavine::commands
