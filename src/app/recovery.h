// Crash recovery: meetings an earlier process left recording or being
// transcribed are queued again when their audio survived, or marked failed.
#pragma once

#include <vector>

#include "session/record.h"
#include "session/session_manager.h"
#include "session/store.h"

namespace orlavine::app {

// One interrupted meeting to transcribe again: its record after the update
// and its channels with audio.
struct RecoveredMeeting {
  session::SessionRecord record;
  std::vector<session::RecoverableChannel> channels;
};

// Walks the notes folder in listing order. Entries that can't be read, whose
// extension is not exactly "json", that are not UTF-8 or not a record, or
// whose id is not a plain file name equal to the file's own name are skipped
// silently, as are records that are neither recording nor processing. A
// meeting with audio becomes processing ("Na fila para transcrição
// (retomada)…") and is returned; one without becomes error ("Interrompida.").
// Failed saves are ignored. A folder that can't be listed recovers nothing.
// A meeting of this process is never touched: the one being recorded (or
// started) and those handed to a transcription, so it may run while this
// process records and transcribes.
std::vector<RecoveredMeeting> recover_interrupted_sessions(session::SharedSessionManager& sessions);

// Gives back the room on the disk that a killed run's recording or
// transcription set aside in the data folder, leaving alone what this process
// holds. Called before anything of this process can start a recording: a
// recording that started between the look and the removal would lose its room.
void give_back_left_reserves(session::SharedSessionManager& sessions);

// The worker's job for a recovered meeting (no live transcription).
session::WorkerJob recovery_job(RecoveredMeeting meeting);

// Under the manager's lock: marks the meeting as being transcribed and sends
// its job to the worker; a closed queue drops the job.
void enqueue_recovered_job(session::SharedSessionManager& sessions, session::WorkerJob job);

}  // namespace orlavine::app
