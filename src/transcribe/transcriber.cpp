#include "transcribe/transcriber.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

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

namespace {

constexpr std::string_view SCRATCH_PREFIX = "orlavine-stt-";

// The process id in a scratch folder's name ("orlavine-stt-{pid}-{unique}").
std::optional<pid_t> scratch_owner(std::string_view name) {
  if (!name.starts_with(SCRATCH_PREFIX)) return std::nullopt;
  name.remove_prefix(SCRATCH_PREFIX.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + dash, pid);
  if (ec != std::errc() || end != name.data() + dash || pid <= 0) return std::nullopt;
  return pid;
}

// A process we may not signal still exists.
bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::size_t remove_stale_stt_temp_dirs() {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return 0;
  std::size_t removed = 0;
  std::filesystem::directory_iterator it(base, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    const auto pid = scratch_owner(path.filename().string());
    if (!pid || *pid == ::getpid() || process_alive(*pid)) continue;
    // lstat: a link is never taken for the folder it points to.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    std::error_code failed;
    std::filesystem::remove_all(path, failed);
    if (!failed) ++removed;
  }
  return removed;
}

}  // namespace orlavine::transcribe
