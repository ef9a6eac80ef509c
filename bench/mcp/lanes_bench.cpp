// Quick local reads beside slow remote calls: eight `query_meetings` calls
// wait on a service that holds every request, and meanwhile a client asks for
// `get_recording_status` and `list_meetings` (first page of a 500-meeting
// library), each call on a new connection, without a session.
//
// Printed: each read's answer time (p50, p99, max) over the samples, or how
// many of them got no answer within the per-call limit.
//
// Usage: mcp_lanes_bench [slow calls (8)] [samples of each read (40)] [limit per call in ms (2000)]
#include <fmt/core.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/paths.h"
#include "fakes/fake_service.h"
#include "mcp/fixture_library.h"
#include "mcp/mcp_raw_http.h"
#include "mcp/server.h"
#include "platform/fake/fake_credential_store.h"

namespace {

using namespace orlavine;
using Steady = std::chrono::steady_clock;
using testing::RawConnection;

constexpr int kMeetings = 500;

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Answer times of `samples` calls of `tool`; a call not answered within
// `limit` counts as missed.
void measure(uint16_t port, std::string_view tool, std::string_view arguments, int samples,
             std::chrono::milliseconds limit) {
  std::vector<double> answered;
  const std::string request = testing::stateless_tool_call(port, tool, arguments);
  for (int i = 0; i < samples; ++i) {
    const auto t0 = Steady::now();
    RawConnection c(port);
    c.send(request);
    const std::string& got = c.read_until("\"result\"", std::chrono::ceil<std::chrono::seconds>(limit));
    const double ms = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
    if (got.find("\"result\"") != std::string::npos && ms <= static_cast<double>(limit.count())) {
      answered.push_back(ms);
    }
  }
  if (answered.empty()) {
    fmt::print("{:22} none of {} answered within {} ms\n", tool, samples, limit.count());
    return;
  }
  fmt::print("{:22} p50 {:7.2f} ms  p99 {:7.2f} ms  max {:7.2f} ms  ({} of {} answered within {} ms)\n", tool,
             percentile(answered, 0.5), percentile(answered, 0.99), percentile(answered, 1.0), answered.size(), samples,
             limit.count());
}

}  // namespace

int main(int argc, char** argv) {
  const int slow = argc > 1 ? std::atoi(argv[1]) : 8;
  const int samples = argc > 2 ? std::atoi(argv[2]) : 40;
  const std::chrono::milliseconds limit(argc > 3 ? std::atoi(argv[3]) : 2000);

  char pattern[] = "/tmp/orlavine-lanes-XXXXXX";
  const std::filesystem::path home = ::mkdtemp(pattern);
  config::set_profile_dir_override(home);
  for (int i = 0; i < kMeetings; ++i) {
    testing::FixtureMeeting m;
    m.id = fmt::format("2024{:02}{:02}-{:02}{:02}00-{:03}", 1 + i % 12, 1 + (i / 12) % 28, i / 60 % 24, i % 60, i);
    m.title = fmt::format("Reunião semanal {}", i);
    m.duration_seconds = 1800;
    m.summary = "## Resumo\nPróximos passos.";
    m.roster = std::vector<std::string>{"Ana Souza", fmt::format("Colega {}", i % 50)};
    m.utterances = {{"Você", "Bom dia a todos."}, {"Ana Souza", "Vamos começar."}};
    testing::write_meeting(m);
  }

  auto service = std::make_unique<testing::FakeService>();
  service->hold();
  auto credentials = std::make_shared<platform::FakeCredentialStore>();
  (void)credentials->write(config::ACCOUNT_CREDENTIAL, "tok-bench");
  auto status =
      std::make_shared<mcp::McpStatusCell>(mcp::McpStatus{true, false, mcp::mcp_url(0), std::nullopt, std::nullopt});
  mcp::McpContext context;
  context.config = std::make_shared<config::Config>();
  context.credentials = credentials;
  context.sessions = session::create_session_manager().manager;
  auto server = mcp::run_mcp_server(0, status, context);
  if (!server) return 1;
  const uint16_t port = server->port();

  fmt::print("alone:\n");
  measure(port, "get_recording_status", "{}", samples, limit);
  measure(port, "list_meetings", "{}", samples, limit);

  std::vector<std::unique_ptr<RawConnection>> waiting;
  for (int i = 0; i < slow; ++i) {
    waiting.push_back(std::make_unique<RawConnection>(port));
    waiting.back()->send(testing::stateless_tool_call(port, "query_meetings", R"({"query":"o que foi decidido?"})"));
  }
  if (!service->wait_for_in_flight(static_cast<std::size_t>(slow))) {
    fmt::print("the slow calls did not all reach the service\n");
    return 1;
  }
  fmt::print("with {} query_meetings waiting on the service:\n", slow);
  measure(port, "get_recording_status", "{}", samples, limit);
  measure(port, "list_meetings", "{}", samples, limit);

  service->release();
  for (auto& c : waiting) c->read_all();
  server.reset();
  service.reset();
  std::filesystem::remove_all(home);
  return 0;
}
