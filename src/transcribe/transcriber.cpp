#include "transcribe/transcriber.h"

#include <stdlib.h>
#include <unistd.h>

#include <fmt/format.h>

#include <utility>

namespace orlavine::transcribe {

void ChunkLedger::add_request() {
  std::lock_guard lock(mutex_);
  ++requested_;
}

void ChunkLedger::add_failure(FailedChunk chunk) {
  std::lock_guard lock(mutex_);
  failed_.push_back(std::move(chunk));
}

std::size_t ChunkLedger::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

std::vector<FailedChunk> ChunkLedger::take_failures() {
  std::lock_guard lock(mutex_);
  return std::exchange(failed_, {});
}

session::MissingChunks ChunkLedger::missing(std::size_t total) const {
  std::lock_guard lock(mutex_);
  session::MissingChunks out;
  out.failed = failed_.size();
  out.total = total;
  if (!failed_.empty()) out.last_error = failed_.back().error;
  return out;
}

Result<std::shared_ptr<TranscriberSettings>> transcriber_settings(const config::Config& config,
                                                                  const AccountToken& account_token) {
  const config::Language language = config::configured_transcription_language(config);
  std::string token = TRY(account_token());
  auto settings = std::make_shared<TranscriberSettings>();
  settings->token = std::move(token);
  if (language == config::Language::Pt) {
    settings->language = "pt";
    settings->prompt = std::string(PROMPT_PT);
  } else if (language == config::Language::En) {
    settings->language = "en";
    settings->prompt = std::string(PROMPT_EN);
  }
  return settings;
}

Result<std::filesystem::path> create_stt_temp_dir() {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return Err(Error::os(ec.value()));
  std::filesystem::create_directories(base, ec);
  if (ec) return Err(Error::os(ec.value()));
  // mkdtemp picks a name nobody holds and makes it private, so another user
  // of the shared temporary folder can neither predict nor pre-create it.
  std::string name = (base / fmt::format("orlavine-stt-{}-XXXXXX", ::getpid())).string();
  if (::mkdtemp(name.data()) == nullptr) return Err(Error::last_os());
  return std::filesystem::path(name);
}

}  // namespace orlavine::transcribe
