// Opening a meeting and typing in the search box of the whole application's
// main window, over a heavy user's library (one-hour meetings from
// bench_library), on a virtual display (run it under tests/desktop/run_desktop.sh).
//
// Timed in the page, each beside its anchor of the same run:
//   - opening: a click on a row of the list: the click's own task, the first
//     frame after the page changed, and the frame that shows the meeting's page;
//     the anchors are a frame that shows no change and a frame that draws the
//     content sheet again (on a virtual display, the drawing of a frame is most
//     of its cost, and no change to the sheet can cost less);
//   - keys: a word typed letter by letter into the search box, then taken back
//     with Backspace until the whole list is back, ROUNDS times. A key's work on
//     the page is its task (the event, the page's render and a forced layout)
//     plus the drawing of the frame that follows (from that frame's start to the
//     first task after it), leaving out the wait for the frame itself; the
//     anchor is a key that changes nothing shown (a space after the word). The
//     keys are also given by kind: the first letter, the letters that narrow
//     the query, the Backspaces that widen it, and the Backspace to all.
// The load of the machine is printed with them.
//
//   run_desktop.sh window_bench [COUNT=10000] [OPENS=15] [ROUNDS=3] [WORD=planejamento]
//
// WORD is the word typed (one of the generated titles' words, in lower case).
//
// The library is the burst bench's (/tmp/orlavine-burst-bench-COUNT), written once and reused;
// this bench changes nothing in it.
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "window_run.h"

using namespace orlavine;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Runs in the page: opens each meeting of `ids` in turn. For each, from the click: its task, the
// first frame after the page first changed (a node or attribute anywhere), and the end of the
// drawing of the first frame that shows the meeting's page. Then the anchors.
constexpr const char* kOpenings = R"(
  const ids = %IDS%;
  const opened = [], changed = [], own = [];
  for (const id of ids) {
    const row = document.querySelector(`[data-session-id="${id}"]`);
    if (!row) continue;
    await frame(); await frame();
    let first = null;
    const watch = new MutationObserver(() => { if (first === null) first = performance.now(); });
    watch.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    const start = performance.now();
    row.click();
    await Promise.resolve();  // the page's render of the click runs in the task's microtasks
    own.push(performance.now() - start);
    let firstFrame = null;
    for (;;) {
      const at = await frame();
      if (first !== null && firstFrame === null) firstFrame = at;
      if (document.querySelector(`[data-testid="session-page"][data-session-page="${id}"]`)) break;
    }
    opened.push(await task() - start);
    changed.push((firstFrame ?? performance.now()) - start);
    watch.disconnect();
    await new Promise((resolve) => setTimeout(resolve, 400));
  }
  return { opened, changed, own, ...await anchors('main') };
)";

// Runs in the page: types each text of `texts` into the search box (the whole value, as a key
// leaves it). For each: the key's task, and the drawing of the frame after it.
constexpr const char* kKeys = R"(
  const texts = %TEXTS%;
  const field = document.querySelector('input[type=search]');
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  const keys = [];
  for (const text of texts) {
    await frame(); await frame();
    const start = performance.now();
    setValue.call(field, text);
    field.dispatchEvent(new Event('input', { bubbles: true }));
    await Promise.resolve();
    document.querySelector('[data-session-groups], [data-empty-list]')?.getBoundingClientRect();
    void document.body.offsetHeight;
    const own = performance.now() - start;
    const drawn = await frame();
    const after = await task();
    keys.push({ text, own, drawing: after - drawn, toFrame: after - start,
      rows: document.querySelectorAll('[data-session-id]').length });
  }
  return keys;
)";

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

std::vector<double> numbers(const Json& list) {
  std::vector<double> out;
  if (list.is_array()) {
    for (const Json& v : list) out.push_back(v.get<double>());
  }
  return out;
}

std::string figures(const std::vector<double>& v) {
  return fmt::format("median {:.0f} ms, slowest {:.0f} ms", percentile(v, 0.5), percentile(v, 1.0));
}

std::string replaced(std::string text, const std::string& mark, const std::string& by) {
  text.replace(text.find(mark), mark.size(), by);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::stoul(argv[1]) : 10000;
  const std::size_t opens = argc > 2 ? std::stoul(argv[2]) : 15;
  const int rounds = argc > 3 ? std::stoi(argv[3]) : 3;
  const std::string word = argc > 4 ? argv[4] : "planejamento";
  bench::LibraryShape shape;
  shape.meetings = count;
  const fs::path profile = fmt::format("/tmp/orlavine-burst-bench-{}", count);
  return bench::run_window(profile, shape, [] {}, [&](platform::GtkShell& shell) {
    using testing::page_shows;
    using testing::page_value;
    if (!page_shows(shell, "document.querySelectorAll('[data-session-id]').length > 5", 180s) ||
        !page_shows(shell, testing::kPageAtRest, 60s)) {
      fmt::print("the meeting list did not show\n");
      std::_Exit(1);
    }
    std::this_thread::sleep_for(3s);  // the page settles
    fmt::print("{} meetings; load {} at the start\n", count, bench::load_average());

    // The eight newest meetings, on screen without a scroll, opened in turn and again (each opening
    // another meeting than the one open; a row not drawn is passed over, and the count printed).
    Json ids = Json::array();
    for (std::size_t i = 0; i < opens; ++i) ids.push_back(bench::meeting_id(count - 1 - i % 8));
    const Json opened = Json::parse(page_value(shell, std::string(bench::kFrameHelpers) + replaced(kOpenings, "%IDS%", ids.dump()), 600s),
                                    nullptr, false);
    if (!opened.is_object()) {
      fmt::print("no openings from the page\n");
      std::_Exit(1);
    }
    fmt::print("opening ({} meetings): the click's task {}; first changed frame {}; meeting's page drawn {}\n",
               numbers(opened["opened"]).size(), figures(numbers(opened["own"])),
               figures(numbers(opened["changed"])), figures(numbers(opened["opened"])));
    fmt::print("anchors: a frame that shows no change {}; a frame that draws the content sheet again {}\n",
               figures(numbers(opened["still"])), figures(numbers(opened["drawn"])));

    // A word of the generated titles, typed and taken back; the anchor's space after it.
    Json texts = Json::array();
    for (int r = 0; r < rounds; ++r) {
      for (std::size_t i = 1; i <= word.size(); ++i) texts.push_back(word.substr(0, i));
      texts.push_back(word + " ");
      for (std::size_t i = word.size(); i-- > 0;) texts.push_back(word.substr(0, i));
    }
    const Json keys = Json::parse(page_value(shell, bench::kFrameHelpers + replaced(kKeys, "%TEXTS%", texts.dump()), 600s),
                                  nullptr, false);
    if (!keys.is_array()) {
      fmt::print("no keys from the page\n");
      std::_Exit(1);
    }
    // By kind: the first letter typed into an empty box, a letter that narrows a query, a Backspace
    // that widens one, and the Backspace that brings the whole list back.
    std::vector<double> work, first, narrow, widen, back, anchor, to_frame;
    std::string previous;
    for (const Json& key : keys) {
      const std::string text = key["text"].get<std::string>();
      const double w = key["own"].get<double>() + key["drawing"].get<double>();
      if (text.ends_with(' ')) {
        anchor.push_back(w);
      } else {
        work.push_back(w);
        to_frame.push_back(key["toFrame"].get<double>());
        if (text.size() == 1 && previous.empty()) first.push_back(w);
        else if (text.size() > previous.size()) narrow.push_back(w);
        else if (!text.empty()) widen.push_back(w);
        else back.push_back(w);
      }
      if (std::getenv("ORLAVINE_BENCH_DETAIL")) {
        fmt::print("  '{}' {} rows: task {:.1f} ms, drawing {:.1f} ms\n", text, key["rows"].get<int>(),
                   key["own"].get<double>(), key["drawing"].get<double>());
      }
      previous = text;
    }
    fmt::print("keys ({}): page work {}, over 16 ms: {}; to the frame drawn {}\n", work.size(), figures(work),
               std::count_if(work.begin(), work.end(), [](double v) { return v > 16; }), figures(to_frame));
    fmt::print("  first key {}; narrowing {}; widening {}; Backspace to all {}\n", figures(first), figures(narrow),
               figures(widen), figures(back));
    fmt::print("anchor key (a space, nothing shown changes): page work {}\n", figures(anchor));
    fmt::print("load {} at the end\n", bench::load_average());
  });
}
