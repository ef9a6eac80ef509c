#include "commands/system_commands.h"

#include <fmt/core.h>

#include "account/service.h"
#include "account/texts.h"
#include "commands/autostart_errors.h"
#include "commands/package_commands.h"
#include "core/fs.h"
#include "core/i18n.h"
#include "core/json.h"
#include "core/log.h"
#include "session/drafts.h"

namespace orlavine::commands {
namespace {

// The whole chain as the one text the interface shows.
Error whole_chain(const Error& error) { return Error(error.full_text()); }

// A failure of the start at login as the settings page says it; the path and
// the system's words go to the log.
Error autostart_failure(const Error& error, AutostartStep step, const platform::Shell& shell) {
  logf("shell", "início com o sistema: {}", error.full_text());
  return Error(autostart_error_text(error, step, shell.autostart_folder()));
}

CommandResult json_reply(Result<Json> value) {
  if (!value) return Err(whole_chain(value.error()));
  return json_compact(*value);
}

}  // namespace

CommandResult sign_in(account::SignInState& state, const account::Opener& open) {
  if (auto started = account::start_sign_in(state, open); !started) return Err(whole_chain(started.error()));
  return std::string("null");
}

CommandResult take_set_aside() {
  Json out = Json::array();
  for (const SetAsideNote& note : take_set_aside_notes()) {
    const Standing& was = note.standing;
    Json entry{{"path", note.path},
               {"aside", note.aside},
               {"kind", std::string(standing_kind_name(was.kind))},
               {"uid", was.other_uid ? Json(*was.other_uid) : Json(nullptr)},
               {"target", was.kind == Standing::Kind::Link ? Json(was.link_target) : Json(nullptr)}};
    // A held folder's path that leads elsewhere now: nothing was set aside.
    if (note.moved) entry["moved"] = true;
    out.push_back(std::move(entry));
  }
  return json_compact(out);
}

CommandResult get_account(const config::Config& config, platform::CredentialStore& credentials) {
  return json_compact(account::AccountSummary{account::current_account_email(config, credentials)}.to_json());
}

CommandResult sign_out(const account::AccountEnv& env, std::stop_token stop) {
  return json_reply(account::sign_out(env, std::move(stop)));
}

CommandResult account_details(const account::AccountEnv& env, std::stop_token stop) {
  return json_reply(account::account_details(env, std::move(stop)));
}

CommandResult get_drafts() {
  Json object = Json::object();
  for (const auto& [key, text] : session::load_drafts()) object[key] = text;
  return object.dump();
}

CommandResult save_draft(std::string_view key, const std::optional<std::string>& text) {
  if (auto kept = session::keep_draft(key, text ? std::optional<std::string_view>(*text) : std::nullopt); !kept) {
    logf("rascunhos", "guardar {}: {}", key, kept.error().full_text());
    return Err(kept.error());
  }
  return std::string("null");
}

bool is_site_path(std::string_view path) {
  // Right after the origin, a path that starts with one "/" can only name a
  // page of that origin; a "//" path would name a host of its own wherever it
  // is read on its own.
  return path.starts_with('/') && (path.size() == 1 || path[1] != '/');
}

CommandResult open_site(std::string_view path, const account::Opener& open) {
  if (!is_site_path(path)) return Err(trf("caminho inválido: {}", "invalid path: {}", path));
  if (auto opened = open(account::service_origin() + std::string(path)); !opened) {
    return Err(whole_chain(std::move(opened).error().context(account::tr(account::OPEN_BROWSER))));
  }
  return std::string("null");
}

void register_system_commands(Dispatcher& dispatcher, SystemCommandsContext context) {
  auto ctx = std::make_shared<SystemCommandsContext>(std::move(context));
  auto add = [&](std::string_view name, std::function<CommandResult(const Args&)> body) {
    dispatcher.add(
        name, [body = std::move(body)](const Args& args, platform::Reply& reply) { reply_result(reply, body(args)); });
  };
  // The opener's own words (GLib's, in the system's language) are kept here;
  // the window says the failure in a sentence of its own.
  const account::Opener open = [ctx](const std::string& url) -> Status {
    auto opened = ctx->shell->open_url(url);
    if (!opened) logf(account::LOG_AREA, fmt::runtime(account::OPEN_BROWSER_FAILED_LOG), opened.error().full_text());
    return opened;
  };
  // The account operations' view of the application; built per call, it only
  // holds references to what the context keeps alive.
  auto account_env = [ctx]() {
    return account::AccountEnv{*ctx->config, *ctx->credentials, *ctx->events, *ctx->sign_in, *ctx->clock, {}};
  };

  add("sign_in", [ctx, open](const Args&) { return commands::sign_in(*ctx->sign_in, open); });
  add("get_account", [ctx](const Args&) { return get_account(*ctx->config, *ctx->credentials); });
  add("sign_out", [account_env](const Args& a) { return commands::sign_out(account_env(), a.stop()); });
  add("account_details",
      [account_env](const Args& a) { return commands::account_details(account_env(), a.stop()); });
  add("open_site", [open](const Args& a) { return open_site(a.text("path"), open); });
  add("mcp_status", [ctx](const Args&) -> CommandResult {
    auto status = ctx->mcp_status_json();
    if (!status) return Err(whole_chain(status.error()));
    return std::move(status).value();
  });
  // The interface also calls it to see that the native side answers.
  add("is_macos", [](const Args&) { return CommandResult(std::string("false")); });
  add("autostart_enabled", [ctx](const Args&) -> CommandResult {
    auto enabled = ctx->shell->autostart_enabled();
    if (!enabled) return Err(autostart_failure(enabled.error(), AutostartStep::Read, *ctx->shell));
    return std::string(*enabled ? "true" : "false");
  });
  add("set_autostart", [ctx](const Args& a) -> CommandResult {
    const bool enabled = a.flag("enabled");
    if (auto set = ctx->shell->set_autostart(enabled); !set) {
      return Err(autostart_failure(set.error(), enabled ? AutostartStep::TurnOn : AutostartStep::TurnOff, *ctx->shell));
    }
    return std::string("null");
  });
  add("set_unsaved_edits", [](const Args& a) {
    UNSAVED_EDITS.store(a.flag("unsaved"));
    return CommandResult(std::string("null"));
  });
  add("get_drafts", [](const Args&) { return get_drafts(); });
  add("save_draft", [](const Args& a) { return save_draft(a.text("key"), a.optional_text("text")); });
  add("take_pending_package", [ctx](const Args&) { return take_pending_package(ctx->take_pending_package); });
  add("take_set_aside", [](const Args&) { return take_set_aside(); });
  add("preview_meeting_package", [](const Args& a) { return preview_meeting_package(a.text("path")); });
  add("import_meeting", [](const Args& a) { return import_meeting(a.text("path")); });
  add("export_meeting", [](const Args& a) { return export_meeting(a.text("id"), a.text("path")); });
}

}  // namespace orlavine::commands
