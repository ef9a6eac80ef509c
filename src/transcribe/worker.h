// The transcription worker: one long-lived task that takes the queued
// transcriptions one at a time, in queue order, finishes the live
// transcription or transcribes the recordings in batch, names the remote
// speakers, writes the transcript, marks the meeting done or failed,
// announces every change ("session:update"), starts the playback copies and
// always releases the meeting from `transcribing`.
#pragma once

#include <memory>
#include <stop_token>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/clock.h"
#include "core/queue.h"
#include "core/task.h"
#include "platform/event_sink.h"
#include "session/session_manager.h"
#include "transcribe/transcriber.h"

namespace orlavine::transcribe {

using session::WorkerJob;

inline constexpr std::string_view PROGRESS_QUEUED = "Na fila para transcrição…";
inline constexpr std::string_view PROGRESS_FINISHING = "Finalizando transcrição…";
inline constexpr std::string_view PROGRESS_TRANSCRIBING = "Transcrevendo (pode levar alguns minutos)…";
inline constexpr std::string_view PROGRESS_DONE = "Pronto.";
inline constexpr std::string_view PROGRESS_FAILED = "Falhou.";
inline constexpr std::string_view NO_AUDIO_PT =
    "Nenhum áudio capturado. No macOS, isto costuma ser falta de autorização do app em 'Ajustes do Sistema > "
    "Privacidade e Segurança > Microfone' (ou 'Gravação da Tela' pro áudio do sistema). Reveja as permissões e "
    "reabra o app.";
inline constexpr std::string_view NO_AUDIO_EN =
    "No audio captured. On macOS, this is usually a missing app permission in System Settings > Privacy & "
    "Security > Microphone (or Screen Recording for system audio). Check the permissions and restart the app.";

// What the worker works with besides its queue.
struct WorkerContext {
  std::shared_ptr<config::Config> config;
  AccountToken account_token;
  std::shared_ptr<session::SharedSessionManager> manager;
  std::shared_ptr<platform::EventSink> events;
  Clock* clock = &SystemClock::instance();
};

// Names the remote speakers of a finished transcription and writes the
// meeting's transcript files. False, with nothing written, when the meeting's
// record is gone: a meeting deleted while it was transcribed gets no files back.
// Given the pieces the transcription lacks, the transcript replaced keeps its
// text of their stretches (`keep_earlier_text`, which marks those pieces),
// read under the same lock as the write, so a hand edit made meanwhile counts.
Result<bool> write_meeting_transcript(std::string_view id, std::vector<session::Segment>& segments,
                                      std::vector<session::FailedPiece>* keep_earlier = nullptr);
// What a meeting whose transcript could not be written fails with.
Error transcript_write_error(Error error);

// The record fields a transcription's outcome sets: `done` ("Pronto.", no
// error) with the pieces still missing, if any, in `failed_pieces`; or
// `error` ("Falhou.", the error with its whole chain, no pieces).
void mark_transcribed(session::SessionRecord& record, const session::MissingChunks& missing);
void mark_transcription_failed(session::SessionRecord& record, const Error& error);

// Handles jobs until every sender is gone and the queue is empty, or until
// `stop`. The worker changes only the state, progress, error and end fields of
// the stored record, through the store's per-meeting update, so edits made
// meanwhile (a new title) survive; a meeting deleted meanwhile stays deleted.
void worker_loop(Receiver<WorkerJob> rx, WorkerContext ctx, std::stop_token stop = {});

// Starts worker_loop on its own thread ("worker"). Dropping the task stops the
// worker, discarding the job in hand and those still queued.
Task spawn_worker(Receiver<WorkerJob> rx, WorkerContext ctx);

}  // namespace orlavine::transcribe
