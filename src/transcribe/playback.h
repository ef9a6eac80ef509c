// Playback copies: an MP3 (64 kbit/s, 16 kHz mono) next to every channel
// recording, which the audio scheme serves in place of the WAV. Every pass
// runs on the blocking pool, nobody waits for it, and a copy that exists is
// never made again.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/blocking_pool.h"
#include "session/session_manager.h"

namespace orlavine::transcribe {

// The WAV path with the extension "mp3".
std::filesystem::path playback_copy_path(const std::filesystem::path& wav);

// Makes the copy of one recording unless it is present. The copy is written
// under a temporary sibling name and renamed into place when complete, so a
// failed or concurrent write never leaves a partial copy that counts as
// present. Failures are printed ("[playback-mp3] {}: {}").
void ensure_playback_mp3(std::filesystem::path wav);

// The channels one after another, in list order.
void ensure_playback_mp3s(std::vector<session::ChannelWav> channels);

// ensure_playback_mp3s on the blocking pool; the handle may be dropped.
BlockingHandle<void> spawn_ensure_playback_mp3s(std::vector<session::ChannelWav> channels);

// The meeting whose recordings capture may be writing: the one being
// recorded or being started, if any.
using RecordingInProgress = std::function<std::optional<std::string>()>;

// Makes every missing copy of the recordings folder (entries ending in
// ".wav", not recursively), except those of the meeting `in_progress` names,
// whose files are still growing: a copy made from them would be cut short and
// then count as present for good. A folder that can't be listed ends it
// silently.
void backfill_playback_mp3(const RecordingInProgress& in_progress);

}  // namespace orlavine::transcribe
