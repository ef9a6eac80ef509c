// The command bridge: calls from the pages and their replies, and the
// program's events delivered to the pages.
#include <algorithm>

#include "platform/linux/gtk_shell_impl.h"
#include "platform/page_ops.h"

namespace orlavine::platform {

namespace {

// --- the command bridge ---

// The engine keeps a reply's text (twice over) in the calls' shared context
// until its collector runs, and an idle window may never make it run: the
// list of 10,000 meetings stayed as 19 MB. From this length on, the context
// is made to collect once the reply is on its way.
constexpr std::size_t kCollectAfterReply = 1024 * 1024;

// The engine offers no call to collect; it collects when what it allocates
// outgrows its heap. A buffer that large, never written, costs address space
// only (the system hands out its pages when first written) and is garbage at
// once, so the collection lets the reply's text go with it. Should the
// engine decide otherwise, the text stays until a later collection, as before.
void collect_now(JSCContext* context) {
  JSCValue* result = jsc_context_evaluate(context, "void new ArrayBuffer(256 * 1024 * 1024);", -1);
  if (result) g_object_unref(result);
  jsc_context_clear_exception(context);  // a buffer refused (no address space) is no fault here
}

void handle_script_message(NativeWindow* w, JSCValue* value, WebKitScriptMessageReply* message_reply) {
  GtkShell::Impl* impl = w->impl;
  const std::string origin = uri_origin(webkit_web_view_get_uri(w->view));
  const bool app_origin = origin == kAppOrigin;
  const std::string text = jsc_value_is_string(value) ? take_string(jsc_value_to_string(value)) : std::string();
  Json message = parse_json_text(text, false);
  const auto kind_it = message.is_object() ? message.find("kind") : message.end();
  if (!message.is_object() || !message.contains("name") || !message["name"].is_string() ||
      (kind_it != message.end() && !kind_it->is_string())) {
    webkit_script_message_reply_return_error_message(message_reply, "malformed call");
    return;
  }
  const std::string kind = kind_it != message.end() ? kind_it->get<std::string>() : std::string("invoke");
  const std::string name = message["name"].get<std::string>();
  Json args = message.contains("args") && message["args"].is_object() ? message["args"] : Json::object();

  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  webkit_script_message_reply_ref(message_reply);
  Reply reply(name, [js, message_reply](bool ok, std::string value) {
    std::string answer = reply_envelope(ok, value);
    post_to_main([js, message_reply, answer = std::move(answer)]() {
      JSCValue* v = jsc_value_new_string(js, answer.c_str());
      webkit_script_message_reply_return_value(message_reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(message_reply);
      if (answer.size() >= kCollectAfterReply) collect_now(js);
      g_object_unref(js);
    });
  });

  if (kind == "shell") {
    handle_page_op(*impl->self, impl->config, PageOp{name, std::move(args), w->def.label, app_origin}, std::move(reply),
                   impl->extension);
    return;
  }
  // Program commands only from the app's own pages.
  if (!app_origin) {
    reply.err("command " + name + " refused: not the app's page");
    return;
  }
  CommandCall call{name, std::move(args), w->def.label, origin};
  if (!impl->handler || !impl->handler(call, reply)) reply.err("Command " + name + " not found");
}

}  // namespace

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* message_reply,
                           gpointer data) {
  // A call that throws is rejected by its Reply going out of scope unanswered.
  guarded("mensagem da página", [&] { handle_script_message(static_cast<NativeWindow*>(data), value, message_reply); });
  return TRUE;
}

void GtkShell::Impl::deliver(NativeWindow& w, const std::vector<const QueuedEvent*>& events) {
  // Pages of other origins never get the program's events.
  if (events.empty() || uri_origin(webkit_web_view_get_uri(w.view)) != kAppOrigin) return;
  // The engine passes strings, numbers and dictionaries only: the batch goes as the JSON text of
  // its [name, payload text] pairs.
  Json batch = Json::array();
  for (const QueuedEvent* e : events) batch.push_back(Json::array({e->event, e->payload_json}));
  const std::string text = batch.dump();
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "b", g_variant_new_string(text.c_str()));
  webkit_web_view_call_async_javascript_function(
      w.view, "if (window.__ORLAVINE_DELIVER__) for (const [e, p] of JSON.parse(b)) window.__ORLAVINE_DELIVER__(e, p);",
      -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::Impl::queue_event(QueuedEvent queued) {
  {
    std::lock_guard lock(events_mutex);
    if (std::find(queued_events.begin(), queued_events.end(), queued) != queued_events.end()) return;
    queued_events.push_back(std::move(queued));
    if (queued_events.size() > 1) return;  // the task already on its way takes this one too
  }
  post_to_main([this] { deliver_queued(); });
}

void GtkShell::Impl::deliver_queued() {
  std::vector<QueuedEvent> events;
  {
    std::lock_guard lock(events_mutex);
    events.swap(queued_events);
  }
  for (auto& w : windows) {
    if (w->closed) continue;
    std::vector<const QueuedEvent*> mine;
    for (const QueuedEvent& e : events) {
      if (!e.label || *e.label == w->def.label) mine.push_back(&e);
    }
    deliver(*w, mine);
  }
}

Status GtkShell::emit(const std::string& event, const Json& payload) {
  std::string text;
  try {
    text = payload.dump();
  } catch (const std::exception& e) {
    return Err(std::string("serializar evento: ") + e.what());
  }
  impl_->queue_event({std::nullopt, event, std::move(text)});
  return Ok();
}

Status GtkShell::emit_to(std::string_view label, const std::string& event, const Json& payload) {
  if (!impl_->config.window(label)) return Err("window " + std::string(label) + " not found");
  std::string text;
  try {
    text = payload.dump();
  } catch (const std::exception& e) {
    return Err(std::string("serializar evento: ") + e.what());
  }
  impl_->queue_event({std::string(label), event, std::move(text)});
  return Ok();
}

}  // namespace orlavine::platform
