// An assistant's burst of folder moves against the main window of the whole
// application, over a heavy user's library (one-hour meetings from
// bench_library), on a virtual display (run it under tests/desktop/run_desktop.sh).
//
// The window shows the meeting list; a 50 ms timer and the frame loop of the
// page note how late they run. First a quiet stretch, then MOVES calls of
// `add_meeting_to_folder` from an assistant, one after the other as an
// assistant sends them. Partway through the burst the user deletes the open
// meeting: a click on the confirm button of the deletion dialog. Printed:
//   - the page's longest frame and timer lag, quiet and during the burst (the deletion's frames
//     apart), and the lag of a 50 ms timer of the window thread (where the page's commands run);
//   - the burst's frames outside the deletion: median, 95th percentile and how many took over 50 ms;
//   - the deletion's longest frame with its confirm dialog coming in and up, and after the
//     confirm click until its row left;
//   - anchors, quiet: a frame that shows no change, and one that draws the sidebar again;
//   - the load of the machine;
//   - from the click to the `delete_session` call leaving the page, and to
//     its row leaving the list;
//   - the burst's calls (median and slowest answer);
//   - the page's program calls during the burst, by command.
//
//   run_desktop.sh burst_bench [COUNT=10000] [MOVES=100]
//
// With ORLAVINE_BENCH_DETAIL set, each frame of the deletion is printed too (its end and length).
//
// The library is written once into /tmp/orlavine-burst-bench-COUNT and reused.
#include <fmt/core.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "config/paths.h"
#include "core/json.h"
#include "mcp/mcp_raw_http.h"
#include "window_run.h"

using namespace orlavine;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

// Installs in the page: the lag of a 50 ms timer and of the frame loop, and the
// program calls the page makes (by command, and the time of the deletion's call).
constexpr const char* kProbe = R"(
  const probe = window.__burst = { lag: [], frames: [], calls: {}, deleteCalled: null, deleteAnswered: null };
  let due = performance.now() + 50;
  setInterval(() => { const now = performance.now(); probe.lag.push([now, now - due]); due = now + 50; }, 50);
  let last = null;
  const frame = (t) => { if (last !== null) probe.frames.push([t, t - last]); last = t; requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
  // The transport's message handler: every program call of the page goes through its postMessage.
  const handler = window.webkit.messageHandlers.orlavine;
  const post = handler.postMessage.bind(handler);
  const wrapped = (text) => {
    const message = JSON.parse(text);
    const name = message.name, at = performance.now();
    const answer = post(text);
    if (message.kind !== 'invoke') return answer;
    if (name === 'delete_session') probe.deleteCalled = at;
    answer.then((reply) => {
      const took = performance.now() - at;
      const entry = probe.calls[name] ??= { count: 0, ms: 0, max: 0, bytes: 0 };
      entry.count += 1; entry.ms += took; entry.max = Math.max(entry.max, took); entry.bytes += reply.length;
      if (name === 'delete_session') probe.deleteAnswered = performance.now();
    }, () => {});
    return answer;
  };
  try { handler.postMessage = wrapped; } catch (e) {}
  return handler.postMessage === wrapped;
)";

// The window thread's own lag: a 50 ms timer of its main loop, the longest delay since the last read.
struct WindowThreadLag {
  Steady::time_point due = Steady::now();
  std::atomic<double> longest_ms = 0;
};

gboolean window_thread_tick(gpointer data) {
  auto* lag = static_cast<WindowThreadLag*>(data);
  const auto now = Steady::now();
  const double late = std::chrono::duration<double, std::milli>(now - lag->due).count();
  if (late > lag->longest_ms) lag->longest_ms = late;
  lag->due = now + 50ms;
  return G_SOURCE_CONTINUE;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::stoul(argv[1]) : 10000;
  const int moves = argc > 2 ? std::stoi(argv[2]) : 100;
  const fs::path profile = fmt::format("/tmp/orlavine-burst-bench-{}", count);
  bench::LibraryShape shape;
  shape.meetings = count;
  const auto port = bench::mcp_port();
  const std::string victim = bench::meeting_id(count - 2);
  // Every run starts from the generated folders and meetings: the folder list as written, and the
  // files of the meeting the user deletes put back.
  const auto prepare = [&]() {
    const fs::path folders = config::folders_path();
    if (!fs::exists(profile / "folders.json.orig")) fs::copy_file(folders, profile / "folders.json.orig");
    fs::copy_file(profile / "folders.json.orig", folders, fs::copy_options::overwrite_existing);
    const fs::path kept = profile / "deleted-meeting";
    if (!fs::exists(kept)) {
      for (const fs::path& dir : std::vector<fs::path>{config::notes_dir(), config::transcripts_dir()}) {
        fs::create_directories(kept / dir.filename());
        for (const auto& entry : fs::directory_iterator(dir)) {
          if (entry.path().filename().string().starts_with(victim)) {
            fs::copy_file(entry.path(), kept / dir.filename() / entry.path().filename());
          }
        }
      }
    }
    for (const fs::path& dir : std::vector<fs::path>{config::notes_dir(), config::transcripts_dir()}) {
      for (const auto& entry : fs::directory_iterator(kept / dir.filename())) {
        fs::copy_file(entry.path(), dir / entry.path().filename(), fs::copy_options::overwrite_existing);
      }
    }
  };

  WindowThreadLag window_lag;
  return bench::run_window(profile, shape, prepare, [&](platform::GtkShell& shell) {
    shell.post([&window_lag] {
      window_lag.due = Steady::now() + 50ms;
      g_timeout_add(50, window_thread_tick, &window_lag);
    });
    using testing::page_shows;
    using testing::page_value;
    if (!page_shows(shell, "document.querySelectorAll('[data-session-id]').length > 5", 180s)) {
      fmt::print("the meeting list did not show\n");
      std::_Exit(1);
    }
    // The meeting the user will delete: the newest but one (its row is on screen).
    page_value(shell, "document.querySelector('[data-session-id=\"" + victim + "\"]').click(); return true;");
    const std::string remove_button = "document.querySelector('main button[aria-label=\"Excluir reunião\"], main "
                                      "button[aria-label=\"Delete meeting\"]')";
    page_shows(shell, remove_button, 60s);
    std::this_thread::sleep_for(3s);  // the page settles
    if (page_value(shell, kProbe) != "true") fmt::print("the page's calls could not be counted\n");
    std::this_thread::sleep_for(3s);  // the quiet stretch
    // The anchors of a frame, quiet: the least a frame that shows a change of the sidebar costs.
    const Json anchors = Json::parse(
        page_value(shell, std::string(bench::kFrameHelpers) + "return await anchors('nav');"), nullptr, false);
    const double quiet_end = std::stod(page_value(shell, "window.__burst.calls = {}; return performance.now();"));
    const double window_quiet = window_lag.longest_ms.exchange(0);

    // The burst: every 50th meeting from the newest into the first folder it is not in.
    std::vector<double> answers;
    std::thread assistant([&]() {
      for (int i = 0; i < moves; ++i) {
        const std::size_t n = count - 1 - static_cast<std::size_t>(i) * 3;
        const std::string args = fmt::format(R"({{"folder_id":"fld-bench-{:02}","meeting_id":"{}"}})",
                                             (n + 1) % shape.folders, bench::meeting_id(n));
        const auto t0 = Steady::now();
        testing::RawConnection c(port);
        c.send(testing::stateless_tool_call(port, "add_meeting_to_folder", args));
        const std::string& got = c.read_until("\"result\"", 60s);
        if (got.find("\"isError\":false") == std::string::npos) fmt::print("move {} failed: {}\n", i, got);
        answers.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
      }
    });
    // A third into the burst, the user deletes the open meeting: the button, then the dialog's confirm.
    while (answers.size() < static_cast<std::size_t>(moves / 3)) std::this_thread::sleep_for(5ms);
    const double asked = std::stod(page_value(shell, "const at = performance.now(); " + remove_button + ".click(); return at;"));
    page_shows(shell, "document.querySelector('[data-confirm-action]')", 60s);
    const double clicked = std::stod(page_value(shell,
        "const at = performance.now(); document.querySelector('[data-confirm-action]').click(); return at;"));
    page_shows(shell, "!document.querySelector('[data-session-id=\"" + victim + "\"]')", 120s);
    const double row_gone = std::stod(page_value(shell, "return performance.now();"));
    assistant.join();
    const auto burst_end = Steady::now();
    // The page has taken every announcement when the folder counts stop changing.
    std::this_thread::sleep_for(2s);
    // The deletion's dialog and the page's leaving animate: their frames (from the click on the
    // button to 300 ms after the row left) are told apart from the rest of the burst's.
    const std::string report = page_value(shell, fmt::format(R"(
      const p = window.__burst, from = {}, asked = {}, confirmed = {}, settled = {} + 300;
      const deleting = (t) => t >= asked && t <= settled;
      const max = (list, keep = () => true) => list.filter(([t]) => t >= from && keep(t)).reduce((m, [, v]) => Math.max(m, v), 0);
      const quiet = (list) => list.filter(([t]) => t < from).reduce((m, [, v]) => Math.max(m, v), 0);
      return {{ quietLag: quiet(p.lag), quietFrame: quiet(p.frames), burstLag: max(p.lag), burstFrame: max(p.frames),
        slowFrames: p.frames.filter(([t, v]) => t >= from && v > 100).length,
        otherFrame: max(p.frames, (t) => !deleting(t)), deletingFrame: max(p.frames, deleting),
        others: p.frames.filter(([t]) => t >= from && !deleting(t)).map(([, v]) => v),
        askingFrame: max(p.frames, (t) => t >= asked && t <= confirmed),
        leavingFrame: max(p.frames, (t) => t > confirmed && t <= settled),
        frameLog: JSON.stringify(p.frames.filter(([t]) => deleting(t)).map(([t, v]) => [Math.round(t - confirmed), Math.round(v)])),
        deleteCalled: p.deleteCalled, deleteAnswered: p.deleteAnswered, calls: p.calls }};)", quiet_end, asked, clicked,
        row_gone));
    (void)burst_end;
    const Json r = Json::parse(report, nullptr, false);
    if (!r.is_object()) {
      fmt::print("no report from the page: {}\n", report);
      std::_Exit(1);
    }
    fmt::print("{} meetings, {} moves: answers p50 {:.1f} ms, slowest {:.1f} ms\n", count, moves,
               percentile(answers, 0.5), percentile(answers, 1.0));
    fmt::print("load {}\n", bench::load_average());
    if (anchors.is_object()) {
      std::vector<double> still, drawn;
      for (const Json& v : anchors["still"]) still.push_back(v.get<double>());
      for (const Json& v : anchors["drawn"]) drawn.push_back(v.get<double>());
      fmt::print("anchors (quiet): a frame that shows no change {:.0f} ms, one that draws the sidebar again {:.0f} ms "
                 "(medians; slowest {:.0f} ms)\n", percentile(still, 0.5), percentile(drawn, 0.5), percentile(drawn, 1.0));
    }
    fmt::print("quiet: longest frame {:.0f} ms, timer lag {:.0f} ms\n", r["quietFrame"].get<double>(),
               r["quietLag"].get<double>());
    fmt::print("burst: longest frame {:.0f} ms ({} frames over 100 ms), timer lag {:.0f} ms\n",
               r["burstFrame"].get<double>(), r["slowFrames"].get<int>(), r["burstLag"].get<double>());
    fmt::print("burst: longest frame {:.0f} ms outside the deletion, {:.0f} ms from its button to its row gone\n",
               r["otherFrame"].get<double>(), r["deletingFrame"].get<double>());
    std::vector<double> others;
    for (const Json& v : r["others"]) others.push_back(v.get<double>());
    fmt::print("burst: frames outside the deletion: median {:.0f} ms, p95 {:.0f} ms, {} of {} over 50 ms\n",
               percentile(others, 0.5), percentile(others, 0.95),
               std::count_if(others.begin(), others.end(), [](double v) { return v > 50; }), others.size());
    fmt::print("deletion: longest frame {:.0f} ms from its button to the confirm click (the dialog coming in and up), "
               "{:.0f} ms from the click to its row gone\n", r["askingFrame"].get<double>(), r["leavingFrame"].get<double>());
    auto since_click = [&](const Json& at) { return at.is_number() ? fmt::format("{:.0f} ms", at.get<double>() - clicked) : std::string("never"); };
    fmt::print("window thread: timer lag {:.0f} ms quiet, {:.0f} ms during the burst\n", window_quiet,
               window_lag.longest_ms.load());
    fmt::print("deletion: call leaves the page {} after the click, answered {}, row gone {}\n",
               since_click(r["deleteCalled"]), since_click(r["deleteAnswered"]), since_click(Json(row_gone)));
    fmt::print("page calls during the burst: {}\n", r["calls"].dump());
    // With ORLAVINE_BENCH_DETAIL: each frame from the deletion's button to 300 ms after its row left.
    if (std::getenv("ORLAVINE_BENCH_DETAIL")) {
      fmt::print("frames of the deletion (end in ms from the confirm click, length in ms): {}\n", r["frameLog"].get<std::string>());
    }
  });
}
