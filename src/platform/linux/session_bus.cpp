#include "platform/linux/session_bus.h"

#include <gio/gio.h>

namespace orlavine::platform {
namespace {

// The process's shared connection (the one GApplication takes as well), or
// null without a bus; autolaunching is left to what GIO does by default.
GDBusConnection* session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return bus;
}

}  // namespace

std::string session_bus_id() {
  GDBusConnection* bus = session_bus();
  if (bus == nullptr) return {};
  const gchar* guid = g_dbus_connection_get_guid(bus);
  std::string id = guid != nullptr ? guid : "";
  g_object_unref(bus);
  return id;
}

bool session_bus_name_owned(const std::string& name) {
  GDBusConnection* bus = session_bus();
  if (bus == nullptr) return false;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name.c_str()),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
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
