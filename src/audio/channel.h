// What a capture channel thread and the capture session share: the three
// channels of the start kit and the few helpers both sides use.
//
// The contract: the thread sends exactly one init reply (success once capture
// runs and its WAV file is open, else the failure's text); it runs until a stop
// message arrives or the session lets go of the stop channel; it finishes its
// WAV file and then sends one flag, true when any nonzero sample was captured,
// before any teardown that may block. Nobody joins it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/oneshot.h"

namespace orlavine::audio {

struct StopMessage {};

struct InitReply {
  std::optional<std::string> error;  // absent: capture runs
};

// A channel that could no longer write its recording (a full disk): it keeps
// what reached the file, writes nothing more, and says so once. The receiver
// is called on the channel's own thread and must not wait there.
struct CaptureFault {
  std::string id;       // the meeting
  std::string channel;  // "voce" or "outros"
  std::string error;    // the write's failure
};
using CaptureFaultHandler = std::function<void(const CaptureFault&)>;
// What a channel thread calls, once, with its first failed write.
using WriteFailure = std::function<void(const std::string& error)>;

// The session's ends of one running channel.
struct ChannelHandle {
  OneshotSender<StopMessage> stop;
  OneshotReceiver<bool> result;
};

// The thread's ends, moved into its start kit.
struct ChannelEnds {
  OneshotReceiver<StopMessage> stop;
  OneshotSender<InitReply> init;
  OneshotSender<bool> result;
};

// Deletes a channel's WAV file after a failed start; `tag` is the log area.
void remove_orphan_wav(const std::filesystem::path& path, std::string_view tag);

// `text` in double quotes with backslash escapes, as device names and paths are logged.
std::string debug_quoted(std::string_view text);

}  // namespace orlavine::audio
