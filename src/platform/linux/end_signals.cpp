#include "platform/linux/end_signals.h"

#include <glib-unix.h>

#include <csignal>
#include <memory>

namespace orlavine::platform {

void on_end_signals(std::function<void(int signal)> handler) {
  struct Watch {
    std::shared_ptr<std::function<void(int)>> handler;
    int signal;
  };
  auto shared = std::make_shared<std::function<void(int)>>(std::move(handler));
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    // Kept for the life of the process: a second signal must find the handler
    // again, not the default action that ends the process on the spot.
    g_unix_signal_add_full(
        G_PRIORITY_DEFAULT, signal,
        [](gpointer data) -> gboolean {
          auto* watch = static_cast<Watch*>(data);
          (*watch->handler)(watch->signal);
          return G_SOURCE_CONTINUE;
        },
        new Watch{shared, signal}, [](gpointer data) { delete static_cast<Watch*>(data); });
  }
}

}  // namespace orlavine::platform
