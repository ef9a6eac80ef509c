// The speech-to-text request of one chunk: encode, send with the rate-limit
// tries, read the words, delete the file, map and group into segments.
#pragma once

#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "session/transcript.h"
#include "transcribe/segmenter.h"
#include "transcribe/transcriber.h"
#include "transcribe/words.h"

namespace orlavine::transcribe {

inline constexpr std::string_view TRANSCRIPTIONS_PATH = "/v1/audio/transcriptions";
inline constexpr int CHUNK_TRIES = 5;
// The least wait after a rate-limited try.
inline constexpr std::chrono::seconds MIN_RATE_LIMIT_WAIT{5};

using session::Segment;

// One try: sends the chunk file with the service's attempts, each holding a
// permit of the settings' limiter while it reads the file and talks to the
// service (none is held through a back-off); the reply's words.
Result<std::vector<TimedWord>> request_transcription(TranscriberSettings& settings,
                                                     const std::filesystem::path& chunk_file, Clock& clock,
                                                     std::stop_token stop = {});

// Up to five tries while the service reports rate limiting, waiting at least
// 5 s, without a permit, after a refusal. Five refusals end it with the last
// one's whole error, the service's cause included. A refusal that sets the
// settings' hold (a wait over a minute), or a hold set by another piece, ends
// it at once with the hold's refusal.
Result<std::vector<TimedWord>> transcribe_file(TranscriberSettings& settings, const std::filesystem::path& chunk_file,
                                               Clock& clock, std::stop_token stop = {});

// The request of a chunk already written to `chunk_file`, which it deletes.
Result<std::vector<Segment>> transcribe_encoded_chunk(const std::filesystem::path& chunk_file,
                                                      const std::vector<IndexEntry>& index_map,
                                                      const std::shared_ptr<TranscriberSettings>& settings,
                                                      const std::string& speaker, const std::string& channel,
                                                      Clock& clock, std::stop_token stop = {});

// The whole request of one chunk; the chunk file exists only while it runs.
Result<std::vector<Segment>> transcribe_chunk(SpeechChunk chunk, const std::filesystem::path& chunk_file,
                                              const std::string& channel,
                                              const std::shared_ptr<TranscriberSettings>& settings,
                                              const std::string& speaker, Clock& clock, std::stop_token stop = {});

}  // namespace orlavine::transcribe
