// What the user typed in the real window, typed with the keyboard (XTest), across
// the ways the program ends (run_drafts_check.sh runs the phases in one home):
//   seed     two finished meetings, "Planejamento" (with private notes) and "Entrevista".
//   sigterm  a title typed and not left; SIGTERM (a logout): the program ends with
//            code 0 and the record holds the typed title.
//   kill     a title typed and not left, My notes typed while an outside editor
//            replaces the notes file (the choice panel shows); then "ready", and
//            the script ends the program with SIGKILL.
//   display  the other meeting's notes replaced by an outside editor show in its
//            open notes tab; then a transcript segment typed; then "ready", and
//            the script ends the program's display.
//   restore  a new run: each meeting offers back what was typed, where it was
//            (the title with its offer, the notes tab with the choice, the
//            transcript panel with the segment); kept, it is stored.
// Exit code 0 when every check passed.
//   app_drafts_check MODE
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/run.h"
#include "app/startup.h"
#include "app/tray_setup.h"
#include "config/paths.h"
#include "context/context.h"
#include "core/fs.h"
#include "core/json.h"
#include "desktop/app_on_desktop.h"
#include "desktop/check_report.h"
#include "platform/linux/end_signals.h"
#include "platform/linux/gtk_shell.h"
#include "session/files.h"
#include "session/record.h"
#include "session/transcript.h"
#include "support/eventually.h"
#include "support/temp_home.h"

// After the program's headers: Xlib defines Status, True and False as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace orlavine;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using orlavine::testing::check;
using orlavine::testing::eventually;
using orlavine::testing::failures;
using orlavine::testing::in_page;
using orlavine::testing::on_window_thread;
using orlavine::testing::page_shows;
using orlavine::testing::page_value;

namespace {

constexpr auto kPatience = 90s;
constexpr const char* A = "20250301-101500-123";
constexpr const char* B = "20250228-160000-000";
// Found as the page lays them out, in whichever language it shows.
constexpr const char* TITLE = "document.querySelector('textarea.ol-session-title')";
constexpr const char* NOTES = "document.querySelector('[role=tabpanel] textarea')";
constexpr const char* SEGMENT = "document.querySelectorAll('[data-testid=transcript-row] textarea')[1]";

// The keyboard of the display, as a user types on it: each key pressed and
// released over the window that has the focus.
class Keyboard {
 public:
  Keyboard() : display_(XOpenDisplay(nullptr)) {}
  ~Keyboard() {
    if (display_) XCloseDisplay(display_);
  }
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // The keyboard's focus to the program's main window (no window manager runs).
  void focus_main() {
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attrs;
      if (XGetWindowAttributes(display_, children[i], &attrs) && attrs.map_state == IsViewable && attrs.width >= 800) {
        XSetInputFocus(display_, children[i], RevertToParent, CurrentTime);
      }
    }
    if (children) XFree(children);
    XSync(display_, False);
  }

  void key(KeySym symbol) {
    const KeyCode code = XKeysymToKeycode(display_, symbol);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(30ms);  // a person's pace, which the page takes key by key
  }

  // Lower-case letters, digits and spaces.
  void type(const std::string& text) {
    for (const char c : text) key(c == ' ' ? XK_space : XStringToKeysym(std::string(1, c).c_str()));
  }

 private:
  Display* display_;
};

std::string js_string(const std::string& text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

void put_meeting(const std::string& id, const std::string& title, double started_at) {
  session::SessionRecord record;
  record.id = id;
  record.title = title;
  record.state = session::SessionState::Done;
  record.started_at = started_at;
  record.ended_at = started_at + 600;
  record.duration_seconds = 600;
  const std::vector<session::Segment> segments = {
      {1.0, 2.0, "Outros", "outros", "bom dia"},
      {3.0, 5.0, "Outros", "outros", "tudo certo"},
  };
  fs::create_directories(config::notes_dir());
  fs::create_directories(config::transcripts_dir());
  check(write_atomic(*session::record_path(id), session::session_record_to_json(record)).ok() &&
            write_atomic(*session::transcript_json_path(id), session::segments_to_json(segments)).ok(),
        "meeting " + title + " written");
}

std::string file_text(const fs::path& path) { return read_text_file(path).value_or("<missing>"); }

// An outside editor's save: a new file renamed over the notes.
void replace_notes_from_outside(const std::string& id, const std::string& text) {
  const fs::path path = *session::private_notes_path(id);
  orlavine::testing::write_file(path.string() + ".editor~", text);
  fs::rename(path.string() + ".editor~", path);
}

// Opens meeting `id` from the sidebar and waits for its page.
bool open_meeting(platform::GtkShell& shell, const std::string& id) {
  const std::string item = "document.querySelector('[data-session-id=\"" + id + "\"]')";
  if (!page_shows(shell, item)) {
    std::printf("     page: %s\n", page_value(shell, "return document.body.innerText.slice(0, 400);").c_str());
    return false;
  }
  (void)in_page(shell, item + ".click(); return true;");
  return page_shows(shell, "document.querySelector('[data-session-page=\"" + id + "\"] textarea.ol-session-title')");
}

// The keyboard's place at the end of a field of the page.
void into_field_end(platform::GtkShell& shell, Keyboard& keys, const std::string& field) {
  (void)in_page(shell, "const f = " + field + "; f.focus(); f.setSelectionRange(f.value.length, f.value.length); return true;");
  keys.focus_main();
}

bool field_is(platform::GtkShell& shell, const std::string& field, const std::string& value) {
  return page_shows(shell, field + " && " + field + ".value === " + js_string(value));
}

// Clicks the `index`th element that `selector` finds.
void click_nth(platform::GtkShell& shell, const std::string& selector, int index) {
  (void)in_page(shell, "document.querySelectorAll('" + selector + "')[" + std::to_string(index) + "].click(); return true;");
}

// The transcript toggle of the meeting page.
void open_transcript(platform::GtkShell& shell) {
  (void)in_page(shell, "[...document.querySelectorAll('button[aria-pressed]')].find((b) => "
                       "['Transcrição', 'Transcript'].includes(b.textContent.trim())).click(); return true;");
}

// Tells the script the program may now be ended, and waits for its end.
[[noreturn]] void ready_to_end() {
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(1h);
}

void sigterm(platform::GtkShell& shell, Keyboard& keys) {
  check(open_meeting(shell, A), "the meeting opens");
  into_field_end(shell, keys, TITLE);
  keys.type(" anual");
  check(field_is(shell, TITLE, "Planejamento anual"), "the title typed shows in its field");
  ::kill(::getpid(), SIGTERM);
}

void kill_phase(platform::GtkShell& shell, Keyboard& keys) {
  check(open_meeting(shell, A), "the meeting opens");
  click_nth(shell, "[role=tab]", 1);
  check(page_shows(shell, NOTES), "the notes tab shows");
  into_field_end(shell, keys, NOTES);
  keys.type(" e eu");
  // An outside editor saves the same notes meanwhile, otherwise: both are shown for the user to choose.
  replace_notes_from_outside(A, "Agenda de amanha");
  check(page_shows(shell, "document.querySelector('[data-notes-other]')?.textContent === 'Agenda de amanha'"),
        "the notes replaced from outside show beside the typing, for the user to choose");
  check(field_is(shell, NOTES, "Agenda e eu"), "the typing stays in the field");
  // Last, and not left: a title is saved only when its field is left.
  into_field_end(shell, keys, TITLE);
  keys.type(" dois");
  check(field_is(shell, TITLE, "Planejamento anual dois"), "the title typed shows in its field");
  ready_to_end();
}

void display_phase(platform::GtkShell& shell, Keyboard& keys) {
  check(open_meeting(shell, B), "the other meeting opens");
  // Nothing written to this meeting before: only the watch of its files can tell the page.
  click_nth(shell, "[role=tab]", 1);
  check(page_shows(shell, NOTES), "its notes tab shows");
  replace_notes_from_outside(B, "Escrita por fora");
  check(field_is(shell, NOTES, "Escrita por fora"), "notes an outside editor put in place of the file show in the open page");
  open_transcript(shell);
  check(page_shows(shell, SEGMENT), "the transcript panel shows the segment");
  into_field_end(shell, keys, SEGMENT);
  keys.type(" por aqui");
  check(field_is(shell, SEGMENT, "tudo certo por aqui"), "the segment typed shows in its field");
  ready_to_end();
}

void restore(platform::GtkShell& shell) {
  const fs::path record = *session::record_path(A);
  check(file_text(record).find("\"Planejamento anual\"") != std::string::npos, "the title typed before the kill was not stored");
  check(open_meeting(shell, A), "the meeting opens after the kill");
  check(field_is(shell, TITLE, "Planejamento anual dois"), "the title typed before the kill is back in its field");
  check(page_shows(shell, "document.querySelector('[data-title-draft]')"), "and offered: kept or dropped");
  check(page_shows(shell, "document.querySelector('[data-notes-other]')?.textContent === 'Agenda de amanha'"),
        "the notes tab shows the choice left open at the kill");
  check(field_is(shell, NOTES, "Agenda e eu"), "with the text typed before it");
  click_nth(shell, "[data-title-draft] button", 0);
  check(eventually([&] { return file_text(record).find("\"Planejamento anual dois\"") != std::string::npos; }, kPatience),
        "the title kept is stored");
  click_nth(shell, "[data-notes-conflict] button", 0);
  const fs::path notes = *session::private_notes_path(A);
  check(eventually([&] { return file_text(notes) == "Agenda e eu\n\nAgenda de amanha"; }, kPatience),
        "both notes are stored (" + file_text(notes) + ")");

  check(open_meeting(shell, B), "the other meeting opens after its display went away");
  check(field_is(shell, SEGMENT, "tudo certo por aqui"), "its transcript panel shows the segment as typed");
  click_nth(shell, "[data-transcript-draft] button", 0);
  const fs::path transcript = *session::transcript_json_path(B);
  check(eventually([&] { return file_text(transcript).find("tudo certo por aqui") != std::string::npos; }, kPatience),
        "the segment kept is stored");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "seed") {
    put_meeting(A, "Planejamento", 1740823500.0);
    put_meeting(B, "Entrevista", 1740758400.0);
    check(write_atomic(*session::private_notes_path(A), "Agenda").ok(), "its notes written");
    return failures == 0 ? 0 : 1;
  }
  int code = -1;
  {
    platform::GtkShell shell(context::app_context().shell_config(), orlavine::testing::embedded_ui_options());
    app::App application(shell, app::prepare_startup(), {"orlavine"});
    app::install(application);
    platform::on_end_signals([&application](int signal) { app::quit_on_signal(application, signal); });
    orlavine::testing::start_watchdog(300);
    std::thread driver([&]() {
      Keyboard keys;
      check(eventually([&]() { return on_window_thread<bool>(shell, [&]() { return shell.is_visible("main").value_or(false); }); },
                       kPatience),
            "the main window is shown");
      if (mode == "sigterm") return sigterm(shell, keys);
      if (mode == "kill") kill_phase(shell, keys);
      if (mode == "display") display_phase(shell, keys);
      if (mode == "restore") restore(shell);
      shell.exit(0);
    });
    code = shell.run({"orlavine"});
    driver.join();
  }
  check(code == 0, mode + ": the program ended with code 0 (" + std::to_string(code) + ")");
  if (mode == "sigterm") {
    const std::string record = file_text(*session::record_path(A));
    check(record.find("\"Planejamento anual\"") != std::string::npos, "the title typed at SIGTERM is stored: " + record);
  }
  std::printf("%s (%d failed)\n", failures == 0 ? "passed" : "failed", failures);
  return failures == 0 ? 0 : 1;
}
