/*
 * Lists the processes that are recording through the PulseAudio server and names running processes
 * from /proc. One object serves both interfaces: active_capture_pids queries the server and stores
 * the binaries its clients declare, and snapshot lays those names over what /proc says. Overrides
 * are therefore as fresh as the last successful listing, and mutex_ guards them and the
 * connection.
 */
#include "platform/linux/pulse_sessions.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/pulse_loop.h"

namespace orlavine::platform {
namespace {

// A server that does not answer within this is treated as failed.
constexpr pa_usec_t CALL_LIMIT_US = 2 * PA_USEC_PER_SEC;

// The whole text must be a number, so "123" parses while "123a", "self", an empty string or an
// overflowing value give nothing.
std::optional<ProcessId> parse_pid(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::string_view s(text);
  ProcessId pid = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), pid);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return pid;
}

struct StreamInfo {
  std::optional<ProcessId> pid;
  std::string binary;
  bool corked = false;
};

// Lives on the caller's stack while the loop's thread fills it, so no callback may run after the
// call has returned.
struct StreamList {
  pa_threaded_mainloop* ml;
  std::vector<StreamInfo> streams;
};

// /proc/<pid>/exe's file name, else the kernel's short name.
std::string process_name(const std::filesystem::path& dir) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink(dir / "exe", ec);
  if (!ec && !exe.filename().empty()) return exe.filename().string();
  // The exe link of another user's process is usually unreadable; comm is readable, but the kernel
  // cuts it to 15 characters.
  std::ifstream comm(dir / "comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

class PulseCaptureStreams final : public AudioSessions, public ProcessTable {
 public:
  Result<std::vector<ProcessId>> active_capture_pids() override {
    std::lock_guard guard(mutex_);
    if (!loop_ || pa_context_get_state(loop_->ctx()) != PA_CONTEXT_READY) {
      // Dropped first, so a failed connect leaves loop_ null and the next call tries again.
      loop_.reset();
      loop_ = TRY(PulseLoop::connect());
    }
    PulseLoop::Lock lock(*loop_);
    StreamList list{loop_->ml(), {}};
    pa_operation* op = pa_context_get_source_output_info_list(
        loop_->ctx(),
        [](pa_context*, const pa_source_output_info* info, int eol, void* p) {
          auto* l = static_cast<StreamList*>(p);
          if (eol != 0 || info == nullptr) {
            signal_loop(l->ml);
            return;
          }
          const char* binary = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
          l->streams.push_back({parse_pid(pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID)),
                                binary != nullptr ? binary : "", info->corked != 0});
        },
        &list);
    // Checked here because wait_for_within counts a null operation as done.
    if (op == nullptr) return Err(loop_->last_error("pa_context_get_source_output_info_list"));
    if (!loop_->wait_for_within(lock, op, CALL_LIMIT_US)) {
      return Err("pa_context_get_source_output_info_list: o servidor de som não respondeu");
    }
    std::vector<ProcessId> pids;
    // Cleared only after a good reply: a failed listing keeps the earlier names.
    declared_.clear();
    for (const StreamInfo& s : list.streams) {
      if (!s.pid) continue;
      if (!s.binary.empty()) declared_[*s.pid] = s.binary;
      // Paused streams still declare a name above, but do not count as capturing. A process with
      // two running streams is listed twice.
      if (!s.corked) pids.push_back(*s.pid);
    }
    return pids;
  }

  Result<std::map<ProcessId, std::string>> snapshot() override {
    std::map<ProcessId, std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it("/proc", ec);
    if (ec) return Err(Error::os(ec.value()).context("/proc"));
    for (const auto& entry : it) {
      auto pid = parse_pid(entry.path().filename().c_str());
      if (pid) names[*pid] = process_name(entry.path());
    }
    std::lock_guard guard(mutex_);
    for (const auto& [pid, binary] : declared_) names[pid] = binary;
    return names;
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<PulseLoop> loop_;
  std::map<ProcessId, std::string> declared_;  // from the last listing
};

}  // namespace

// Both pointers share one object, which is how snapshot sees the declared names. The server is
// first contacted by active_capture_pids.
CaptureStreamProbe make_pulse_capture_probe() {
  auto streams = std::make_shared<PulseCaptureStreams>();
  return {streams, streams};
}

}  // namespace orlavine::platform
