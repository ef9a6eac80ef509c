// The assistant server on a fixture library, for the end-to-end client test:
// a temporary HOME with three meetings (one with a recording), one folder, a
// signed-in account and a free port. Standard output gets the URL on the
// first line, the data folder on the second, then one line per event the
// server sends to the windows ("event<TAB>name<TAB>payload"). The service is
// wherever ORLAVINE_API_BASE points. It runs until standard input closes.
#include <cmath>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <string>

#include "config/config.h"
#include "config/paths.h"
#include "core/fs.h"
#include "mcp/fixture_library.h"
#include "mcp/server.h"
#include "platform/fake/fake_credential_store.h"
#include "session/folders.h"
#include "session/session_manager.h"
#include "support/temp_home.h"

namespace {

using namespace orlavine;

class PrintedEvents final : public platform::EventSink {
 public:
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    std::cout << "event\t" << event << '\t' << payload.dump() << std::endl;
  }

 private:
  std::mutex mutex_;
};

// Two seconds of a 440 Hz tone, 16-bit mono at 48 kHz.
std::string tone_wav() {
  const uint32_t rate = 48000, samples = 2 * rate, bytes = samples * 2;
  std::string out;
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  out += "RIFF";
  put(36 + bytes, 4);
  out += "WAVEfmt ";
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(rate, 4);
  put(rate * 2, 4);
  put(2, 2);
  put(16, 2);
  out += "data";
  put(bytes, 4);
  for (uint32_t i = 0; i < samples; ++i) {
    const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / rate));
    put(static_cast<uint16_t>(v), 2);
  }
  return out;
}

}  // namespace

int main() {
  namespace testing = orlavine::testing;
  testing::TempDir home;
  config::set_profile_dir_override(home.path());
  for (const auto& meeting : testing::small_library()) testing::write_meeting(meeting);
  testing::FixtureMeeting long_one{"20250201-090000-000", "Workshop longo", 3600};
  for (int i = 0; i < 200; ++i) long_one.utterances.push_back({"Ana Souza", "Frase número " + std::to_string(i) + " do workshop."});
  testing::write_meeting(long_one);
  (void)write_atomic(*session::recording_path("20250305-143000-500", "voce", ".wav"), tone_wav());
  (void)session::folders_save({session::Folder{"fld-e2e", "Projetos", "", 1741000000.5, {"20250303-100000-000"}}});

  auto status =
      std::make_shared<mcp::McpStatusCell>(mcp::McpStatus{true, false, mcp::mcp_url(0), std::nullopt, std::nullopt});
  auto credentials = std::make_shared<platform::FakeCredentialStore>();
  (void)credentials->write(config::ACCOUNT_CREDENTIAL, "tok-e2e");
  auto created = session::create_session_manager();

  mcp::McpContext context;
  context.config = std::make_shared<config::Config>();
  context.events = std::make_shared<PrintedEvents>();
  context.folders = [] {
    std::vector<search::FolderRef> refs;
    for (auto& f : session::folders_list()) refs.push_back({f.id, f.title, f.session_ids});
    return refs;
  };
  context.sessions = created.manager;
  context.credentials = credentials;
  context.account_token = []() -> Result<std::string> { return std::string("tok-e2e"); };
  auto server = mcp::run_mcp_server(0, status, context);
  if (!server) return 1;
  std::cout << mcp::read_mcp_status(*status).url << '\n' << config::data_dir().string() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
