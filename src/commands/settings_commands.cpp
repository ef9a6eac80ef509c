/*
 * Registers handlers that read their arguments, call a helper or the corrections store, and answer
 * through the reply they are given. Device and transcription language changes become small JSON
 * patches for save_overlay, while the interface language only flips a process-wide flag. The
 * handlers that need the context share one copy of it, which lives as long as they do.
 */
#include "commands/settings_commands.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/i18n.h"
#include "core/log.h"
#include "session/corrections.h"

namespace orlavine::commands {
namespace {

// Overlay failures reach the interface with their whole context chain.
void reply_saved(platform::Reply& reply, const Status& saved) {
  if (saved) {
    reply.ok(Json(nullptr));
  } else {
    reply.err(saved.error().full_text());
  }
}

// Serves both reading and saving, so update_corrections answers the map save_corrections returned,
// not the one it was sent.
void reply_corrections(platform::Reply& reply, const Result<session::Corrections>& corrections) {
  if (!corrections) {
    reply.err(corrections.error().short_text());
    return;
  }
  // Starts as an object so that having no corrections answers {}.
  Json map = Json::object();
  for (const auto& [text, replacement] : *corrections) map[text] = replacement;
  reply.ok(std::move(map));
}

std::string_view language_name(config::Language language) {
  switch (language) {
    case config::Language::Pt:
      return "pt";
    case config::Language::En:
      return "en";
    case config::Language::Auto:
      break;
  }
  // Outside the switch, which has no default, so a compiler can warn when a new Language value is
  // left unhandled.
  return "auto";
}

// The name is not checked against the device list: the recording start looks
// it up by exact match and falls back to its automatic choice.
Status set_audio_device(config::Config& config, std::string_view kind, const std::optional<std::string>& name) {
  const char* key = kind == "input" ? "input_device" : "output_device";
  // Kind "input" with name "Mic" gives {"audio":{"input_device":"Mic"}}. An absent name puts null
  // there, and the other device's key is left out of the patch.
  return config::save_overlay(config, Json{{"audio", {{key, name ? Json(*name) : Json(nullptr)}}}});
}

void set_ui_language(const SettingsCommandsContext& ctx, std::string_view language) {
  const bool english = language == "en";
  // The exchange sets the flag before the menu is rebuilt from it and yields the old value in the
  // same step, so two simultaneous switches to one language cause one rebuild.
  const bool was_english = UI_ENGLISH.exchange(english);
  if (english == was_english || !ctx.rebuild_tray_menu) return;
  if (auto rebuilt = ctx.rebuild_tray_menu(); !rebuilt) logf("tray", "menu: {}", rebuilt.error().short_text());
}

}  // namespace

void register_settings_commands(Dispatcher& dispatcher, SettingsCommandsContext context) {
  // The const covers the context's own members; the Config behind its pointer stays writable,
  // which the saving handlers need.
  auto ctx = std::make_shared<const SettingsCommandsContext>(std::move(context));

  dispatcher.add("set_audio_device", [ctx](const Args& args, platform::Reply& reply) {
    reply_saved(reply, set_audio_device(*ctx->config, args.text("kind"), args.optional_text("name")));
  });
  dispatcher.add("set_ui_language", [ctx](const Args& args, platform::Reply& reply) {
    set_ui_language(*ctx, args.text("language"));
    reply.ok(Json(nullptr));
  });
  dispatcher.add("transcription_language", [ctx](const Args&, platform::Reply& reply) {
    reply.ok(Json(std::string(language_name(config::configured_transcription_language(*ctx->config)))));
  });
  dispatcher.add("set_transcription_language", [ctx](const Args& args, platform::Reply& reply) {
    // Passed on as sent; transcription_language reads it back through the enum, so it answers only
    // "pt", "en" or "auto".
    reply_saved(reply, config::save_overlay(*ctx->config, Json{{"transcription", {{"language", args.text("language")}}}}));
  });
  dispatcher.add("get_corrections",
                 [](const Args&, platform::Reply& reply) { reply_corrections(reply, session::load_corrections()); });
  dispatcher.add("update_corrections", [](const Args& args, platform::Reply& reply) {
    reply_corrections(reply, session::save_corrections(args.text_map("corrections")));
  });
}

}  // namespace orlavine::commands
