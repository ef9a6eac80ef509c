// A notification area as small as it gets: owns org.kde.StatusNotifierWatcher
// on the session bus and prints "registered <service>" for each item that
// registers (after "ready" once the name is owned). Runs until killed.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Answers on the session bus through GDBus callbacks that run from the main loop. main connects,
// parses this XML into interface data, registers the object with kVTable and then asks for the bus
// name. Each registration call goes through on_method into items, which on_property reads back.
// Both run on the main loop's thread, so the list needs no lock.
constexpr char kIntrospection[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)xml";

std::vector<std::string> items;

void on_method(GDBusConnection*, const char* sender, const char*, const char*, const char* method, GVariant* params,
               GDBusMethodInvocation* invocation, gpointer) {
  if (std::string(method) == "RegisterStatusNotifierItem") {
    // The "&" in the format borrows the string from params, so it is copied into name before the
    // reply.
    const char* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    // An item may name only its object path; its bus name is then the sender's.
    std::string name = service[0] == '/' ? sender : service;
    // With sender ":1.42", "/Item" is stored as ":1.42" and "org.x.Item" as sent; a repeat
    // registration adds a second entry.
    items.push_back(name);
    std::printf("registered %s\n", name.c_str());
    // Piped stdout is block-buffered, so without the flush a reader would wait for the line.
    std::fflush(stdout);
  }
  // Host registrations get this same empty reply, though nothing is recorded for them.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**, gpointer) {
  const std::string p = name;
  if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (p == "ProtocolVersion") return g_variant_new_int32(0);
  // Only RegisteredStatusNotifierItems is left here; the explicit "as" type lets an empty list
  // build too.
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const auto& item : items) g_variant_builder_add(&list, "s", item.c_str());
  return g_variant_builder_end(&list);
}

const GDBusInterfaceVTable kVTable = {on_method, on_property, nullptr, {nullptr}};

}  // namespace

int main() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // Registered before the name is requested, so a client that sees the name finds the object
  // already there.
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &kVTable, nullptr, nullptr,
                                    nullptr);
  g_bus_own_name_on_connection(
      bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer) {
        std::puts("ready");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const char*, gpointer) {
        // Also runs if the name or the bus connection is lost later, which ends the otherwise
        // endless loop.
        std::fprintf(stderr, "the watcher name is taken\n");
        std::exit(1);
      },
      nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
