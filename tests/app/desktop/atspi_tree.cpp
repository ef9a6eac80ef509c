// Prints the accessibility tree of the desktop's applications, one line per
// object: two spaces per depth, then "role: name". A desktop check reads what
// the program's windows show through it, as assistive technology would.
//   atspi_tree [application name]   -> only that application
#include <atspi/atspi.h>

#include <cstdio>
#include <string>

namespace {

std::string take(gchar* text) {
  std::string out = text == nullptr ? std::string() : std::string(text);
  g_free(text);
  return out;
}

void print(AtspiAccessible* node, int depth) {
  if (depth > 60) return;
  GError* error = nullptr;
  const std::string role = take(atspi_accessible_get_role_name(node, &error));
  if (error != nullptr) {
    g_error_free(error);
    return;
  }
  const std::string name = take(atspi_accessible_get_name(node, nullptr));
  std::printf("%s%s: %s\n", std::string(static_cast<size_t>(depth) * 2, ' ').c_str(), role.c_str(), name.c_str());
  const gint count = atspi_accessible_get_child_count(node, nullptr);
  for (gint i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
    if (child == nullptr) continue;
    print(child, depth + 1);
    g_object_unref(child);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (atspi_init() < 0) {
    std::fprintf(stderr, "no accessibility bus\n");
    return 1;
  }
  const std::string only = argc > 1 ? argv[1] : "";
  AtspiAccessible* desktop = atspi_get_desktop(0);
  const gint count = atspi_accessible_get_child_count(desktop, nullptr);
  for (gint i = 0; i < count; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (app == nullptr) continue;
    if (only.empty() || take(atspi_accessible_get_name(app, nullptr)) == only) print(app, 0);
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return 0;
}
