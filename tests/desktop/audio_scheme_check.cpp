// The audio scheme on the real GTK shell, and the loopback route that serves
// it to the media player: requests for a 200 MB recording, one for a range
// from its middle and one for all of it, are answered (206, 200) while the
// route's serving grows the shell's resident set by less than 32 MB: the
// body goes out as it is read, never gathered first. How much the web view
// pulls before it drops a body it cannot hand to the script varies and is
// only printed. Run under Xvfb and a private session bus (run_desktop.sh).
// Exit code 0 when every check passed.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/audio_scheme.h"
#include "config/paths.h"
#include "context/context.h"
#include "desktop/app_on_desktop.h"
#include "desktop/check_report.h"
#include "platform/linux/gtk_shell.h"
#include "support/raw_http.h"
#include "transcribe/wav_fixtures.h"
#include "ui_assets/ui_assets.h"

using orlavine::Json;
using orlavine::Result;
using namespace orlavine::platform;
namespace fs = std::filesystem;
using orlavine::testing::check;
using orlavine::testing::failures;

namespace {

constexpr const char* ID = "20250105-143000-123";
constexpr uint64_t FILE_SIZE = 200ull * 1024 * 1024;
constexpr long GROWTH_LIMIT_KB = 32 * 1024;

// Resident set of this process in kB (VmRSS), or -1 when unreadable.
long resident_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// A silent 16 kHz mono 16-bit WAV of FILE_SIZE bytes; sparse, so it costs no disk.
bool write_long_wav(const fs::path& path) {
  const std::string h =
      orlavine::testing::wav_bytes(1, 1, 16000, 16, "", static_cast<uint32_t>(FILE_SIZE - 44));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  const bool ok = ::write(fd, h.data(), h.size()) == static_cast<ssize_t>(h.size()) &&
                  ::ftruncate(fd, static_cast<off_t>(FILE_SIZE)) == 0;
  ::close(fd);
  return ok;
}

// Asks for `path` with an optional Range and reads the answer to its end, keeping nothing;
// the number of body bytes.
uint64_t drain(const std::string& origin, const std::string& path, const std::string& range) {
  orlavine::testing::RawClient client(origin);
  client.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + (range.empty() ? "" : "Range: " + range + "\r\n") +
              "\r\n");
  std::string head;
  uint64_t body = 0;
  for (std::string piece; !(piece = client.read_some()).empty();) {
    if (head.find("\r\n\r\n") == std::string::npos) {
      head += piece;
      const size_t end = head.find("\r\n\r\n");
      if (end != std::string::npos) body += head.size() - end - 4;
    } else {
      body += piece.size();
    }
  }
  return body;
}

}  // namespace

int main() {
  // The recordings and every other file of the program stay in this folder.
  const fs::path home = orlavine::testing::desktop_home("orlavine-audio-check");
  fs::create_directories(home / "cache");
  fs::create_directories(orlavine::config::recordings_dir());
  check(write_long_wav(orlavine::config::recordings_dir() / (std::string(ID) + "_voce.wav")), "a 200 MB recording");

  // Every request the scheme answered: its range, its status and how many body bytes the web view pulled.
  struct Seen {
    std::string range;
    int status;
    std::shared_ptr<std::atomic<uint64_t>> sent;
  };
  std::mutex seen_mutex;
  std::vector<Seen> seen;
  GtkShell shell(orlavine::context::app_context().shell_config(), orlavine::testing::embedded_ui_options());
  shell.register_scheme(std::string(kAudioScheme), [&](const SchemeRequest& request) {
    SchemeResponse response = orlavine::app::serve_audio(request);
    auto sent = orlavine::testing::count_pulled_body(response);
    std::lock_guard guard(seen_mutex);
    seen.push_back({request.header("range").value_or(""), response.status, sent});
    return response;
  });
  shell.on_ready([&] { (void)shell.show("main"); });

  orlavine::testing::start_watchdog(150);

  // The highest resident set seen while the media element works, sampled every 10 ms.
  std::atomic<long> peak{0};
  std::atomic<bool> sampling{false};
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      if (sampling) peak = std::max(peak.load(), resident_kb());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });

  // Reads the whole body of a request for the recording, from a world of its own (the page's
  // content policy lets only media elements reach the scheme), and gives back its status.
  // Asks for the recording from a world of its own (the page's content policy lets only media
  // elements reach the scheme) and reads what comes back. A Range header needs a CORS request,
  // which the answer (made for media elements) does not allow: that fetch fails once the headers
  // are in, after the shell has answered.
  auto fetch_body = [&](const std::string& range, std::function<void(Result<std::string>)> done) {
    const std::string url = std::string(kAudioScheme) + "://localhost/" + ID + "/voce";
    const std::string init = range.empty() ? "{ mode: 'no-cors', cache: 'no-store' }"
                                           : "{ headers: { Range: '" + range + "' }, cache: 'no-store' }";
    shell.call_page_function("main",
                             "try { const r = await fetch('" + url + "', " + init +
                                 "); await r.arrayBuffer(); return r.type; } catch (e) { return String(e); }",
                             std::move(done), "orlavine-check");
  };
  auto last_request = [&]() {
    std::lock_guard guard(seen_mutex);
    return seen.empty() ? Seen{"(none)", 0, std::make_shared<std::atomic<uint64_t>>(0)} : seen.back();
  };

  long baseline = 0;
  bool started = false;
  shell.on_page_loaded([&](const std::string& label, const std::string&) {
    if (label != "main" || started) return;
    started = true;
    baseline = resident_kb();
    peak = baseline;
    sampling = true;
    const uint64_t middle = FILE_SIZE / 2;
    fetch_body("bytes=" + std::to_string(middle) + "-", [&, middle](Result<std::string> r) {
      const Seen ranged = last_request();
      std::printf("ranged fetch: %s, %llu bytes pulled\n", r ? r->c_str() : "-", static_cast<unsigned long long>(ranged.sent->load()));
      check(ranged.range == "bytes=" + std::to_string(middle) + "-" && ranged.status == 206,
            "the range from the middle was answered with 206 (\"" + ranged.range + "\", " +
                std::to_string(ranged.status) + ")");
      fetch_body("", [&](Result<std::string> whole) {
        sampling = false;
        const Seen all = last_request();
        std::printf("whole fetch: %s, %llu bytes pulled\n", whole ? whole->c_str() : "-", static_cast<unsigned long long>(all.sent->load()));
        check(all.range.empty() && all.status == 200, "the whole recording was answered with 200");
        // Only printed: what the web view keeps of the bodies it pulls through the scheme is its
        // own, and grows with the machine's load (from 17 MB to all 200 MB of the recording).
        std::printf("resident set through the scheme: %ld kB at start, %ld kB at most\n", baseline, peak.load());
        // The route is this program's code alone: its own growth is measured from here.
        baseline = resident_kb();
        peak = baseline;
        sampling = true;
        // The same two requests on the media player's loopback route, read to the end by a
        // client of this process that keeps no more than one piece.
        const std::string base = shell.audio_base();
        check(base.starts_with("http://127.0.0.1:"), "the recordings' base is the loopback route: " + base);
        std::thread([&, base, middle] {
          const std::string origin = base.substr(0, base.find('/', 7));
          const std::string path = base.substr(origin.size()) + ID + "/voce";
          for (const std::string& range : {"bytes=" + std::to_string(middle) + "-", std::string()}) {
            const uint64_t body = drain(origin, path, range);
            const Seen answered = last_request();
            std::printf("route %s: %d, %llu body bytes read\n", range.empty() ? "whole" : range.c_str(),
                        answered.status, static_cast<unsigned long long>(body));
            const uint64_t expected = range.empty() ? FILE_SIZE : FILE_SIZE - middle;
            check(answered.range == range && answered.status == (range.empty() ? 200 : 206) && body == expected,
                  "the route streamed the " + std::string(range.empty() ? "whole recording" : "range from the middle"));
          }
          sampling = false;
          const long growth = peak - baseline;
          std::printf("resident set through the route: %ld kB at start, %ld kB at most\n", baseline, peak.load());
          check(growth < GROWTH_LIMIT_KB, "resident memory through the route grew by " + std::to_string(growth) + " kB");
          shell.post([&] { shell.exit(failures == 0 ? 0 : 1); });
        }).detach();
      });
    });
  });

  const int code = shell.run({"orlavine"});
  done = true;
  sampler.join();
  std::error_code ec;
  fs::remove_all(home, ec);
  std::printf("%s (%d failed)\n", code == 0 ? "passed" : "failed", failures);
  return code;
}
