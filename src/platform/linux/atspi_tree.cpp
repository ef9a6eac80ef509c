#include "platform/linux/atspi_tree.h"

#include <atspi/atspi.h>

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text.h"

namespace orlavine::platform {
namespace {

// One bus call; applications that just started get a little longer.
constexpr int CALL_LIMIT_MS = 800;
constexpr int STARTUP_LIMIT_MS = 2000;
// One listing or one search, whatever number of calls it makes.
constexpr std::chrono::milliseconds WORK_LIMIT{2000};
// Participant entries are shallow; this bounds a runaway subtree.
constexpr int MAX_DEPTH = 12;

constexpr std::string_view CALL_TITLE = "Microsoft Teams";
constexpr std::string_view CALL_APPS[] = {"teams", "teams-for-linux", "ms-teams"};

// libatspi keeps process-wide state and is not safe across threads: every use
// holds this lock.
std::mutex ATSPI_LOCK;

std::string take_error(GError*& e) {
  std::string text = e != nullptr && e->message != nullptr ? e->message : "erro do AT-SPI";
  g_clear_error(&e);
  return text;
}

// A reference to an accessible object, dropped with the object.
struct Ref {
  AtspiAccessible* p = nullptr;
  explicit Ref(AtspiAccessible* a = nullptr) : p(a) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
  ~Ref() {
    if (p != nullptr) g_object_unref(p);
  }
};

template <typename T>
struct GPtr {
  T* p = nullptr;
  ~GPtr() {
    if (p != nullptr) g_free(p);
  }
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

Result<std::string> name_of(AtspiAccessible* a) {
  GError* e = nullptr;
  GPtr<gchar> name{atspi_accessible_get_name(a, &e)};
  if (e != nullptr) return Err(take_error(e));
  return std::string(name.p != nullptr ? name.p : "");
}

Result<int> child_count(AtspiAccessible* a) {
  GError* e = nullptr;
  const int n = atspi_accessible_get_child_count(a, &e);
  if (e != nullptr) return Err(take_error(e));
  return n;
}

Result<Ref> child_at(AtspiAccessible* a, int i) {
  GError* e = nullptr;
  Ref c(atspi_accessible_get_child_at_index(a, i, &e));
  if (e != nullptr) return Err(take_error(e));
  if (c.p == nullptr) return Err("elemento ausente");
  return c;
}

// The object attributes "id" and "class"; none each when the read fails.
void read_attributes(AtspiAccessible* a, CachedElement& out) {
  GError* e = nullptr;
  GHashTable* attrs = atspi_accessible_get_attributes(a, &e);
  if (e != nullptr || attrs == nullptr) {
    g_clear_error(&e);
    return;
  }
  auto text = [attrs](const char* key) {
    const auto* v = static_cast<const char*>(g_hash_table_lookup(attrs, key));
    return std::string(v != nullptr ? v : "");
  };
  out.automation_id = text("id");
  out.class_name = text("class");
  g_hash_table_unref(attrs);
}

std::optional<ControlType> control_type_of(AtspiAccessible* a) {
  GError* e = nullptr;
  const AtspiRole role = atspi_accessible_get_role(a, &e);
  if (e != nullptr) {
    g_clear_error(&e);
    return std::nullopt;
  }
  switch (role) {
    case ATSPI_ROLE_MENU_ITEM:
      return ControlType::MenuItem;
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_LABEL:
      return ControlType::Text;
    default:
      return ControlType::Other;
  }
}

Result<CachedElement> read_subtree(AtspiAccessible* a, int depth, const Budget& budget) {
  TRY(budget.check());
  CachedElement out;
  read_attributes(a, out);
  out.control_type = control_type_of(a);
  if (auto name = name_of(a)) out.name = std::move(*name);
  if (depth >= MAX_DEPTH) return out;
  auto n = child_count(a);
  if (!n) return out;
  std::vector<CachedElement> children;
  for (int i = 0; i < *n; ++i) {
    auto child = child_at(a, i);
    if (!child) {
      CachedElement slot;
      slot.unreadable = true;
      children.push_back(std::move(slot));
      continue;
    }
    children.push_back(TRY(read_subtree(child->p, depth + 1, budget)));
  }
  out.children = std::move(children);
  return out;
}

// Runs a Collection search on the window's side.
Result<std::vector<Ref>> matches(AtspiAccessible* window, AtspiMatchRule* rule) {
  AtspiCollection* collection = atspi_accessible_get_collection_iface(window);
  if (collection == nullptr) return Err("a janela não oferece a interface Collection");
  GError* e = nullptr;
  GArray* found = atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 0, TRUE, &e);
  g_object_unref(collection);
  if (e != nullptr) return Err(take_error(e));
  std::vector<Ref> out;
  if (found == nullptr) return out;
  for (guint i = 0; i < found->len; ++i) out.emplace_back(g_array_index(found, AtspiAccessible*, i));
  g_array_free(found, TRUE);
  return out;
}

Result<std::vector<Ref>> call_buttons(AtspiAccessible* window) {
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  // The service side splits a value at ':' into alternatives.
  g_hash_table_insert(attrs, const_cast<char*>("id"), const_cast<char*>("hangup-button:resume-button"));
  AtspiMatchRule* rule = atspi_match_rule_new(nullptr, ATSPI_Collection_MATCH_ALL, attrs, ATSPI_Collection_MATCH_ANY,
                                              nullptr, ATSPI_Collection_MATCH_ALL, nullptr,
                                              ATSPI_Collection_MATCH_ALL, FALSE);
  g_hash_table_unref(attrs);
  auto found = matches(window, rule);
  g_object_unref(rule);
  return found;
}

Result<std::vector<Ref>> menu_items(AtspiAccessible* window) {
  GArray* roles = g_array_new(FALSE, FALSE, sizeof(AtspiRole));
  AtspiRole role = ATSPI_ROLE_MENU_ITEM;
  g_array_append_val(roles, role);
  AtspiMatchRule* rule = atspi_match_rule_new(nullptr, ATSPI_Collection_MATCH_ALL, nullptr,
                                              ATSPI_Collection_MATCH_ALL, roles, ATSPI_Collection_MATCH_ANY, nullptr,
                                              ATSPI_Collection_MATCH_ALL, FALSE);
  g_array_free(roles, TRUE);
  auto found = matches(window, rule);
  g_object_unref(rule);
  return found;
}

class AtspiWindow final : public AutomationWindow {
 public:
  explicit AtspiWindow(Ref window) : window_(std::move(window)) {}
  ~AtspiWindow() override {
    std::lock_guard lock(ATSPI_LOCK);
    Ref dropped(std::move(window_));
  }

  Result<std::vector<CachedElement>> find_all_cached(ElementQuery query) override {
    std::lock_guard lock(ATSPI_LOCK);
    const Budget budget;
    std::vector<CachedElement> out;
    for (const Ref& b : TRY(call_buttons(window_.p))) {
      TRY(budget.check());
      CachedElement e;
      read_attributes(b.p, e);
      if (query == ElementQuery::CallButtons) {
        e.class_name.reset();
        out.push_back(std::move(e));
      } else {
        out.push_back(TRY(read_subtree(b.p, MAX_DEPTH, budget)));
      }
    }
    if (query == ElementQuery::Roster) {
      for (const Ref& item : TRY(menu_items(window_.p))) out.push_back(TRY(read_subtree(item.p, 0, budget)));
    }
    return out;
  }

 private:
  Ref window_;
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
  Result<std::vector<std::shared_ptr<AutomationWindow>>> call_app_windows() override {
    std::vector<Ref> windows;
    {
      std::lock_guard lock(ATSPI_LOCK);
      const Budget budget;
      Ref desktop(atspi_get_desktop(0));
      if (desktop.p == nullptr) return Err("sem área de trabalho no barramento de acessibilidade");
      const int apps = TRY(child_count(desktop.p));
      for (int i = 0; i < apps; ++i) {
        TRY(budget.check());
        // An application that goes away between the count and the read is skipped.
        auto app = child_at(desktop.p, i);
        if (!app) continue;
        auto app_name = name_of(app->p);
        if (!app_name) continue;
        const bool whole_app = is_call_app(*app_name);
        auto frames = child_count(app->p);
        if (!frames) continue;
        for (int j = 0; j < *frames; ++j) {
          auto frame = child_at(app->p, j);
          if (!frame) continue;
          if (!whole_app) {
            auto title = name_of(frame->p);
            if (!title || title->find(CALL_TITLE) == std::string::npos) continue;
          }
          windows.push_back(std::move(*frame));
        }
      }
    }
    std::vector<std::shared_ptr<AutomationWindow>> out;
    for (Ref& w : windows) out.push_back(std::make_shared<AtspiWindow>(std::move(w)));
    return out;
  }
};

}  // namespace

AutomationConnect make_atspi_connect() {
  return []() -> Result<std::shared_ptr<AutomationTree>> {
    std::lock_guard lock(ATSPI_LOCK);
    static const int init = [] {
      const int rc = atspi_init();
      if (rc <= 1) atspi_set_timeout(CALL_LIMIT_MS, STARTUP_LIMIT_MS);
      return rc;
    }();
    if (init > 1) return Err("barramento de acessibilidade (AT-SPI) indisponível");
    Ref desktop(atspi_get_desktop(0));
    if (desktop.p == nullptr) return Err("barramento de acessibilidade (AT-SPI) indisponível");
    GError* e = nullptr;
    (void)atspi_accessible_get_child_count(desktop.p, &e);
    if (e != nullptr) return Err(Error(take_error(e)).context("barramento de acessibilidade (AT-SPI) não respondeu"));
    return std::shared_ptr<AutomationTree>(std::make_shared<AtspiTree>());
  };
}

}  // namespace orlavine::platform
