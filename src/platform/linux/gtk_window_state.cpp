// Each window's size, position and maximized state, kept across runs.
#include <cstdint>
#include <limits>

#include "core/fs.h"
#include "platform/linux/gtk_shell_impl.h"

namespace orlavine::platform {

namespace {

// A few numbers per window: far more than the program ever writes.
constexpr std::size_t WINDOW_STATE_LIMIT = std::size_t{64} << 10;

// A width or height of 0 stands for no saved size, and restoring then leaves the size alone.
// Position is optional instead, because 0 and negative coordinates are real places on a desktop.
struct SavedWindow {
  int width = 0;
  int height = 0;
  std::optional<std::pair<int, int>> position;
  bool maximized = false;
};

// One window's entry in the state file. No entry is an empty SavedWindow;
// an entry with a member of the wrong type is unreadable (nullopt) as a whole.
std::optional<SavedWindow> saved_window(const Json& state, std::string_view label) {
  if (!state.is_object()) return std::nullopt;
  const auto entry = state.find(std::string(label));
  if (entry == state.end()) return SavedWindow{};
  if (!entry->is_object()) return std::nullopt;
  bool readable = true;
  // A missing key gives nullopt and leaves the entry readable; a value that is not a whole number
  // within int's range also clears `readable`, which rejects the whole entry at the end.
  auto whole = [&](const char* key) -> std::optional<int> {
    const auto it = entry->find(key);
    if (it == entry->end()) return std::nullopt;
    constexpr int64_t kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
    // Unsigned values are compared as unsigned first: 18446744073709551615 read as int64_t would
    // turn into -1 and seem to fit. 3000000000 is refused for exceeding 2147483647, and 800.5 for
    // not being an integer.
    const bool fits = it->is_number_unsigned() ? it->get<uint64_t>() <= static_cast<uint64_t>(kMax)
                      : it->is_number_integer() && it->get<int64_t>() >= kMin && it->get<int64_t>() <= kMax;
    if (!fits) {
      readable = false;
      return std::nullopt;
    }
    return static_cast<int>(it->get<int64_t>());
  };
  SavedWindow out;
  out.width = whole("width").value_or(0);
  out.height = whole("height").value_or(0);
  const auto x = whole("x");
  const auto y = whole("y");
  // One coordinate alone is no position: with only `x` saved, the window is not moved.
  if (x && y) out.position = std::pair(*x, *y);
  if (const auto it = entry->find("maximized"); it != entry->end()) {
    if (!it->is_boolean()) return std::nullopt;
    out.maximized = it->get<bool>();
  }
  if (!readable) return std::nullopt;
  return out;
}

}  // namespace

Status GtkShell::save_window_state() {
  if (impl_->config_dir().empty()) return Err(Error(std::string(NO_CONFIG_FOLDER)));
  const auto path = impl_->config_dir() / ".window-state.json";
  Json state = Json::object();
  // Starts from what the file already holds, so entries of windows not written below survive. A
  // file that can't be read or is not a JSON object counts as empty.
  if (auto text = read_text_file(path, WINDOW_STATE_LIMIT)) {
    state = parse_json_text(*text, false);
    if (!state.is_object()) state = Json::object();
  }
  for (const auto& w : impl_->windows) {
    if (w->closed || !w->def.keeps_state) continue;
    GtkWindow* gw = GTK_WINDOW(w->window);
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(gw, &x, &y);
    gtk_window_get_size(gw, &width, &height);
    state[w->def.label] = {
        {"x", x}, {"y", y}, {"width", width}, {"height", height}, {"maximized", gtk_window_is_maximized(gw) != 0}};
  }
  return write_private_file(path, json_pretty(state), FolderUse::Own);
}

// Only an unknown label is an error. A missing or unreadable state file, or a window that keeps no
// state, gives Ok and leaves the window as it was created.
Status GtkShell::restore_window_state(std::string_view label) {
  ORLAVINE_FIND_WINDOW(w, label);
  if (!w->def.keeps_state || impl_->config_dir().empty()) return Ok();
  const auto path = impl_->config_dir() / ".window-state.json";
  auto text = read_text_file(path, WINDOW_STATE_LIMIT);
  if (!text) return Ok();
  const std::optional<SavedWindow> saved = saved_window(parse_json_text(*text, false), label);
  if (!saved) {
    logf("shell", "{} ilegível para a janela {}: tamanho e posição padrão", path.string(), label);
    return Ok();
  }
  GtkWindow* gw = GTK_WINDOW(w->window);
  // gtk_window_resize accepts only positive sizes, so a pair such as 800 by 0 is ignored as a
  // whole.
  if (saved->width > 0 && saved->height > 0) gtk_window_resize(gw, saved->width, saved->height);
  if (saved->position) gtk_window_move(gw, saved->position->first, saved->position->second);
  if (saved->maximized) gtk_window_maximize(gw);
  return Ok();
}

}  // namespace orlavine::platform
