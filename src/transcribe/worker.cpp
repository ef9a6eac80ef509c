#include "transcribe/worker.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/blocking_pool.h"
#include "core/i18n.h"
#include "core/log.h"
#include "session/files.h"
#include "session/record.h"
#include "session/store.h"
#include "session/transcript.h"
#include "transcribe/assembly.h"
#include "transcribe/disk_reserve.h"
#include "transcribe/playback.h"
#include "transcribe/session_transcription.h"

namespace orlavine::transcribe {

using session::SessionRecord;
using session::SessionState;

namespace {

bool record_exists(std::string_view id) {
  auto path = session::record_path(id);
  return path.ok() && session::metadata_readable(*path);
}

// The outcome of one save of the job's record.
struct Saved {
  std::optional<SessionRecord> record;  // as written; none when the meeting is gone or the save failed
  std::optional<Error> error;
};

// Writes the worker's fields of `working` into the stored record, keeping
// every other field as stored now. A meeting whose record is gone is left
// gone.
Saved save(const SessionRecord& working) {
  if (!record_exists(working.id)) return {};
  auto updated = session::update_session_record(working.id, [&](SessionRecord& stored) -> Status {
    stored.state = working.state;
    stored.progress = working.progress;
    stored.error = working.error;
    stored.ended_at = working.ended_at;
    stored.duration_seconds = working.duration_seconds;
    stored.failed_pieces = working.failed_pieces;
    return Ok();
  });
  // Deleted since the check: the update found the record gone and left it so.
  if (!updated.ok() && !record_exists(working.id)) return {};
  if (!updated.ok()) return {std::nullopt, std::move(updated).error()};
  return {std::move(*updated), std::nullopt};
}

void announce(platform::EventSink& events, const SessionRecord& record) {
  events.emit("session:update", session::session_record_to_value(record));
}

class JobRunner {
 public:
  JobRunner(const WorkerContext& ctx, std::stop_token stop) : ctx_(ctx), stop_(std::move(stop)) {}

  // Returns the error of a failed save or transcript write, to be printed.
  std::optional<Error> run(WorkerJob job) {
    std::unique_ptr<session::LiveTranscriptionHandle> live = std::move(job.live);
    SessionRecord working = job.record;

    if (job.channels.empty()) {
      working.state = SessionState::Error;
      working.error = UI_ENGLISH.load() ? std::string(NO_AUDIO_EN) : std::string(NO_AUDIO_PT);
      working.progress = std::string(PROGRESS_FAILED);
      Saved saved = save(working);
      if (saved.record) announce(*ctx_.events, *saved.record);
      return std::move(saved.error);  // `live` is discarded on the way out
    }

    working.state = SessionState::Processing;
    working.progress = std::string(live ? PROGRESS_FINISHING : PROGRESS_TRANSCRIBING);
    Saved first = save(working);
    if (!first.record) return std::move(first.error);
    announce(*ctx_.events, *first.record);
    // Whatever fills the disk while the meeting is transcribed, its last
    // record still fits: this room is given back just before it is written.
    TranscriptReserve reserve(working.id);

    const std::vector<session::ChannelWav> channels = job.channels;
    std::optional<Result<Transcription>> outcome;
    if (live) {
      session::LiveResults finished = live->finish(stop_);
      live.reset();
      if (stop_.stop_requested()) return std::nullopt;
      auto merged = merge_channel_results(std::move(finished.channels));
      if (merged.ok()) {
        outcome.emplace(Transcription{std::move(*merged), std::move(finished.missing)});
      } else if (merged.error().has(ErrorKind::RateLimited)) {
        // The service refused the live pieces for rate reasons: the batch pass
        // would send the same audio to the same refusal. The meeting keeps
        // its audio and can be transcribed again later.
        logf("worker", "transcrição ao vivo limitada pelo serviço; sem refazer em lote: {}", merged.error().full_text());
        outcome.emplace(Err(std::move(merged).error()));
      } else {
        logf("worker", "transcrição ao vivo falhou, refazendo em lote: {}", merged.error().full_text());
      }
    }
    if (!outcome) {
      outcome.emplace(transcribe_session(*ctx_.config, ctx_.account_token, channels, *ctx_.clock, stop_));
    }
    // A worker told to stop drops the job in hand rather than record the cancellation as a failure.
    if (stop_.stop_requested()) return std::nullopt;

    std::optional<Error> kept;
    if (outcome->ok()) {
      auto written = write_meeting_transcript(working.id, outcome->value().segments);
      if (!written.ok()) {
        // A transcript that cannot be written (a full disk) fails the
        // meeting as any failed transcription does, rather than leave it
        // "processing" with nobody told; a re-transcription can mend it.
        kept = transcript_write_error(std::move(written).error());
        mark_transcription_failed(working, *kept);
      } else if (!*written) {
        return std::nullopt;
      } else {
        // A transcript with gaps is still a finished meeting (it syncs, and
        // every reader treats it as done); the pieces it lacks go with it, for
        // the page and the assistant to show, and a re-transcription to mend.
        mark_transcribed(working, outcome->value().missing);
      }
    } else {
      mark_transcription_failed(working, outcome->error());
    }

    reserve.release();
    Saved last = save(working);
    if (!last.record) return std::move(last.error);
    announce(*ctx_.events, *last.record);
    for (const auto& channel : channels) {
      // Detached: nobody waits for the copies.
      spawn_blocking([wav = channel.second] { ensure_playback_mp3(wav); });
    }
    return kept;
  }

 private:
  const WorkerContext& ctx_;
  std::stop_token stop_;
};

}  // namespace

Error transcript_write_error(Error error) { return std::move(error).context("salvar transcrição"); }

Result<bool> write_meeting_transcript(std::string_view id, std::vector<session::Segment>& segments,
                                      std::vector<session::FailedPiece>* keep_earlier) {
  attribute_other_speakers(id, segments);
  // Under the record lock: a meeting deleted meanwhile gets no transcript back.
  return session::write_if_session_exists(id, [&] {
    if (keep_earlier && !keep_earlier->empty()) {
      // The earlier text goes in as it was: neither corrected nor attributed again.
      std::vector<session::Segment> kept = keep_earlier_text(session::load_segments(id), *keep_earlier);
      std::move(kept.begin(), kept.end(), std::back_inserter(segments));
      std::stable_sort(segments.begin(), segments.end(),
                       [](const session::Segment& a, const session::Segment& b) { return a.start < b.start; });
    }
    return session::write_transcript(id, segments);
  });
}

void mark_transcribed(SessionRecord& record, const session::MissingChunks& missing) {
  record.state = SessionState::Done;
  record.progress = std::string(PROGRESS_DONE);
  record.error.reset();
  record.failed_pieces.reset();
  if (missing.failed > 0) record.failed_pieces = session::FailedPieces{missing.total, missing.pieces};
}

void mark_transcription_failed(SessionRecord& record, const Error& error) {
  record.state = SessionState::Error;
  record.error = error.full_text();
  record.progress = std::string(PROGRESS_FAILED);
  record.failed_pieces.reset();
}

void worker_loop(Receiver<WorkerJob> rx, WorkerContext ctx, std::stop_token stop) {
  while (std::optional<WorkerJob> job = rx.recv(stop)) {
    const std::string id = job->record.id;
    session::TranscribingMark release(*ctx.manager, id);
    std::optional<Error> kept = JobRunner(ctx, stop).run(std::move(*job));
    job.reset();
    if (kept) logf("worker", "{}: {}", id, kept->full_text());
  }
}

Task spawn_worker(Receiver<WorkerJob> rx, WorkerContext ctx) {
  return Task("worker", [rx = std::move(rx), ctx = std::move(ctx)](std::stop_token stop) mutable {
    worker_loop(std::move(rx), std::move(ctx), std::move(stop));
  });
}

}  // namespace orlavine::transcribe
