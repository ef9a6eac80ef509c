#include "commands/retranscribe.h"

#include <functional>
#include <utility>
#include <vector>

#include "config/paths.h"
#include "core/i18n.h"
#include "session/files.h"
#include "session/ids.h"
#include "session/record.h"
#include "session/store.h"
#include "sync/sync_loop.h"
#include "sync/sync_run.h"
#include "transcribe/disk_reserve.h"
#include "transcribe/playback.h"
#include "transcribe/session_transcription.h"
#include "transcribe/worker.h"

namespace orlavine::commands {
namespace {

// While start-up still holds the library (crash recovery) past its limit.
constexpr std::string_view STILL_STARTING_PT =
    "O Orlavine ainda está iniciando (recuperando reuniões interrompidas); tente de novo em instantes.";
constexpr std::string_view STILL_STARTING_EN =
    "Orlavine is still starting up (recovering interrupted meetings); try again in a moment.";

Error not_found(std::string_view id) { return Error(session::session_not_found_text(id)); }

// The outer message only: the interface shows a single text.
Error short_error(const Error& error) { return Error(error.short_text(), error.kind()); }

bool record_exists(std::string_view id) {
  auto path = session::record_path(id);
  return path.ok() && session::metadata_readable(*path);
}

std::vector<session::ChannelWav> recordings_of(std::string_view id) {
  std::vector<session::ChannelWav> channels;
  for (auto& found : session::find_recoverable_channels(id)) {
    channels.emplace_back(std::move(found.channel), std::move(found.path));
  }
  return channels;
}

// Changes the stored record under its lock, so fields edited meanwhile survive.
Status update_record(std::string_view id, const std::function<void(session::SessionRecord&)>& change) {
  auto updated = session::update_session_record(id, [&](session::SessionRecord& record) -> Status {
    change(record);
    return Ok();
  });
  if (!updated) return Err(short_error(updated.error()));
  return Ok();
}

}  // namespace

std::string already_transcribing_text() {
  return tr("Esta sessão já está sendo (re)transcrita.", "This session is already being (re-)transcribed.");
}

std::string no_audio_to_retranscribe_text() {
  return tr("Sem áudio disponível para re-transcrever esta sessão.",
            "No audio available to re-transcribe this session.");
}

Result<session::SessionDetail> retranscribe_session_core(std::string_view id, const config::Config& config,
                                                         const transcribe::AccountToken& account_token,
                                                         session::SharedSessionManager& sessions, Clock& clock,
                                                         std::stop_token stop) {
  // Assistants reach this too: the id names files, so it must be one plain name.
  if (!session::is_plain_session_id(id) || !record_exists(id)) return Err(not_found(id));
  const std::vector<session::ChannelWav> channels = recordings_of(id);
  if (channels.empty()) return Err(no_audio_to_retranscribe_text());

  std::string key(id);
  {
    auto manager = session::lock_session_manager(sessions);
    // The meeting being recorded has files still growing and a transcription
    // of its own (the live one, then the worker's).
    const bool recording = manager->current && manager->current->id == id;
    if (recording || !manager->transcribing.insert(key).second) return Err(already_transcribing_text());
  }
  const session::TranscribingMark mark(sessions, std::move(key));

  TRY(update_record(id, [](session::SessionRecord& record) {
    record.state = session::SessionState::Processing;
    record.progress = std::string(transcribe::PROGRESS_QUEUED);
    record.error.reset();
  }));
  // The meeting's files from this time on are the work's.
  const std::int64_t began = sync::local_meeting_mtime_ms(config::notes_dir(), config::transcripts_dir(), id);

  // Room for the last record, should the disk fill while this runs.
  transcribe::TranscriptReserve reserve(id);

  // The old transcript files stay until the new ones replace them: a failed
  // transcription must not cost the meeting the transcript it had. Pieces the
  // service refuses for now end it as missing pieces, whose earlier text the
  // new transcript keeps, even when no piece at all was given.
  auto outcome = transcribe::transcribe_session(config, account_token, channels, clock, stop,
                                                transcribe::AllRefused::EndMissing);
  // Stopped (the program is ending): the record stays `processing` and the
  // start-up recovery takes the meeting up again.
  if (stop.stop_requested()) return Err(Error("transcrição cancelada", ErrorKind::Cancelled));

  if (!outcome) {
    reserve.release();
    TRY(update_record(
        id, [&](session::SessionRecord& record) { transcribe::mark_transcription_failed(record, outcome.error()); }));
    return Err(short_error(outcome.error()));
  }

  auto written = transcribe::write_meeting_transcript(id, outcome->segments, &outcome->missing.pieces);
  if (!written) {
    // Told as a failed transcription, not left "processing".
    const Error failed = transcribe::transcript_write_error(std::move(written).error());
    reserve.release();
    TRY(update_record(id, [&](session::SessionRecord& record) { transcribe::mark_transcription_failed(record, failed); }));
    return Err(Error(failed.full_text()));
  }
  if (!*written) return Err(not_found(id));
  // Pieces still missing: the transcript made is kept, the meeting is done
  // and names them, and the reply says how much is missing.
  const std::optional<Error> gap = transcribe::incomplete_transcript_error(outcome->missing);
  reserve.release();
  TRY(update_record(id, [&](session::SessionRecord& record) { transcribe::mark_transcribed(record, outcome->missing); }));
  // Detached: nobody waits for the copies.
  (void)transcribe::spawn_ensure_playback_mp3s(channels);
  sync::record_work_ended(id, began);
  sync::kick_sync();
  if (gap) return Err(short_error(*gap));

  auto detail = session::load_session_detail(id);
  if (!detail) return Err(short_error(detail.error()));
  return detail;
}

void register_retranscribe_command(Dispatcher& dispatcher, RetranscribeContext context) {
  auto ctx = std::make_shared<RetranscribeContext>(std::move(context));
  if (!ctx->account_token) {
    ctx->account_token = [] { return Result<std::string>(Err(std::string(config::NOT_SIGNED_IN))); };
  }
  dispatcher.add("retranscribe_session", [ctx](const Args& args, platform::Reply& reply) {
    if (ctx->library_ready && !ctx->library_ready(args.stop())) {
      reply.err(tr(STILL_STARTING_PT, STILL_STARTING_EN));
      return;
    }
    auto detail = retranscribe_session_core(args.text("id"), *ctx->config, ctx->account_token, *ctx->sessions,
                                            *ctx->clock, args.stop());
    if (!detail) {
      reply.err(detail.error().short_text());
      return;
    }
    reply_json_text(reply, session::session_detail_to_json(*detail));
  });
}

}  // namespace orlavine::commands
