/*
 * Shows a tray icon with a menu by exporting two D-Bus objects, one for the icon and one for its
 * menu, and announcing them to the desktop's watcher. create_icon stores the options, exports both
 * objects and registers; from then on the host pulls properties and layouts through on_method and
 * on_property. Later changes only alter the stored state and emit a signal, after which the host
 * is expected to read again. Clicks travel the other way, from a bus id to the program's item and
 * its handler. Impl holds the state shared by both directions, and handlers run with its mutex
 * released.
 */
#include "platform/linux/sni_tray.h"

#include <fmt/format.h>
#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <set>

#include "core/log.h"

namespace orlavine::platform {
namespace {

constexpr char kItemPath[] = "/StatusNotifierItem";
// Also handed to the host as the item's Menu property, so the menu object must be registered at
// this same path.
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";

// The order of the two interfaces matters: create_icon registers interfaces[0] at the item's path
// and interfaces[1] at the menu's. GDBus checks incoming calls against these signatures before
// on_method runs, which is why that function unpacks its arguments without checking types. A
// method or property added here needs its branch in on_method or Impl::property.
constexpr char kIntrospection[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/><arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
  </interface>
</node>)xml";

// Frees the error of a failed GLib call when it leaves scope. GLib wants the slot null on entry,
// so one owner can serve several calls in a row only if the function returns at the first failure.
struct GErrorOwner {
  GError* error = nullptr;
  ~GErrorOwner() {
    if (error) g_error_free(error);
  }
  std::string text() const { return error ? error->message : "unknown error"; }
};

}  // namespace

// `mutex` guards the icon options, the id maps and the revision. It is not recursive:
// layout_changed, get_layout, activated, icon_event and property take it themselves and must be
// called without it. The bus fields are filled by create_icon and released by the destructor.
struct SniTrayHost::Impl {
  std::mutex mutex;
  std::optional<TrayIconOptions> icon;
  // The raw pointers stay valid because by_id holds a shared handle to the same items; the two
  // maps are rebuilt together.
  std::map<const TrayMenuItem*, int> ids;  // the menu shown, by bus id
  std::map<int, TrayItemHandle> by_id;
  // The bus id each of the program's items keeps across menus: a click the
  // host sends for the layout it read still reaches the item when the menu
  // was put up again meanwhile (a new language, a recording's start).
  std::map<std::string, int, std::less<>> named_ids;
  // Starts at 1 because 0 is the menu's root in get_layout.
  std::atomic<int> next_id{1};
  unsigned revision = 1;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint item_registration = 0, menu_registration = 0, name_owner = 0;
  std::string bus_name;
  std::atomic<bool> visible{false};

  // The registered objects carry a bare pointer to this Impl, so they are unregistered before its
  // memory goes, and while the connection they belong to is still referenced.
  ~Impl() {
    if (bus) {
      if (item_registration) g_dbus_connection_unregister_object(bus, item_registration);
      if (menu_registration) g_dbus_connection_unregister_object(bus, menu_registration);
    }
    if (name_owner) g_bus_unown_name(name_owner);
    if (node) g_dbus_node_info_unref(node);
    if (bus) g_object_unref(bus);
  }

  // Bus ids of the menu shown; called with `mutex` held.
  void index_menu() {
    // Only the maps of the menu shown start afresh; named_ids is left alone so that known names
    // get their old ids back.
    ids.clear();
    by_id.clear();
    if (!icon) return;
    std::set<int> used;
    std::map<TrayMenuItem::Kind, int> unnamed;  // entries with no id, named by kind and order
    std::function<void(const std::vector<TrayItemHandle>&)> walk = [&](const std::vector<TrayItemHandle>& entries) {
      for (const auto& e : entries) {
        // The kind's number and a running count stand in for a missing id: if a kind has the value
        // 2, its first two unnamed entries become "#2.0" and "#2.1". The count runs over the whole
        // tree, so an unnamed entry put in earlier shifts the ids of later ones of its kind.
        const std::string name = !e->id().empty()
                                     ? e->id()
                                     : fmt::format("#{}.{}", static_cast<int>(e->kind()), unnamed[e->kind()]++);
        // For a first menu with "a" and "b" the ids are 1 and 2; if the next menu holds "b" and
        // "c", "b" is found again as 2 and "c" takes 3.
        auto [named, added] = named_ids.try_emplace(name, 0);
        if (added) named->second = next_id++;
        int id = named->second;
        // A name met twice in one menu takes a new id the second time.
        if (!used.insert(id).second) id = next_id++;
        // The id given to a repeated name is not kept in named_ids, so only names unique within a
        // menu have ids that last across menus.
        ids[e.get()] = id;
        by_id[id] = e;
        walk(e->children());
      }
    };
    walk(icon->menu.entries);
  }

  void emit(const char* path, const char* interface, const char* signal, GVariant* params) {
    if (!bus) {
      // `params` arrives floating and emit_signal would consume it; with no bus it is sunk and
      // released here instead.
      if (params) g_variant_unref(g_variant_ref_sink(params));
      return;
    }
    g_dbus_connection_emit_signal(bus, nullptr, path, interface, signal, params, nullptr);
  }

  // Tells the host that its copy of the menu is out of date. The revision starts at 1, so the
  // first change announces 2, and parent 0 means the whole tree. The signal goes out after the
  // lock is released.
  void layout_changed() {
    unsigned rev;
    {
      std::lock_guard lock(mutex);
      rev = ++revision;
    }
    emit(kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated", g_variant_new("(ui)", rev, 0));
  }

  // Builds the property dictionary of one entry as a floating value for the caller to consume or
  // sink. A null item stands for the root, which is no TrayMenuItem and only says that it has
  // children. Callers hold `mutex`.
  static GVariant* properties_of(const TrayMenuItem* item) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (item == nullptr) {
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
      return g_variant_builder_end(&props);
    }
    if (item->kind() == TrayMenuItem::Kind::Separator) {
      g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
      return g_variant_builder_end(&props);
    }
    g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(item->text().c_str()));
    g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(item->enabled()));
    g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    if (item->kind() == TrayMenuItem::Kind::Submenu) {
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    }
    return g_variant_builder_end(&props);
  }

  // (ia{sv}av) of one entry and its children; called with `mutex` held.
  GVariant* layout_of(int id, const TrayMenuItem* item, const std::vector<TrayItemHandle>& children, int depth) {
    GVariantBuilder kids;
    g_variant_builder_init(&kids, G_VARIANT_TYPE("av"));
    // Depth counts the levels still to include: 1 gives the children with empty child lists of
    // their own, 0 gives none, and a negative depth stays at -1 all the way down, for the full
    // tree.
    if (depth != 0) {
      for (const auto& c : children) {
        // Every item must have been indexed by now: the lookup would insert a missing one with id
        // 0, the root's. That is why a new menu is stored and indexed under one hold of the lock.
        g_variant_builder_add(&kids, "v", layout_of(ids[c.get()], c.get(), c->children(), depth < 0 ? -1 : depth - 1));
      }
    }
    // "@a{sv}" takes the finished dictionary, while "av" takes the builder and ends it.
    return g_variant_new("(i@a{sv}av)", id, properties_of(item), &kids);
  }

  GVariant* get_layout(int parent, int depth) {
    std::lock_guard lock(mutex);
    static const std::vector<TrayItemHandle> none;
    // The root has no entry in by_id, so it is built from the icon's menu; without an icon it is
    // an empty layout.
    if (parent == 0) {
      return g_variant_new("(u@(ia{sv}av))", revision,
                           layout_of(0, nullptr, icon ? icon->menu.entries : none, depth));
    }
    auto it = by_id.find(parent);
    // An id from an older menu may be gone; on_method turns the null into a D-Bus error.
    if (it == by_id.end()) return nullptr;
    return g_variant_new("(u@(ia{sv}av))", revision, layout_of(parent, it->second.get(), it->second->children(), depth));
  }

  // Resolves a click to the program's own id. Clicks on entries no longer in the menu, or disabled
  // since the host drew them, are dropped. Entries made without an id reach the handler as an
  // empty string.
  void activated(int id) {
    std::function<void(std::string_view)> handler;
    std::string program_id;
    {
      std::lock_guard lock(mutex);
      auto it = by_id.find(id);
      if (it == by_id.end() || !icon) return;
      program_id = it->second->id();
      if (!it->second->enabled()) return;
      // Copied so that it can be called after the lock is released: a handler that calls set_menu
      // would otherwise deadlock on `mutex`.
      handler = icon->on_menu;
    }
    if (handler) handler(program_id);
  }

  // Follows the same pattern as activated: copy the handler under the lock, call it outside.
  void icon_event(TrayClick click) {
    std::function<void(TrayClick)> handler;
    {
      std::lock_guard lock(mutex);
      if (icon) handler = icon->on_icon;
    }
    if (handler) handler(click);
  }

  // Returns null for an unknown name. The lock is needed for the tooltip, which set_tooltip may be
  // replacing on another thread.
  GVariant* property(const char* interface, const char* name) {
    std::lock_guard lock(mutex);
    const std::string p = name;
    if (std::string_view(interface) == "com.canonical.dbusmenu") {
      if (p == "Version") return g_variant_new_uint32(3);
      if (p == "TextDirection") return g_variant_new_string("ltr");
      if (p == "Status") return g_variant_new_string("normal");
      if (p == "IconThemePath") return g_variant_new_strv(nullptr, 0);
      return nullptr;
    }
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string("orlavine");
    if (p == "Title") return g_variant_new_string("Orlavine");
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "IconName") return g_variant_new_string("media-record");
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    // False tells the host to send Activate on a primary click rather than just open the menu.
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "ToolTip") {
      // No pixmaps are sent; the tooltip's icon is given by name.
      GVariantBuilder pixmaps;
      g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
      return g_variant_new("(sa(iiay)ss)", "media-record", &pixmaps, icon ? icon->tooltip.c_str() : "", "");
    }
    return nullptr;
  }
};

namespace {

// Handles the calls of both objects. The invocation must be answered exactly once on every path,
// with a value or an error, since answering also releases it.
void on_method(GDBusConnection*, const char*, const char*, const char* interface, const char* method,
               GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* impl = static_cast<SniTrayHost::Impl*>(data);
  const std::string m = method;
  if (std::string_view(interface) == "org.kde.StatusNotifierItem") {
    // Activate is the primary click (the left button's release).
    if (m == "Activate") impl->icon_event(TrayClick::LeftUp);
    if (m == "SecondaryActivate") impl->icon_event(TrayClick::Middle);
    if (m == "ContextMenu") impl->icon_event(TrayClick::Right);
    // Scroll and the click coordinates are ignored, but the call still gets its empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (m == "GetLayout") {
    gint32 parent = 0, depth = -1;
    GVariant* names = nullptr;
    // "@as" hands over a reference, which must be dropped. The name filter itself is unused:
    // entries go out with all their properties.
    g_variant_get(params, "(ii@as)", &parent, &depth, &names);
    g_variant_unref(names);
    GVariant* layout = impl->get_layout(parent, depth);
    if (!layout) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no item %d", parent);
      return;
    }
    g_dbus_method_invocation_return_value(invocation, layout);
    return;
  }
  if (m == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    GVariant* names = nullptr;
    g_variant_get(params, "(ai@as)", &ids, &names);
    g_variant_unref(names);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id = 0;
    {
      std::lock_guard lock(impl->mutex);
      // Ids that are not in the current menu are left out of the reply rather than failing the
      // whole call.
      while (g_variant_iter_next(ids, "i", &id)) {
        auto it = impl->by_id.find(id);
        if (it != impl->by_id.end()) {
          g_variant_builder_add(&out, "(i@a{sv})", id, SniTrayHost::Impl::properties_of(it->second.get()));
        }
      }
    }
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
    return;
  }
  if (m == "GetProperty") {
    gint32 id = 0;
    const char* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    std::lock_guard lock(impl->mutex);
    auto it = impl->by_id.find(id);
    // An id not found in by_id, such as the root's 0, is answered with the root's properties.
    GVariant* props = SniTrayHost::Impl::properties_of(it == impl->by_id.end() ? nullptr : it->second.get());
    GVariant* value = g_variant_lookup_value(props, name, nullptr);
    // The dictionary is floating, so it is sunk first for the unref to free it.
    g_variant_unref(g_variant_ref_sink(props));
    if (!value) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s",
                                            name);
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    return;
  }
  if (m == "Event") {
    gint32 id = 0;
    const char* event = nullptr;
    GVariant* payload = nullptr;
    guint32 timestamp = 0;
    // "&s" borrows the text from `params` and needs no free; the payload comes with a reference of
    // its own.
    g_variant_get(params, "(i&svu)", &id, &event, &payload, &timestamp);
    const bool clicked = std::string_view(event) == "clicked";
    g_variant_unref(payload);
    // Answered before the handler runs, so the host does not wait for the program's work. Events
    // other than "clicked" are accepted and ignored.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (clicked) impl->activated(id);
    return;
  }
  if (m == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(params, "(a(isvu))", &events);
    std::vector<int> clicked;
    gint32 id = 0;
    const char* event = nullptr;
    GVariant* payload = nullptr;
    guint32 timestamp = 0;
    while (g_variant_iter_next(events, "(i&svu)", &id, &event, &payload, &timestamp)) {
      // Clicks are gathered first and run in order after the reply, as with a single Event.
      if (std::string_view(event) == "clicked") clicked.push_back(id);
      g_variant_unref(payload);
    }
    g_variant_iter_free(events);
    // A null builder stands for an empty array: ids that match nothing are not reported as errors.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", nullptr));
    for (int c : clicked) impl->activated(c);
    return;
  }
  if (m == "AboutToShow") {
    // No update is needed before showing, because changes are announced through LayoutUpdated as
    // they happen.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    return;
  }
  if (m == "AboutToShowGroup") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", nullptr, nullptr));
    return;
  }
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method %s",
                                        method);
}

// Sets no error when property() returns null, so every property declared in kIntrospection needs a
// value there.
GVariant* on_property(GDBusConnection*, const char*, const char*, const char* interface, const char* name, GError**,
                      gpointer data) {
  return static_cast<SniTrayHost::Impl*>(data)->property(interface, name);
}

// There is no setter because all the declared properties are read-only.
const GDBusInterfaceVTable kVTable = {on_method, on_property, nullptr, {nullptr}};

}  // namespace

SniTrayHost::SniTrayHost() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, as unique_ptr needs to destroy it.
SniTrayHost::~SniTrayHost() = default;

// Items are plain objects with no bus id yet; index_menu gives them one when a menu holding them
// is put up.
Result<TrayItemHandle> SniTrayHost::create_item(std::string id, std::string text, bool enabled) {
  return std::make_shared<TrayMenuItem>(TrayMenuItem::Kind::Item, std::move(id), std::move(text), enabled);
}
// The id is empty, so index_menu names this entry by its kind and order.
Result<TrayItemHandle> SniTrayHost::create_text(std::string text, bool enabled) {
  return std::make_shared<TrayMenuItem>(TrayMenuItem::Kind::Text, "", std::move(text), enabled);
}
Result<TrayItemHandle> SniTrayHost::create_separator() {
  return std::make_shared<TrayMenuItem>(TrayMenuItem::Kind::Separator, "", "", true);
}
Result<TrayItemHandle> SniTrayHost::create_submenu(std::string text, bool enabled, std::vector<TrayItemHandle> items) {
  return std::make_shared<TrayMenuItem>(TrayMenuItem::Kind::Submenu, "", std::move(text), enabled, std::move(items));
}
Result<TrayMenu> SniTrayHost::create_menu(std::vector<TrayItemHandle> entries) { return TrayMenu{std::move(entries)}; }

Status SniTrayHost::set_item_text(const TrayItemHandle& item, std::string text) {
  store_text(*item, std::move(text));
  // Before create_icon this only raises the revision, since emit has no bus to send on.
  impl_->layout_changed();
  return Ok();
}

Status SniTrayHost::set_item_enabled(const TrayItemHandle& item, bool enabled) {
  store_enabled(*item, enabled);
  impl_->layout_changed();
  return Ok();
}

// Exports the icon and registers it with the watcher. Bus and export failures are errors, but a
// missing watcher is not: the call succeeds and visible() stays false.
Status SniTrayHost::create_icon(TrayIconOptions options) {
  GErrorOwner error;
  {
    // Stored and indexed before anything is exported, so the host's first query finds the menu
    // ready.
    std::lock_guard lock(impl_->mutex);
    impl_->icon = std::move(options);
    impl_->index_menu();
  }
  impl_->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error.error);
  if (!impl_->bus) return Err(Error("tray: session bus: " + error.text()));
  impl_->node = g_dbus_node_info_new_for_xml(kIntrospection, &error.error);
  if (!impl_->node) return Err(Error("tray: " + error.text()));
  // GDBus delivers the object's calls in the main context that is the thread's default here, so
  // that context must be running for the host to get answers.
  impl_->item_registration = g_dbus_connection_register_object(
      impl_->bus, kItemPath, impl_->node->interfaces[0], &kVTable, impl_.get(), nullptr, &error.error);
  if (!impl_->item_registration) return Err(Error("tray: " + error.text()));
  impl_->menu_registration = g_dbus_connection_register_object(
      impl_->bus, kMenuPath, impl_->node->interfaces[1], &kVTable, impl_.get(), nullptr, &error.error);
  if (!impl_->menu_registration) return Err(Error("tray: " + error.text()));

  // The process id keeps the name distinct between processes: process 4242 asks for
  // org.kde.StatusNotifierItem-4242-1.
  impl_->bus_name = fmt::format("org.kde.StatusNotifierItem-{}-1", getpid());
  impl_->name_owner = g_bus_own_name_on_connection(impl_->bus, impl_->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                                   nullptr, nullptr, nullptr, nullptr);
  // Waits up to 5000 ms and does not start a watcher that is not running.
  GVariant* reply = g_dbus_connection_call_sync(
      impl_->bus, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", impl_->bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr,
      &error.error);
  if (!reply) {
    logf("tray", "nenhuma área de notificação no barramento ({}): a janela principal encerra o programa ao fechar",
         error.text());
    return Ok();
  }
  g_variant_unref(reply);
  // Set only once the watcher has accepted the item.
  impl_->visible = true;
  return Ok();
}

bool SniTrayHost::has_icon(std::string_view id) {
  std::lock_guard lock(impl_->mutex);
  return impl_->icon && impl_->icon->id == id;
}

Status SniTrayHost::set_menu(std::string_view icon, TrayMenu menu) {
  {
    std::lock_guard lock(impl_->mutex);
    // The icon must exist and carry this id, so create_icon comes first.
    if (!impl_->icon || impl_->icon->id != icon) return Err(Error(fmt::format("tray icon {} not found", icon)));
    impl_->icon->menu = std::move(menu);
    impl_->index_menu();
  }
  // Called outside the block above because it takes the same mutex.
  impl_->layout_changed();
  return Ok();
}

Status SniTrayHost::set_tooltip(std::string_view icon, std::string tooltip) {
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->icon || impl_->icon->id != icon) return Err(Error(fmt::format("tray icon {} not found", icon)));
    // An unchanged text returns early, sparing the host a signal and a fresh read.
    if (impl_->icon->tooltip == tooltip) return Ok();
    impl_->icon->tooltip = std::move(tooltip);
  }
  // The signal carries no text; the host reads the ToolTip property again to get it.
  impl_->emit(kItemPath, "org.kde.StatusNotifierItem", "NewToolTip", nullptr);
  return Ok();
}

// Atomic, so it can be read without the mutex.
bool SniTrayHost::visible() const { return impl_->visible; }

}  // namespace orlavine::platform
