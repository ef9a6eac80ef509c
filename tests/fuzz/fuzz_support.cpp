/*
 * Builds one temporary profile folder per process and points the config paths at it, so targets
 * read and write there. The first call to fuzz_profile() does the setup, and later calls return
 * the same path. write_bytes() does not trigger that setup, while fuzz_mcp_context() does.
 */
#include "fuzz_support.h"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "config/paths.h"
#include "session/folders.h"
#include "session/record.h"
#include "session/store.h"
#include "session/transcript.h"

namespace orlavine::fuzz {

namespace fs = std::filesystem;

namespace {

fs::path make_profile() {
  std::string tmpl = (fs::temp_directory_path() / "orlavine-fuzz-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so the path is taken from tmpl only after the call.
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  const fs::path dir = tmpl;
  // Must come before the lines below, which get their folders from config.
  config::set_profile_dir_override(dir);
  for (const fs::path& sub : {config::recordings_dir(), config::transcripts_dir(), config::notes_dir()}) fs::create_directories(sub);

  session::SessionRecord record;
  record.id = std::string(FUZZ_MEETING_ID);
  record.title = "Reunião de planejamento";
  record.state = session::SessionState::Done;
  record.started_at = 1735732800.0;
  record.ended_at = 1735736400.0;
  record.duration_seconds = 3600.0;
  if (!session::save_session_record(record).ok()) std::abort();
  const std::vector<session::Segment> segments = {{0.0, 2.5, "Você", "voce", "Bom dia, vamos revisar o orçamento."},
                                                  {2.5, 6.0, "Outros", "outros", "Combinado, começo pelos custos."}};
  if (!session::write_transcript(record.id, segments).ok()) std::abort();
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(fuzz_profile(), ignored);
  });
  return dir;
}

}  // namespace

const fs::path& fuzz_profile() {
  static const fs::path dir = make_profile();
  return dir;
}

// Truncating keeps a shorter input from leaving the tail of the previous one, and binary mode
// keeps its bytes unchanged. A failed open also ends in the abort.
fs::path write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
  return path;
}

// The context keeps a plain pointer to `clock`, so the clock must outlive it.
std::shared_ptr<mcp::McpContext> fuzz_mcp_context(Clock& clock) {
  fuzz_profile();
  auto context = std::make_shared<mcp::McpContext>();
  context->config = std::make_shared<config::Config>();
  context->clock = &clock;
  // Lists the folders anew on each call.
  context->folders = [] {
    std::vector<search::FolderRef> refs;
    for (auto& f : session::folders_list()) refs.push_back({f.id, f.title, f.session_ids});
    return refs;
  };
  return context;
}

}  // namespace orlavine::fuzz
