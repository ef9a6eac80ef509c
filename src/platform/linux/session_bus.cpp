/*
 * Joins the session bus once, on construction, and answers from that connection. Without a bus the
 * object still works, with an empty id and no name owned.
 */
#include "platform/linux/session_bus.h"

#include <gio/gio.h>

namespace orlavine::platform {

SessionBus::SessionBus() {
  GError* error = nullptr;
  connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  if (connection_ == nullptr) return;
  if (const gchar* guid = g_dbus_connection_get_guid(connection_); guid != nullptr) id_ = guid;
}

SessionBus::~SessionBus() {
  // GIO shares this connection across the process, so only our reference is dropped.
  if (connection_ != nullptr) g_object_unref(connection_);
}

bool SessionBus::name_owned(const std::string& name) const {
  if (connection_ == nullptr) return false;
  GError* error = nullptr;
  // Blocks for at most 5000 ms; a timeout or any other error reads as "not owned".
  GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name.c_str()),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) {
    if (error != nullptr) g_error_free(error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

}  // namespace orlavine::platform
