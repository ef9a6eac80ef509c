/*
 * Sends one chunk of speech to the transcription service and turns the reply into segments on the
 * recording's time line. `transcribe_chunk` encodes the audio to a file and passes it to
 * `transcribe_encoded_chunk`, which gets the words through `transcribe_file`, deletes the file and
 * groups the words. `transcribe_file` repeats `request_transcription` only for rate-limit
 * refusals. The limiter and rate hold live in the settings, so chunks given the same settings
 * share them.
 */
#include "transcribe/whisper.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include <fmt/format.h>

#include "core/fs.h"
#include "service/api_base.h"
#include "service/http.h"
#include "transcribe/mp3.h"

namespace orlavine::transcribe {
namespace {

Result<std::string> read_binary_file(const std::filesystem::path& path) {
  const Fd fd = TRY(open_own_file(path, "transcrição"));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Err(Error::last_os());
  // The size from `fstat` is passed along beside the separate cap OWN_FILE_LIMIT. A result without
  // bytes is reported as EFBIG, the system's "file too large" error.
  auto bytes = TRY(read_all_from(fd.get(), st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0, OWN_FILE_LIMIT));
  if (!bytes) return Err(Error::os(EFBIG));
  return std::move(*bytes);
}

Error cancelled() { return Error("requisição cancelada", ErrorKind::Cancelled); }

// Both granularities are needed by `parse_verbose_json`: it takes the text from the segments and
// the times from the words. Language and prompt are sent only when set.
service::MultipartForm transcription_form(const TranscriberSettings& settings, const std::string& audio) {
  service::MultipartForm form;
  form.file("file", "audio.mp3", "audio/mpeg", audio)
      .text("response_format", "verbose_json")
      .text("timestamp_granularities[]", "word")
      .text("timestamp_granularities[]", "segment");
  if (settings.language) form.text("language", *settings.language);
  if (settings.prompt) form.text("prompt", *settings.prompt);
  return form;
}

}  // namespace

Result<std::vector<TimedWord>> request_transcription(TranscriberSettings& settings,
                                                     const std::filesystem::path& chunk_file, Clock& clock,
                                                     std::stop_token stop) {
  const std::string read_context = fmt::format("ler {}", chunk_file.string());
  // A file that can't be opened fails the try at once: no attempt would mend it.
  if (auto probe = open_own_file(chunk_file, "transcrição"); !probe) {
    return Err(std::move(probe).error().context(read_context));
  }
  const service::HttpHeaders headers = {{"Authorization", "Bearer " + settings.token}};
  // The file is read inside each attempt, under its permit, so the pieces
  // waiting for a permit or a back-off hold none of their audio.
  auto make_form = [&]() -> Result<service::MultipartForm> {
    std::string audio = TRY_CTX(read_binary_file(chunk_file), read_context);
    return transcription_form(settings, audio);
  };
  Json reply = TRY_CTX(service::post_multipart(service::api_url(TRANSCRIPTIONS_PATH), headers, make_form, clock,
                                               stop, &settings.limiter, &settings.rate_hold),
                       "orlavine API");
  // Parsing can't fail, so a reply of an unexpected shape counts as a success with few or no
  // words.
  return parse_verbose_json(reply);
}

Result<std::vector<TimedWord>> transcribe_file(TranscriberSettings& settings, const std::filesystem::path& chunk_file,
                                               Clock& clock, std::stop_token stop) {
  std::optional<Error> remembered;
  for (int attempt = 1; attempt <= CHUNK_TRIES; ++attempt) {
    auto words = request_transcription(settings, chunk_file, clock, stop);
    if (words.ok()) return words;
    auto limited = service::RateLimited::find(words.error());
    // Any other failure goes straight back: only a rate-limit refusal earns another try at this
    // level.
    if (!limited) return words;
    // Kept whole: the meeting, its failed pieces and the assistant say why
    // ("limite de uso atingido (libera em 120s): ..."), not only where.
    remembered = std::move(words).error();
    // The service has told this transcription to wait long (this refusal or
    // another piece's): nothing is sent before then, and the piece stays
    // missing rather than wait.
    if (settings.rate_hold.holding(clock.now())) return Err(std::move(*remembered));
    // The service's own delay counts only above the minimum: a `retry_after` of 2 s waits 5 s, one
    // of 40 s waits 40 s.
    const auto wait = std::max(std::chrono::duration_cast<Clock::duration>(limited->retry_after),
                               std::chrono::duration_cast<Clock::duration>(MIN_RATE_LIMIT_WAIT));
    // A false return means the sleep was cut short by `stop`, which ends the tries as a
    // cancellation, not as the refusal.
    if (!clock.sleep_for(stop, wait)) return Err(cancelled());
  }
  // Reached only when each try was refused, so `remembered` is set.
  return Err(*remembered);
}

Result<std::vector<Segment>> transcribe_encoded_chunk(const std::filesystem::path& chunk_file,
                                                      const std::vector<IndexEntry>& index_map,
                                                      const std::shared_ptr<TranscriberSettings>& settings,
                                                      const std::string& speaker, const std::string& channel,
                                                      Clock& clock, std::stop_token stop) {
  auto words = transcribe_file(*settings, chunk_file, clock, stop);
  // The file is removed before the result is looked at, so it goes on failure too. The error_code
  // overload keeps a failed removal from throwing or replacing the transcription's outcome.
  std::error_code ignored;
  std::filesystem::remove(chunk_file, ignored);
  if (!words.ok()) return Err(std::move(words).error());

  std::vector<Segment> segments;
  // The index map belongs to this chunk alone; it moves the words' chunk times to recording times,
  // which the segments then carry.
  for (Utterance& u : group_utterances(*words, index_map)) {
    segments.push_back({u.start, u.end, speaker, channel, std::move(u.text)});
  }
  return segments;
}

Result<std::vector<Segment>> transcribe_chunk(SpeechChunk chunk, const std::filesystem::path& chunk_file,
                                              const std::string& channel,
                                              const std::shared_ptr<TranscriberSettings>& settings,
                                              const std::string& speaker, Clock& clock, std::stop_token stop) {
  // The chunk is moved through the encoder and taken back, because its `index_map` is still needed
  // once the reply arrives.
  chunk = TRY(encode_chunk_mp3(std::move(chunk), chunk_file));
  return transcribe_encoded_chunk(chunk_file, chunk.index_map, settings, speaker, channel, clock, std::move(stop));
}

}  // namespace orlavine::transcribe
