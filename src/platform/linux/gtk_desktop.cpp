// What the shell asks of the desktop around its windows: message and save
// dialogs, the clipboard, opening links and files, starting at login.
#include <gio/gio.h>

#include <fstream>
#include <sstream>

#include "core/fs.h"
#include "platform/linux/gtk_shell_impl.h"

namespace orlavine::platform {

namespace {

// A value of a desktop entry's Exec key: the program quoted, with the
// characters the format reserves escaped.
std::string desktop_exec_quote(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    // The backslash goes in front of the reserved character, so /opt/a$b comes out as "/opt/a\$b",
    // quotes included; a space needs nothing more than the quotes.
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

Status write_private_file(const std::filesystem::path& path, const std::string& bytes, FolderUse folder) {
  const std::filesystem::path dir = path.parent_path();
  // The folder comes first: when it can't be made private, TRY returns here and nothing of the
  // file is written.
  TRY(keep_dir_private(dir, "shell", folder).context("criar " + dir.string()));
  if (auto written = replace_file_privately(path, bytes); !written) {
    return Err(std::move(written).error().context("escrever " + path.string()));
  }
  return Ok();
}

bool show_start_failure_dialog(const std::string& title, const std::string& text) {
  // The name the desktop (and its accessibility tree) knows the program by.
  if (g_get_prgname() == nullptr) g_set_prgname("orlavine");
  // Without a display this returns false instead of ending the program, and the caller learns that
  // nobody saw the message.
  if (!gtk_init_check(nullptr, nullptr)) return false;
  // The text goes in as an argument of "%s", so a percent sign in it is shown and not read as a
  // format.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                             text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // Blocks in a loop of its own until the user answers, so it works before the program's event
  // loop runs.
  gtk_dialog_run(GTK_DIALOG(dialog));
  // Destroying leaves work for the event loop, and none is running here: the pending events are
  // run by hand so that the window really leaves the screen.
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return true;
}

void GtkShell::message_dialog(const std::string& title, const std::string& text, MessageKind kind) {
  // Callers are the tray's tasks as often as the window thread; GTK is only
  // ever touched on the latter.
  post([title, text, kind]() {
    const GtkMessageType type = kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                                : kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                               : GTK_MESSAGE_INFO;
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // Nothing waits for the answer: the dialog destroys itself on any response, and the window
    // thread goes on meanwhile.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
  });
}

// Returns at once; `done` gets its answer later from the response handler, with no value when the
// user cancels. An unknown parent label just gives a dialog without a parent.
void GtkShell::save_dialog(std::string_view parent_label, const SaveDialogOptions& options,
                           std::function<void(std::optional<std::string>)> done) {
  NativeWindow* parent = impl_->find(parent_label);
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(options.title.value_or("").c_str(), parent ? GTK_WINDOW(parent->window) : nullptr,
                                  GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  // The default path is split in two: /home/u/notes.txt opens /home/u, if that folder exists, and
  // proposes notes.txt. A bare notes.txt sets the name only.
  if (options.default_path) {
    const std::filesystem::path p(*options.default_path);
    if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path())) {
      gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str());
    }
    gtk_file_chooser_set_current_name(fc, p.filename().c_str());
  }
  for (const auto& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // Extensions are expected without their dot: "md" becomes the pattern "*.md".
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(fc, filter);
  }
  // A C signal carries one plain pointer, so the function moves to the heap; the response handler
  // takes it back and frees it.
  auto* callback = new std::function<void(std::optional<std::string>)>(std::move(done));
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<std::function<void(std::optional<std::string>)>> cb(
                         static_cast<std::function<void(std::optional<std::string>)>*>(data));
                     std::optional<std::string> path;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       // Null when the choice has no local path; the caller then gets no value, as
                       // on cancel.
                       char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
                       if (file) path = take_string(file);
                     }
                     // An exception must not unwind through GTK's C frames, and the dialog still
                     // has to be released below.
                     guarded("diálogo de salvar", [&] { (*cb)(path); });
                     // Drops the reference held since the chooser was created; GTK doesn't own a
                     // native dialog, so it lives until this point.
                     g_object_unref(dialog);
                   }),
                   callback);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

Status GtkShell::write_clipboard(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return Err("área de transferência indisponível");
  gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
  // Asks the desktop's clipboard manager to keep the text once the program has ended.
  gtk_clipboard_store(clipboard);
  return Ok();
}

Status GtkShell::open_url(const std::string& url) {
  GError* error = nullptr;
  // This context gives the opened program the user's own GLIBC_TUNABLES, not the value set for the
  // web engine.
  GAppLaunchContext* context = user_launch_context();
  const gboolean launched = g_app_info_launch_default_for_uri(url.c_str(), context, &error);
  g_object_unref(context);
  if (!launched) {
    // Copied before g_clear_error frees the message.
    std::string message = error ? error->message : "falha ao abrir";
    g_clear_error(&error);
    return Err(message);
  }
  return Ok();
}

Status GtkShell::open_path(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  const std::string uri = take_string(g_file_get_uri(file));
  g_object_unref(file);
  return open_url(uri);
}

namespace {
std::filesystem::path autostart_dir() {
  const std::filesystem::path base = user_folder(UserBase::Config);
  // An empty base stays empty; joined, it would give a relative "autostart" below the current
  // directory.
  return base.empty() ? base : base / "autostart";
}

std::filesystem::path autostart_file(const ShellConfig& config) {
  const std::filesystem::path dir = autostart_dir();
  return dir.empty() ? dir : dir / (config.identifier + ".desktop");
}

}  // namespace

std::string GtkShell::autostart_folder() const { return autostart_dir().string(); }

Result<bool> GtkShell::autostart_enabled() {
  const auto path = autostart_file(impl_->config);
  if (path.empty()) return false;
  // A few lines the program wrote; what is not a file of the user's is not read.
  auto text = read_text_file(path, std::size_t{64} << 10);
  if (!text) return false;
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) {
    // Either line turns an entry off while its file stays in place, so the file's existence alone
    // doesn't decide. The whole line must match.
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

Status GtkShell::set_autostart(bool enabled) {
  const auto path = autostart_file(impl_->config);
  if (path.empty()) return Err(Error(std::string(NO_CONFIG_FOLDER)));
  if (!enabled) {
    std::error_code ec;
    // Removing a file that isn't there sets no error, so switching off twice succeeds.
    std::filesystem::remove(path, ec);
    if (ec) return Err(Error::os(ec.value()).context("remover " + path.string()));
    return Ok();
  }
  // The entry is written whole each time, which also drops a line that had turned it off, and
  // takes the program's present path.
  std::ostringstream entry;
  entry << "[Desktop Entry]\nType=Application\nName=" << impl_->config.product_name
        << "\nExec=" << desktop_exec_quote(exe_path().string()) << " --autostart\nTerminal=false\n";
  return write_private_file(path, entry.str(), FolderUse::Shared);
}

}  // namespace orlavine::platform
