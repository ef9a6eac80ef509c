#include "summarize/note.h"

#include "core/fs.h"
#include "core/i18n.h"
#include "core/text.h"
#include "session/corrections.h"
#include "session/files.h"
#include "session/ids.h"
#include "session/participants.h"
#include "session/store.h"
#include "summarize/chat.h"
#include "summarize/note_reply.h"
#include "summarize/note_text.h"
#include "summarize/prompts.h"
#include "sync/sync_loop.h"
#include "transcribe/assembly.h"

namespace orlavine::summarize {
namespace {

// The outer message alone is the user's text; the kind stays for callers
// that tell a cancelled call apart.
Error user_error(const Error& error) { return Error(error.short_text(), error.kind()); }

// One request for a short meeting; for a long one a request per chunk, then
// the merge of their extracts. The first failure ends it.
Result<std::string> ask_model(const config::Config& config, platform::CredentialStore& credentials,
                              std::string_view input, Clock& clock, std::stop_token stop) {
  const std::vector<std::string> chunks = split_note_chunks(input);
  if (chunks.size() == 1) return chat_completion(config, credentials, single_prompt(chunks[0]), clock, stop);
  std::vector<std::string> extracts;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    extracts.push_back(
        TRY(chat_completion(config, credentials, chunk_prompt(i + 1, chunks.size(), chunks[i]), clock, stop)));
  }
  return chat_completion(config, credentials, merge_prompt(join_extracts(extracts)), clock, stop);
}

}  // namespace

std::string no_transcript_text() {
  return tr("Esta sessão não tem transcrição para resumir.", "This session has no transcript to summarize.");
}

std::string summary_in_progress_text() {
  return tr("Já existe um resumo em andamento para esta sessão.",
            "A summary is already in progress for this session.");
}

std::optional<SummarizingMark> SummarizingMark::take(session::SharedSessionManager& manager, std::string_view id) {
  auto lock = session::lock_session_manager(manager);
  if (!lock->summarizing.insert(std::string(id)).second) return std::nullopt;
  return SummarizingMark(manager, std::string(id));
}

SummarizingMark::SummarizingMark(SummarizingMark&& other) noexcept
    : manager_(std::exchange(other.manager_, nullptr)), id_(std::move(other.id_)) {}

SummarizingMark::~SummarizingMark() { release(); }

void SummarizingMark::release() {
  if (manager_ == nullptr) return;
  finish_summarizing(*std::exchange(manager_, nullptr), id_);
}

void finish_summarizing(session::SharedSessionManager& manager, std::string_view id) {
  auto lock = session::lock_session_manager(manager);
  if (auto it = lock->summarizing.find(std::string(id)); it != lock->summarizing.end()) lock->summarizing.erase(it);
}

Result<session::SessionDetail> generate_note(const config::Config& config, platform::CredentialStore& credentials,
                                             session::SharedSessionManager& manager, std::string_view id,
                                             Clock& clock, std::stop_token stop) {
  // Assistants reach this too: the id names files, so it must be one plain name.
  if (!session::is_plain_session_id(id)) return Err(session::session_not_found_text(id));
  auto record_file = session::record_path(id);
  if (!record_file || !session::metadata_readable(*record_file)) return Err(session::session_not_found_text(id));

  auto transcript_file = session::transcript_text_path(id);
  auto transcript = transcript_file ? read_text_file(*transcript_file) : Result<std::string>(transcript_file.error());
  if (!transcript || trim(*transcript).empty()) return Err(no_transcript_text());
  const std::string corrected = transcribe::apply_corrections(*transcript, session::load_corrections());

  auto mark = SummarizingMark::take(manager, id);
  if (!mark) return Err(summary_in_progress_text());

  // The title as it stands before the model is asked: the note's title replaces
  // only that one, never a rename the user or an assistant made meanwhile.
  auto before = session::load_session_record(id);
  if (!before) return Err(session::session_not_found_text(id));
  const std::string title_read = before->title;

  const std::string input = note_input_text(corrected, session::load_participants(id));
  auto answer = ask_model(config, credentials, input, clock, std::move(stop));
  if (!answer) return Err(user_error(answer.error()));
  const NoteReply note = parse_note_title(strip_code_fences(*answer));

  Result<session::SessionRecord> updated = Error("");
  {
    auto lock = session::lock_session_manager(manager);
    updated = session::update_session_record(id, [&](session::SessionRecord& record) -> Status {
      if (note.title && record.title == title_read) record.title = *note.title;
      record.summary = note.body;
      record.has_summary = !note.body.empty();
      record.summary_backend.reset();
      return Ok();
    });
  }
  mark->release();
  if (!updated) return Err(user_error(updated.error()));

  if (!note.body.empty()) {
    auto note_file = session::note_path(id);
    if (!note_file) return Err(user_error(note_file.error()));
    // The record keeps its new note; without the file the sync is not woken.
    // Under the record lock: a meeting deleted meanwhile gets no note file back.
    auto written = session::write_if_session_exists(
        id, [&] { return write_atomic(*note_file, note_file_text(*updated, note.body)); });
    if (!written) return Err(user_error(written.error()));
    if (!*written) return Err(session::session_not_found_text(id));
  }
  sync::kick_sync();

  auto detail = session::load_session_detail(id);
  if (!detail) return Err(user_error(detail.error()));
  return detail;
}

}  // namespace orlavine::summarize
