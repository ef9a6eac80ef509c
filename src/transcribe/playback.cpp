#include "transcribe/playback.h"

#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "config/paths.h"
#include "core/fs.h"
#include "core/log.h"
#include "transcribe/mp3.h"
#include "transcribe/wav_decoder.h"

namespace orlavine::transcribe {
namespace {

// Present when its metadata can be read; any failure counts as missing.
bool present(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(status);
}

// A name no other pass of this process or another one uses at the same time.
std::filesystem::path temporary_sibling(const std::filesystem::path& copy) {
  static std::atomic<unsigned long> counter{0};
  return copy.parent_path() / fmt::format(".{}.{}-{}.part", copy.filename().string(), ::getpid(), counter++);
}

Status make_copy(const std::filesystem::path& wav, const std::filesystem::path& copy) {
  std::vector<int16_t> samples = TRY(decode_wav(wav));
  const std::filesystem::path temporary = temporary_sibling(copy);
  Status encoded = encode_mp3(samples, temporary, PLAYBACK_BITRATE);
  Status renamed = Ok();
  if (encoded.ok()) {
    renamed = rename_file(temporary, copy);
    if (renamed.ok()) return Ok();
  }
  (void)remove_file(temporary);
  if (!encoded.ok()) return encoded;
  return renamed;
}

// The extension after the last "." of the file name; a name whose only dot is
// its first character, and "..", have none.
std::optional<std::string> extension_of(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

std::filesystem::path playback_copy_path(const std::filesystem::path& wav) {
  std::filesystem::path copy = wav;
  copy.replace_extension("mp3");
  return copy;
}

void ensure_playback_mp3(std::filesystem::path wav) {
  const std::filesystem::path copy = playback_copy_path(wav);
  if (present(copy)) return;
  if (auto made = make_copy(wav, copy); !made.ok()) {
    logf("playback-mp3", "{}: {}", wav.string(), made.error().short_text());
  }
}

void ensure_playback_mp3s(std::vector<session::ChannelWav> channels) {
  for (auto& channel : channels) ensure_playback_mp3(std::move(channel.second));
}

BlockingHandle<void> spawn_ensure_playback_mp3s(std::vector<session::ChannelWav> channels) {
  return spawn_blocking([channels = std::move(channels)]() mutable { ensure_playback_mp3s(std::move(channels)); });
}

void backfill_playback_mp3(const RecordingInProgress& in_progress) {
  std::error_code ec;
  std::filesystem::directory_iterator entries(config::recordings_dir(), ec);
  if (ec) return;
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::filesystem::path path = it->path();
    if (extension_of(path) != "wav") continue;
    // Asked at each file: a recording may start while the walk runs.
    if (auto current = in_progress ? in_progress() : std::nullopt;
        current && path.filename().string().starts_with(*current + "_")) {
      continue;
    }
    ensure_playback_mp3(path);
  }
}

}  // namespace orlavine::transcribe
