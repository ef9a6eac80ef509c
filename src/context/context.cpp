/*
 * Builds the description of the program that its shell and updater settings come from.
 * make_app_context fills it from literals, build macros and the given key; app_context keeps one
 * copy for the whole process, made with the configured key. shell_config then copies out the
 * fields the platform layer takes, leaving the updater settings behind.
 */
#include "context/context.h"

namespace orlavine::context {

namespace {

std::vector<WindowDef> declared_windows() {
  WindowDef main;
  main.label = "main";
  main.title = "orlavine";
  main.size = {1100, 720};
  main.min_size = Size{820, 560};
  main.focus = true;
  main.transparent = true;
  main.keeps_state = true;

  // The two small panels float above everything, stay out of the taskbar and
  // out of screen captures, so a shared screen never shows them.
  WindowDef widget;
  widget.label = "widget";
  widget.size = {164, 68};
  widget.resizable = false;
  widget.decorations = false;
  widget.transparent = true;
  widget.always_on_top = true;
  widget.skip_taskbar = true;
  widget.content_protected = true;
  widget.shadow = false;

  // Copied once widget is complete, so a later change to widget's flags reaches this panel too
  // unless it is overridden here.
  WindowDef callprompt = widget;
  callprompt.label = "callprompt";
  callprompt.size = {368, 202};

  return {main, widget, callprompt};
}

}  // namespace

// The pointer leads into `windows`: it holds only while the context lives and that vector is
// unchanged. An unknown label gives null.
const WindowDef* AppContext::window(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

platform::ShellConfig AppContext::shell_config() const {
  platform::ShellConfig c;
  c.identifier = identifier;
  c.product_name = product_name;
  c.version = version;
  c.windows = windows;
  c.grant = grant;
  c.entry_path = entry_path;
  return c;
}

std::string_view configured_updater_public_key() { return ORLAVINE_UPDATER_PUBKEY; }

AppContext make_app_context(std::string_view updater_public_key) {
  AppContext c;
  c.product_name = "orlavine";
  c.version = ORLAVINE_VERSION_TEXT;
  c.identifier = "app.orlavine.desktop";
  c.package_name = "orlavine";
  c.description = "Grava, transcreve e resume chamadas do Teams via servidor orlavine.";
  c.windows = declared_windows();
  c.deep_link_scheme = "orlavine";
  c.updater.endpoint_path = "/v1/updates/{{target}}-{{arch}}/latest.json";
  c.updater.public_key = std::string(updater_public_key);
  // These repeat the labels set in declared_windows; renaming a window there means changing it
  // here too.
  c.grant.windows = {"main", "widget", "callprompt"};
  c.grant.allowed = {ShellGroup::Application, ShellGroup::Dialogs,  ShellGroup::Events, ShellGroup::Process,
                     ShellGroup::Updater,     ShellGroup::Webviews, ShellGroup::Windows};
  c.entry_path = "/index.html";
  return c;
}

const AppContext& app_context() {
  static const AppContext context = make_app_context(configured_updater_public_key());
  return context;
}

// The path starts with a slash, so "base//" and "base" both give "base/v1/updates/...". The
// {{target}} and {{arch}} marks stay in the result.
std::string updater_endpoint(const AppContext& context, std::string_view api_base) {
  std::string url(api_base);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + context.updater.endpoint_path;
}

}  // namespace orlavine::context
