#include "platform/linux/atspi_tree.h"

#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/text.h"

// The AT-SPI 2 protocol spoken over a private GDBus connection rather than
// through libatspi: libatspi keeps one process-wide connection that it hooks
// to the default main context, which the window thread's GTK loop runs, so
// its replies would be taken by that thread; a connection of our own is safe
// to use from any thread and every call carries its own time limit.
namespace orlavine::platform {
namespace {

constexpr int CALL_LIMIT_MS = 800;
// One listing or one search, whatever number of calls it makes.
constexpr std::chrono::milliseconds WORK_LIMIT{2000};
// Participant entries are shallow; this bounds a runaway subtree.
constexpr int MAX_DEPTH = 12;

constexpr const char* REGISTRY = "org.a11y.atspi.Registry";
constexpr const char* ROOT_PATH = "/org/a11y/atspi/accessible/root";
constexpr const char* NULL_PATH = "/org/a11y/atspi/null";
constexpr const char* ACCESSIBLE = "org.a11y.atspi.Accessible";
constexpr const char* COLLECTION = "org.a11y.atspi.Collection";

// Values of the AT-SPI 2 protocol.
constexpr std::uint32_t ROLE_LABEL = 29;
constexpr std::uint32_t ROLE_MENU_ITEM = 35;
constexpr std::uint32_t ROLE_STATIC = 116;
constexpr std::int32_t MATCH_ALL = 1;
constexpr std::int32_t MATCH_ANY = 2;
constexpr std::uint32_t SORT_CANONICAL = 1;

constexpr std::string_view CALL_TITLE = "Microsoft Teams";
constexpr std::string_view CALL_APPS[] = {"teams", "teams-for-linux", "ms-teams"};

Error take_error(GError* e) {
  Error out(e != nullptr && e->message != nullptr ? e->message : "erro do barramento de acessibilidade");
  if (e != nullptr) g_error_free(e);
  return out;
}

template <typename T, void (*Free)(T*)>
struct Owned {
  T* p = nullptr;
  Owned() = default;
  explicit Owned(T* v) : p(v) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
  ~Owned() {
    if (p != nullptr) Free(p);
  }
};
void unref_object(GDBusConnection* c) { g_object_unref(c); }
using Connection = Owned<GDBusConnection, unref_object>;
using Variant = Owned<GVariant, g_variant_unref>;

// One object of the tree: the application's bus name and the object's path.
struct Node {
  std::string bus;
  std::string path;
};

// The time left to one listing or search.
class Budget {
 public:
  Budget() : end_(std::chrono::steady_clock::now() + WORK_LIMIT) {}
  Status check() const {
    if (std::chrono::steady_clock::now() >= end_) return Err("a árvore de acessibilidade não respondeu a tempo");
    return Ok();
  }

 private:
  std::chrono::steady_clock::time_point end_;
};

class Bus {
 public:
  explicit Bus(Connection c) : c_(std::move(c)) {}
  ~Bus() { g_dbus_connection_close_sync(c_.p, nullptr, nullptr); }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  Result<Variant> call(const Node& n, const char* iface, const char* method, GVariant* args, const char* reply) {
    GError* e = nullptr;
    GVariant* r = g_dbus_connection_call_sync(c_.p, n.bus.c_str(), n.path.c_str(), iface, method, args,
                                              G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NONE, CALL_LIMIT_MS,
                                              nullptr, &e);
    if (r == nullptr) return Err(take_error(e));
    return Variant(r);
  }

  Result<std::string> name(const Node& n) {
    Variant r = TRY(call(n, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", ACCESSIBLE, "Name"),
                         "(v)"));
    Variant inner(g_variant_get_child_value(r.p, 0));
    Variant value(g_variant_get_variant(inner.p));
    if (!g_variant_is_of_type(value.p, G_VARIANT_TYPE_STRING)) return Err("nome ilegível");
    return std::string(g_variant_get_string(value.p, nullptr));
  }

  Result<std::uint32_t> role(const Node& n) {
    Variant r = TRY(call(n, ACCESSIBLE, "GetRole", nullptr, "(u)"));
    std::uint32_t role = 0;
    g_variant_get(r.p, "(u)", &role);
    return role;
  }

  Result<std::vector<std::pair<std::string, std::string>>> attributes(const Node& n) {
    Variant r = TRY(call(n, ACCESSIBLE, "GetAttributes", nullptr, "(a{ss})"));
    std::vector<std::pair<std::string, std::string>> out;
    GVariantIter* it = nullptr;
    g_variant_get(r.p, "(a{ss})", &it);
    const gchar* key = nullptr;
    const gchar* value = nullptr;
    while (g_variant_iter_next(it, "{&s&s}", &key, &value)) out.emplace_back(key, value);
    g_variant_iter_free(it);
    return out;
  }

  // The children; a slot naming no object is none.
  Result<std::vector<std::optional<Node>>> children(const Node& n) {
    Variant r = TRY(call(n, ACCESSIBLE, "GetChildren", nullptr, "(a(so))"));
    return nodes(r);
  }

  // The process behind a bus name, as the bus daemon knows it.
  Result<std::uint32_t> process_of(const std::string& bus_name) {
    const Node daemon{"org.freedesktop.DBus", "/org/freedesktop/DBus"};
    Variant r = TRY(call(daemon, "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                         g_variant_new("(s)", bus_name.c_str()), "(u)"));
    std::uint32_t pid = 0;
    g_variant_get(r.p, "(u)", &pid);
    return pid;
  }

  // A Collection search over the descendants of `n`, on the application's side.
  Result<std::vector<std::optional<Node>>> matches(const Node& n, GVariant* rule) {
    Variant r = TRY(call(n, COLLECTION, "GetMatches", g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule, SORT_CANONICAL, 0, TRUE),
                         "(a(so))"));
    return nodes(r);
  }

 private:
  static std::vector<std::optional<Node>> nodes(const Variant& r) {
    std::vector<std::optional<Node>> out;
    GVariantIter* it = nullptr;
    g_variant_get(r.p, "(a(so))", &it);
    const gchar* bus = nullptr;
    const gchar* path = nullptr;
    while (g_variant_iter_next(it, "(&s&o)", &bus, &path)) {
      if (bus[0] == '\0' || std::string_view(path) == NULL_PATH) {
        out.emplace_back(std::nullopt);
      } else {
        out.emplace_back(Node{bus, path});
      }
    }
    g_variant_iter_free(it);
    return out;
  }

  Connection c_;
};

// A match rule: attribute `id` among the call buttons' ids, or role menu item.
GVariant* match_rule(bool buttons) {
  GVariantBuilder states, attrs, roles, ifaces;
  g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
  g_variant_builder_add(&states, "i", 0);
  g_variant_builder_add(&states, "i", 0);
  g_variant_builder_init(&attrs, G_VARIANT_TYPE("a{ss}"));
  // The service side splits a value at ':' into alternatives.
  if (buttons) g_variant_builder_add(&attrs, "{ss}", "id", "hangup-button:resume-button");
  std::int32_t role_bits[4] = {0, 0, 0, 0};
  if (!buttons) role_bits[ROLE_MENU_ITEM / 32] |= static_cast<std::int32_t>(1u << (ROLE_MENU_ITEM % 32));
  g_variant_builder_init(&roles, G_VARIANT_TYPE("ai"));
  for (std::int32_t bits : role_bits) g_variant_builder_add(&roles, "i", bits);
  g_variant_builder_init(&ifaces, G_VARIANT_TYPE("as"));
  return g_variant_new("(aiia{ss}iaiiasib)", &states, MATCH_ALL, &attrs, buttons ? MATCH_ANY : MATCH_ALL, &roles,
                       buttons ? MATCH_ALL : MATCH_ANY, &ifaces, MATCH_ALL, FALSE);
}

// The object attributes "id" and "class"; none each when the read fails.
void read_attributes(Bus& bus, const Node& n, CachedElement& out) {
  auto attrs = bus.attributes(n);
  if (!attrs) return;
  out.automation_id = "";
  out.class_name = "";
  for (auto& [key, value] : *attrs) {
    if (key == "id") out.automation_id = value;
    if (key == "class") out.class_name = value;
  }
}

std::optional<ControlType> control_type_of(Bus& bus, const Node& n) {
  auto role = bus.role(n);
  if (!role) return std::nullopt;
  if (*role == ROLE_MENU_ITEM) return ControlType::MenuItem;
  if (*role == ROLE_STATIC || *role == ROLE_LABEL) return ControlType::Text;
  return ControlType::Other;
}

Result<CachedElement> read_subtree(Bus& bus, const Node& n, int depth, const Budget& budget) {
  TRY(budget.check());
  CachedElement out;
  read_attributes(bus, n, out);
  out.control_type = control_type_of(bus, n);
  if (auto name = bus.name(n)) out.name = std::move(*name);
  if (depth >= MAX_DEPTH) return out;
  auto children = bus.children(n);
  if (!children) return out;
  std::vector<CachedElement> read;
  for (const auto& child : *children) {
    if (!child) {
      CachedElement slot;
      slot.unreadable = true;
      read.push_back(std::move(slot));
      continue;
    }
    read.push_back(TRY(read_subtree(bus, *child, depth + 1, budget)));
  }
  out.children = std::move(read);
  return out;
}

class AtspiWindow final : public AutomationWindow {
 public:
  AtspiWindow(std::shared_ptr<Bus> bus, Node window) : bus_(std::move(bus)), window_(std::move(window)) {}

  Result<std::vector<CachedElement>> find_all_cached(ElementQuery query) override {
    const Budget budget;
    std::vector<CachedElement> out;
    for (const auto& b : TRY(bus_->matches(window_, match_rule(true)))) {
      TRY(budget.check());
      CachedElement e;
      if (!b) {
        e.unreadable = true;
      } else if (query == ElementQuery::CallButtons) {
        read_attributes(*bus_, *b, e);
        e.class_name.reset();
      } else {
        e = TRY(read_subtree(*bus_, *b, MAX_DEPTH, budget));
      }
      out.push_back(std::move(e));
    }
    if (query == ElementQuery::Roster) {
      for (const auto& item : TRY(bus_->matches(window_, match_rule(false)))) {
        if (!item) {
          CachedElement slot;
          slot.unreadable = true;
          out.push_back(std::move(slot));
          continue;
        }
        out.push_back(TRY(read_subtree(*bus_, *item, 0, budget)));
      }
    }
    return out;
  }

 private:
  std::shared_ptr<Bus> bus_;
  Node window_;
};

bool is_call_app(std::string_view name) {
  const std::string lower = to_lowercase(name);
  for (std::string_view app : CALL_APPS) {
    if (lower == app) return true;
  }
  return false;
}

class AtspiTree final : public AutomationTree {
 public:
  explicit AtspiTree(std::shared_ptr<Bus> bus) : bus_(std::move(bus)) {}

  Result<std::vector<std::shared_ptr<AutomationWindow>>> call_app_windows() override {
    std::lock_guard guard(mutex_);
    const Budget budget;
    std::vector<std::shared_ptr<AutomationWindow>> out;
    std::unordered_set<std::string> listed;
    for (const auto& node : TRY(bus_->children(Node{REGISTRY, ROOT_PATH}))) {
      TRY(budget.check());
      // An application that goes away while it is read is skipped.
      if (!node) continue;
      const std::optional<App> app = known(*node);
      if (!app) continue;
      listed.insert(node->bus);
      // This program's own windows are never a call, and asking them would
      // wake its window thread at every listing.
      if (app->ours) continue;
      auto frames = bus_->children(*node);
      if (!frames) continue;
      for (const auto& frame : *frames) {
        if (!frame) continue;
        if (!app->whole) {
          auto title = bus_->name(*frame);
          if (!title || title->find(CALL_TITLE) == std::string::npos) continue;
        }
        out.push_back(std::make_shared<AtspiWindow>(bus_, *frame));
      }
    }
    // What left the bus is forgotten; a bus name is never given out twice.
    std::erase_if(apps_, [&](const auto& app) { return !listed.contains(app.first); });
    return out;
  }

 private:
  // What a listing needs of an application that stays for its whole life.
  struct App {
    bool ours = false;   // this process
    bool whole = false;  // a call app: every window of it counts
  };

  // The application behind `node`, read once per bus name; none while it
  // cannot be read (it is asked again at the next listing), and an empty name
  // (an application still setting itself up) is read again too.
  std::optional<App> known(const Node& node) {
    if (auto it = apps_.find(node.bus); it != apps_.end()) return it->second;
    auto pid = bus_->process_of(node.bus);
    if (pid && *pid == static_cast<std::uint32_t>(::getpid())) return apps_[node.bus] = App{true, false};
    auto name = bus_->name(node);
    if (!name) return std::nullopt;
    const App app{false, is_call_app(*name)};
    if (!name->empty()) apps_[node.bus] = app;
    return app;
  }

  std::shared_ptr<Bus> bus_;
  std::mutex mutex_;
  std::unordered_map<std::string, App> apps_;  // by the application's unique bus name
};

// The accessibility bus's address: AT_SPI_BUS_ADDRESS, else the session bus's
// org.a11y.Bus service.
Result<std::string> a11y_bus_address() {
  if (const char* env = std::getenv("AT_SPI_BUS_ADDRESS"); env != nullptr && env[0] != '\0') return std::string(env);
  GError* e = nullptr;
  Connection session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e));
  if (session.p == nullptr) return Err(take_error(e));
  GVariant* r = g_dbus_connection_call_sync(session.p, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                            nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
  if (r == nullptr) return Err(take_error(e));
  Variant reply(r);
  const gchar* address = nullptr;
  g_variant_get(reply.p, "(&s)", &address);
  return std::string(address);
}

}  // namespace

AutomationConnect make_atspi_connect() {
  return []() -> Result<std::shared_ptr<AutomationTree>> {
    constexpr const char* UNAVAILABLE = "barramento de acessibilidade (AT-SPI) indisponível";
    auto address = a11y_bus_address();
    if (!address) return Err(std::move(address).error().context(UNAVAILABLE));
    GError* e = nullptr;
    Connection c(g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &e));
    if (c.p == nullptr) return Err(take_error(e).context(UNAVAILABLE));
    auto bus = std::make_shared<Bus>(std::move(c));
    if (auto apps = bus->children(Node{REGISTRY, ROOT_PATH}); !apps) {
      return Err(std::move(apps).error().context(UNAVAILABLE));
    }
    return std::shared_ptr<AutomationTree>(std::make_shared<AtspiTree>(std::move(bus)));
  };
}

}  // namespace orlavine::platform
