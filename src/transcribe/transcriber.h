// What every speech-to-text request of one transcription needs besides the
// audio, and the scratch folder its chunk files go to.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"
#include "config/config.h"
#include "core/semaphore.h"
#include "service/http.h"
#include "session/session_manager.h"
#include "transcribe/scratch_dir.h"
#include "transcribe/segmenter.h"

namespace orlavine::transcribe {

inline constexpr size_t REQUESTS_IN_FLIGHT = 4;

inline constexpr std::string_view PROMPT_PT =
    "Transcrição de uma reunião de trabalho em português do Brasil, com pontuação correta, acentuação e nomes "
    "próprios capitalizados. Termos técnicos em inglês são mantidos em inglês, por exemplo: deploy, deny, commit, "
    "merge, pull request, branch, bug, deadline, call, feedback.";
inline constexpr std::string_view PROMPT_EN =
    "Transcript of a work meeting in English, with correct punctuation and capitalized proper nouns. Technical terms "
    "such as deploy, deny, commit, merge, pull request, branch, bug, deadline, call, feedback.";

// A piece whose request failed: its channel and where its audio lies in the
// recording, so that it can be asked again from the WAV file.
struct FailedChunk {
  std::string channel;
  std::vector<IndexEntry> index_map;
  uint64_t samples = 0;
  Error error;
};

// The pieces requested by one transcription and those whose request failed.
class ChunkLedger {
 public:
  void add_request();
  void add_failure(FailedChunk chunk);
  std::size_t requested() const;
  // Takes the failures noted so far, leaving none.
  std::vector<FailedChunk> take_failures();
  // The failures noted so far, out of `total` pieces.
  session::MissingChunks missing(std::size_t total) const;
  // Whether failures were noted and each was the service refusing the piece
  // for rate reasons.
  bool refused_only() const;

 private:
  mutable std::mutex mutex_;
  std::size_t requested_ = 0;
  std::vector<FailedChunk> failed_;
};

// A wait the service asks for that is longer than this is not waited out
// inside a transcription: the pieces it refused stay missing, to be asked
// again later, rather than hold the worker (and every meeting queued behind
// it) for as long as the service says. A refusal without a wait it could use
// counts as a minute, and is waited out.
inline constexpr std::chrono::seconds LONG_RATE_LIMIT_WAIT{60};

// Built once per transcription and shared by its channel tasks and chunk
// requests; only the limiter, the ledger and the hold change.
struct TranscriberSettings {
  std::string token;
  std::optional<std::string> language;  // absent for `auto`
  std::optional<std::string> prompt;    // absent for `auto`
  // Each try of a chunk request holds one permit, across all channels.
  Semaphore limiter{REQUESTS_IN_FLIGHT};
  ChunkLedger ledger;
  // Batch chunks encoding at once, so the encoders keep pace with the
  // requests without piling up.
  Semaphore encoders{REQUESTS_IN_FLIGHT};
  // Set by a refusal whose wait is too long to wait out: the transcription's
  // other requests, until then, are not sent at all.
  service::RateLimitHold rate_hold{LONG_RATE_LIMIT_WAIT};
};

using AccountToken = std::function<Result<std::string>()>;

// The language comes from the configuration; `account_token` gives the token
// (the caller binds it to the credential store), and its error, which asks the
// user to sign in, is returned unchanged.
Result<std::shared_ptr<TranscriberSettings>> transcriber_settings(const config::Config& config,
                                                                  const AccountToken& account_token);

// A new private folder "orlavine-stt-<pid>-<unique>" in the system's
// temporary folder (mode 0700, never an existing one), held by the returned
// owner until it lets go; the system's error unchanged on failure.
Result<ScratchDir> create_stt_temp_dir();

// Removes, with everything in them, the scratch folders in the system's
// temporary folder that nobody holds any more (a run killed while
// transcribing). Only real folders of this user named as create_stt_temp_dir
// names them are considered; one whose owner still holds it is left, whatever
// process id its name carries, and symbolic links are never followed.
// Returns how many went.
std::size_t remove_stale_stt_temp_dirs();

}  // namespace orlavine::transcribe
