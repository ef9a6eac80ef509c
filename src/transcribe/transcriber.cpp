#include "transcribe/transcriber.h"

#include "transcribe/wav_decoder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
  for (const FailedChunk& chunk : failed_) {
    session::FailedPiece piece{chunk.channel, 0.0, 0.0, chunk.error.full_text()};
    if (!chunk.index_map.empty()) {
      // The chunk's samples map onto the recording run by run: the first
      // starts it, the last ends it.
      const IndexEntry& last = chunk.index_map.back();
      piece.start = static_cast<double>(chunk.index_map.front().index) / TARGET_SAMPLE_RATE;
      piece.end = static_cast<double>(last.index + (chunk.samples - std::min(chunk.samples, last.offset))) / TARGET_SAMPLE_RATE;
    }
    out.pieces.push_back(std::move(piece));
  }
  return out;
}

bool ChunkLedger::refused_only() const {
  std::lock_guard lock(mutex_);
  return !failed_.empty() && std::all_of(failed_.begin(), failed_.end(), [](const FailedChunk& chunk) {
           return chunk.error.has(ErrorKind::RateLimited);
         });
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

Result<ScratchDir> create_stt_temp_dir() {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return Err(Error::os(ec.value()));
  std::filesystem::create_directories(base, ec);
  if (ec) return Err(Error::os(ec.value()));
  // A sweep of another process may find the new folder in the moment before
  // its lock is taken and remove it; then another name is drawn.
  for (int tries = 0;; ++tries) {
    // mkdtemp picks a name nobody holds and makes it private, so another user
    // of the shared temporary folder can neither predict nor pre-create it.
    std::string name = (base / fmt::format("orlavine-stt-{}-XXXXXX", ::getpid())).string();
    if (::mkdtemp(name.data()) == nullptr) return Err(Error::last_os());
    auto held = FileLock::try_take(name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    struct stat st {};
    if (held.ok() && *held && ::fstat((*held)->fd(), &st) == 0 && st.st_nlink > 0) {
      return ScratchDir(std::filesystem::path(name), std::move(**held));
    }
    if (tries == 2) return Err(held.ok() ? Error::os(ENOENT) : std::move(held).error());
  }
}

namespace {

constexpr std::string_view SCRATCH_PREFIX = "orlavine-stt-";

// Whether `name` is one create_stt_temp_dir gives ("orlavine-stt-{pid}-{unique}").
bool scratch_name(std::string_view name) {
  if (!name.starts_with(SCRATCH_PREFIX)) return false;
  name.remove_prefix(SCRATCH_PREFIX.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0) return false;
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + dash, pid);
  return ec == std::errc() && end == name.data() + dash && pid > 0;
}

}  // namespace

std::size_t remove_stale_stt_temp_dirs() {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return 0;
  std::size_t removed = 0;
  std::filesystem::directory_iterator it(base, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    if (!scratch_name(path.filename().string())) continue;
    // lstat: a link is never taken for the folder it points to.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    // Its owner holds it for as long as it uses it, wherever that owner runs.
    auto held = FileLock::try_take(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!held.ok() || !*held) continue;
    std::error_code failed;
    std::filesystem::remove_all(path, failed);
    if (!failed) ++removed;
  }
  return removed;
}

}  // namespace orlavine::transcribe
