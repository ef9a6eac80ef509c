// A meeting library as a user's looks after a busy week, for the checks that
// look at the real program: fourteen meetings over the last seven days, three
// folders, a note with numbered and bulleted lists and next steps, five
// participants with long names, a meeting whose transcription failed in part,
// one with a long title and long transcript lines, and its recordings.
#pragma once

#include <chrono>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>
#include <vector>

#include "core/error.h"
#include "core/fs.h"
#include "session/files.h"
#include "session/folders.h"
#include "session/ids.h"
#include "session/participants.h"
#include "session/private_notes.h"
#include "session/record.h"
#include "session/transcript.h"
#include "support/meeting_fixture.h"

namespace orlavine::testing {

// The order counts: library_segments picks speakers by position, s[0] to s[4], so the list needs
// at least five entries. put_library also gives the whole list to each meeting as its roster.
inline const std::vector<std::string> LIBRARY_SPEAKERS = {
    "Maria Eduarda Albuquerque Cavalcanti", "João Pedro Vasconcellos de Andrade", "Ana Beatriz Nogueira Figueiredo",
    "Carlos Henrique Monteiro Bittencourt", "Luíza Fernanda Castelo Branco Siqueira"};

inline const std::string LIBRARY_LONG_TITLE =
    "Revisão trimestral do contrato de suporte com a Vasconcellos & Albuquerque Consultoria: SLA, preços, "
    "renovação por doze meses e plano de migração";
inline const std::string LIBRARY_FAILED_TITLE = "Planejamento do segundo semestre com diretoria";

// The two people named under the next steps are spelled exactly as the first two entries of
// LIBRARY_SPEAKERS, and "Você" as the speaker label in library_segments. Change them together.
inline const std::string LIBRARY_NOTE =
    "## Resumo\n\nA equipe revisou o contrato de suporte e os números do trimestre. O SLA de primeira resposta "
    "ficou acima da meta em dois meses, e a consultoria propôs um plano de migração em três etapas.\n\n"
    "## Decisões\n\n1. Renovar o contrato por 12 meses, com revisão de preço no sexto mês\n"
    "2. Rever o SLA em março\n   - com o time de suporte e o jurídico\n3. Fechar o preço até sexta-feira\n\n"
    "## Riscos\n\n- Orçamento apertado no segundo semestre\n- Prazo curto para a primeira etapa da migração\n\n"
    "## Próximos passos\n"
    "- **Enviar a proposta revisada com o novo SLA** (Maria Eduarda Albuquerque Cavalcanti) até sexta-feira, "
    "com os preços por faixa de chamados\n"
    "- **Agendar a reunião de migração** (João Pedro Vasconcellos de Andrade) na próxima semana\n"
    "- **Revisar as cláusulas de multa** (Você)";

// The start time `days` days before today at hh:mm, local time.
inline std::chrono::system_clock::time_point library_day(int days, int hour, int minute) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The day may drop to zero or below; mktime carries it into the month before. On 3 March with
  // `days` 5 it becomes -2, which in a common year is 26 February.
  local.tm_mday -= days;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = 0;
  // A negative value makes mktime work out whether summer time applied on that day. Today's flag,
  // left in place, could shift the hour when the clocks changed in between.
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

// The segments run in time order without overlap and end at 128.0, the length of the long meeting
// in put_library. `long_lines` swaps the text of three of them; times and speakers stay the same.
inline std::vector<session::Segment> library_segments(bool long_lines) {
  using session::Segment;
  const auto& s = LIBRARY_SPEAKERS;
  std::vector<Segment> out = {
      {1.2, 9.8, "Você", "voce", "Bom dia a todos, obrigado por virem. Vamos começar pelos números do trimestre."},
      {10.4, 31.0, s[0], "outros",
       long_lines ? "Claro. No trimestre tivemos um volume de chamados vinte por cento maior do que no anterior, "
                    "principalmente por causa da migração do sistema de faturamento, e mesmo assim o tempo de "
                    "primeira resposta ficou dentro da meta em dois dos três meses; em março passamos da meta "
                    "porque duas pessoas do time estavam de férias ao mesmo tempo e não tínhamos cobertura."
                  : "O volume de chamados cresceu vinte por cento."},
      {31.5, 44.0, s[1], "outros", "Sobre a migração, a gente propõe fazer em três etapas, começando pelo ambiente de testes."},
      {44.2, 70.0, "Você", "voce",
       long_lines ? "Faz sentido. Eu só quero entender melhor o custo de cada etapa, porque o orçamento do segundo "
                    "semestre está apertado e eu preciso levar uma proposta fechada para a diretoria até o fim do "
                    "mês, com as faixas de preço por volume de chamados e as multas caso o SLA não seja cumprido."
                  : "Preciso de uma proposta fechada até o fim do mês."},
      {70.3, 82.0, s[2], "outros", "Eu posso mandar a planilha com as faixas de preço ainda hoje."},
      {82.5, 95.0, s[3], "outros", "E o jurídico precisa rever as cláusulas de multa antes da assinatura."},
      {95.4, 120.0, s[4], "outros",
       long_lines ? "Uma observação importante: o plano de migração depende da janela de manutenção do cliente, "
                    "que só abre na segunda quinzena do mês, então a primeira etapa não pode começar antes disso, "
                    "mesmo que a proposta seja aprovada já na semana que vem."
                  : "A migração depende da janela de manutenção."},
      {120.5, 128.0, "Você", "voce", "Combinado. Então fechamos o preço até sexta e revemos o SLA em março."},
  };
  return out;
}

// Takes the path as a Result, so that calls such as record_path(id) can be passed straight in; a
// failed one comes back as this function's error before anything is written.
inline Status library_write(Result<std::filesystem::path> path, const std::string& bytes) {
  if (!path) return Err(path.error().full_text());
  // The error code keeps create_directories from throwing and is not looked at; the caller learns
  // the outcome from write_atomic alone.
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  return write_atomic(*path, bytes);
}

struct LibraryMeeting {
  std::string id;
  std::string title;
};

// The two named meetings are copies of entries that also stand in `all`, at positions 0 and 2.
struct Library {
  LibraryMeeting long_meeting;    // long title, long lines, note, recordings, five speakers
  LibraryMeeting failed_meeting;  // transcription failed in part, with a note
  std::vector<LibraryMeeting> all;  // newest first
};

// Writes the library into the profile folder that HOME names.
inline Result<Library> put_library() {
  using namespace orlavine::session;
  // A null `title` marks the two rows whose title comes from a LIBRARY_ constant instead.
  struct Plan {
    int days, hour, minute;
    const char* title;
    double seconds;
  };
  // Positions matter here: rows 0 and 2 are the long and the failed meeting, and the folders below
  // name their members by row number. Rows go from newest to oldest, which gives Library::all its
  // order, and no two share a start time, from which the ids are made.
  const Plan plans[] = {
      {0, 14, 0, nullptr, 128},  // the long meeting
      {0, 9, 30, "Daily do time de plataforma", 900},
      {1, 16, 0, nullptr, 2700},  // the failed meeting
      {1, 10, 0, "Entrevista com candidata a engenheira de dados", 3300},
      {2, 15, 30, "1:1 com a Maria Eduarda", 1500},
      {2, 11, 0, "Alinhamento com o jurídico sobre o contrato", 1800},
      {3, 17, 0, "Retrospectiva da sprint 42", 3600},
      {3, 9, 0, "Demonstração para o cliente Nogueira", 2400},
      {4, 14, 30, "Kickoff do projeto Atlas", 5400},
      {4, 10, 30, "Comitê de arquitetura", 3660},
      {5, 16, 0, "Onboarding do novo time de suporte", 2100},
      {5, 9, 45, "Reunião com fornecedores de nuvem", 2950},
      {6, 15, 0, "Revisão de orçamento de marketing", 1740},
      {6, 10, 0, "Sincronização semanal de produto", 1260},
  };
  Library library;
  for (const Plan& plan : plans) {
    const auto start = library_day(plan.days, plan.hour, plan.minute);
    SessionRecord record;
    record.id = session_id_at(start);
    // Rows are recognised by address, so the loop must bind `plan` by reference. A copy would
    // match neither row, and the null titles would then reach the std::string assignment below.
    const bool is_long = &plan == &plans[0];
    const bool is_failed = &plan == &plans[2];
    record.title = is_long ? LIBRARY_LONG_TITLE : is_failed ? LIBRARY_FAILED_TITLE : plan.title;
    record.state = is_failed ? SessionState::Error : SessionState::Done;
    record.started_at = static_cast<double>(std::chrono::system_clock::to_time_t(start));
    record.ended_at = record.started_at + plan.seconds;
    record.duration_seconds = plan.seconds;
    record.progress = is_failed ? "Falhou." : "Pronto.";
    if (is_failed) record.error = "Transcrição incompleta: 2 de 9 trechos falharam: tempo esgotado";
    // Ten of the fourteen meetings get the note: the long one, the failed one and the eight from
    // three or more days ago. Rows 1, 3, 4 and 5 stay without, so both kinds are present.
    if (is_long || is_failed || plan.days >= 3) {
      record.has_summary = true;
      record.summary = LIBRARY_NOTE;
    }
    TRY(library_write(record_path(record.id), session_record_to_json(record)));
    // The failed meeting gets a transcript too, as its failure was partial; only the long meeting
    // gets the long lines.
    TRY(library_write(transcript_json_path(record.id), segments_to_json(library_segments(is_long))));
    Participants participants;
    participants.roster = LIBRARY_SPEAKERS;
    TRY(write_participants(record.id, participants));
    if (is_long) {
      TRY(write_private_notes(record.id, "Levar os números de março.\nPerguntar sobre a janela de manutenção."));
      // Recordings are kept to the 128-second meeting because tone_wav's size grows with the
      // length: about 4 MB a channel here, against some 173 MB for the 5400-second row. The
      // different pitches tell the channels apart.
      TRY(library_write(recording_path(record.id, CHANNEL_VOCE, ".wav"), tone_wav(plan.seconds, 440)));
      TRY(library_write(recording_path(record.id, CHANNEL_OUTROS, ".wav"), tone_wav(plan.seconds, 660)));
    }
    const LibraryMeeting meeting{record.id, record.title};
    if (is_long) library.long_meeting = meeting;
    if (is_failed) library.failed_meeting = meeting;
    // Appended once per row, so all[i] belongs to plans[i]; the folder indexes rely on that.
    library.all.push_back(meeting);
  }
  // Run this only after the loop has filled library.all, and with at least one member: the folder
  // id is built from the first member's id. Folders therefore need different first members, here
  // 0, 1 and 3.
  auto folder = [&](const char* title, std::initializer_list<int> members) {
    Folder f;
    f.id = "fld-" + library.all[static_cast<size_t>(*members.begin())].id;
    f.title = title;
    f.created_at = 1736087400.0;
    for (int i : members) f.session_ids.push_back(library.all[static_cast<size_t>(i)].id);
    return f;
  };
  // No meeting is in two folders, and six are in none (rows 2, 4, 8, 10, 12 and 13), the failed
  // one among them.
  TRY(folders_save({folder("Clientes e contratos de suporte", {0, 5, 7, 11}), folder("Time de plataforma", {1, 6, 9}),
                    folder("Recrutamento", {3})}));
  return library;
}

}  // namespace orlavine::testing
