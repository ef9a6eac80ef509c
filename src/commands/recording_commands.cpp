/*
 * Binds the five recording commands to the core functions and turns their results into replies.
 * Each handler owns copies of the shared pointers it uses, so those objects live at least as long
 * as the handlers do. A failed start or stop is answered with the short error text.
 */
#include "commands/recording_commands.h"

namespace orlavine::commands {

void register_recording_commands(Dispatcher& dispatcher, std::shared_ptr<RecordingApp> app,
                                 std::shared_ptr<config::Config> config,
                                 std::shared_ptr<session::SharedSessionManager> sessions) {
  dispatcher.add("status", [app, sessions](const Args&, platform::Reply& reply) {
    reply_json_text(reply, recording_status_json(recording_status_core(*app, *sessions)));
  });
  dispatcher.add("start_recording", [app, config, sessions](const Args&, platform::Reply& reply) {
    auto started = start_recording_core(*app, *config, *sessions);
    if (!started) {
      reply.err(started.error().short_text());
      return;
    }
    reply_json_text(reply, start_recording_reply_json(*started));
  });
  dispatcher.add("stop_recording", [app, sessions](const Args&, platform::Reply& reply) {
    auto stopped = stop_recording_core(*app, *sessions);
    if (!stopped) {
      reply.err(stopped.error().short_text());
      return;
    }
    // Starts empty because the serializer appends to the string it is given.
    std::string text;
    session::serialize_session_meta(*stopped, text);
    reply_json_text(reply, text);
  });
  dispatcher.add("cancel_recording", [app, sessions](const Args&, platform::Reply& reply) {
    // False means there was no recording to cancel, and is sent as a normal reply.
    reply.ok(cancel_recording_core(*app, *sessions));
  });
  dispatcher.add("keep_recording", [app, sessions](const Args&, platform::Reply& reply) {
    keep_recording(*app, *sessions);
    reply.ok(nullptr);
  });
}

}  // namespace orlavine::commands
