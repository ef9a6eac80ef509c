/*
 * Ties the name of each meeting and folder command to a small function that reads its arguments
 * and calls the body. The results all pass through one wrapper that answers the reply, so the
 * bodies never see the dispatcher. Those that need services share one context, kept alive by the
 * functions themselves.
 */
#include "commands/meeting_group.h"

#include "commands/folder_commands.h"
#include "commands/meeting_commands.h"
#include "commands/summarize_command.h"

namespace orlavine::commands {

// Call it once per dispatcher: a second call would add the same names again, which `add` treats as
// a programming error. The context's pointers are followed when a command runs, not here, so they
// must be set. `clock` is a plain pointer and has to outlive the dispatcher.
void register_meeting_commands(Dispatcher& dispatcher, MeetingCommandsContext context) {
  auto ctx = std::make_shared<MeetingCommandsContext>(std::move(context));
  auto add = [&](std::string_view name, std::function<CommandResult(const Args&)> body) {
    // The stored function owns `body` by move, since `add` and its captured references end with
    // this call.
    dispatcher.add(
        name, [body = std::move(body)](const Args& args, platform::Reply& reply) { reply_result(reply, body(args)); });
  };
  add("list_sessions", [](const Args&) { return list_sessions(); });
  add("get_session", [](const Args& a) { return get_session(a.text("id")); });
  add("get_session_records", [](const Args& a) { return get_session_records(a.texts("ids")); });
  add("update_title", [](const Args& a) { return update_title(a.text("id"), a.text("title"), a.optional_text("base")); });
  add("update_transcript", [](const Args& a) {
    return update_transcript(a.text("id"), a.segments("segments"), a.optional_segments("base"));
  });
  add("delete_session", [ctx](const Args& a) { return delete_session(a.text("id"), *ctx->clock); });
  add("summarize_session", [ctx](const Args& a) {
    // The stop token lets the end of the program reach a summary that is still running.
    return summarize_session(*ctx->config, *ctx->credentials, *ctx->sessions, a.text("id"), *ctx->clock, a.stop());
  });
  add("get_private_notes", [](const Args& a) { return get_private_notes(a.text("id")); });
  add("update_private_notes", [](const Args& a) {
    return update_private_notes(a.text("id"), a.text("notes"), a.optional_text("base"));
  });
  add("list_folders", [](const Args&) { return list_folders(); });
  add("list_folders_changed", [](const Args& a) { return list_folders_changed(a.text_map("known")); });
  add("create_folder", [ctx](const Args& a) { return create_folder(*ctx->events, a.text("title")); });
  add("rename_folder", [ctx](const Args& a) {
    return rename_folder(*ctx->events, a.text("id"), a.text("title"), a.optional_text("base"));
  });
  add("delete_folder",
      [ctx](const Args& a) { return delete_folder(*ctx->events, a.text("id"), a.optional_text("base")); });
  add("add_session_to_folder", [ctx](const Args& a) {
    return add_session_to_folder(*ctx->events, a.text("folderId"), a.text("sessionId"), a.optional_flag("base"));
  });
  add("remove_session_from_folder", [ctx](const Args& a) {
    return remove_session_from_folder(*ctx->events, a.text("folderId"), a.text("sessionId"), a.optional_flag("base"));
  });
}

}  // namespace orlavine::commands
