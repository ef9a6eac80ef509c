/*
 * Builds a synthetic library of meetings on disk and reuses it when the marker file shows one of
 * the same shape already there. ensure_library sets the profile folder, compares the marker and,
 * on a mismatch, empties the data folder, calls write_library and writes the marker last.
 * write_library derives each meeting from its number: meeting_id gives the date and time, and a
 * Random seeded with the number draws the title, roster, summary, notes and utterances from the
 * word tables. Folders are found through config, so the profile has to be set before any of this
 * runs.
 */
#include "heavy_library.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "config/paths.h"
#include "session/files.h"
#include "session/folders.h"
#include "session/participants.h"
#include "session/record.h"
#include "session/transcript.h"

namespace orlavine::bench {
namespace {

namespace fs = std::filesystem;

// Bumped whenever what the generator writes changes, so an old library is
// not taken for a new one.
constexpr int kGeneratorVersion = 2;

// splitmix64: the same sequence on every machine.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // Adds a fixed odd step to the state, wrapping modulo 2^64, then mixes the bits of a copy. The
  // mixing lets neighbouring seeds, such as those of meetings n and n + 1, give unrelated draws.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A draw in [0, n). n must not be 0, as the remainder would be undefined; the callers pass table
  // sizes, constants or the size of a roster that has at least two names.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  template <typename T, std::size_t N>
  const T& pick(const std::array<T, N>& items) {
    return items[below(N)];
  }

 private:
  std::uint64_t state_;
};

// The tables are part of the output: pick takes an index modulo the table size, so adding,
// removing or moving an entry changes what the same draws yield and calls for a new
// kGeneratorVersion. The stated size has to match the list, since an array longer than its list is
// filled up with null pointers.
constexpr std::array<const char*, 40> kFirstNames = {
    "Ana",     "Bruno",   "Carla",   "Diego",    "Eduarda", "Felipe",  "Gabriela", "Henrique", "Isabela", "João",
    "Karina",  "Lucas",   "Mariana", "Nicolas",  "Olívia",  "Pedro",   "Rafaela",  "Sérgio",   "Tatiana", "Vinícius",
    "Beatriz", "Caio",    "Débora",  "Fábio",    "Helena",  "Igor",    "Júlia",    "Leonardo", "Márcia",  "Otávio",
    "Patrícia", "Renato", "Simone",  "Thiago",   "Úrsula",  "Valéria", "Wagner",   "Letícia",  "Marcelo", "Priscila"};
constexpr std::array<const char*, 30> kLastNames = {
    "Souza",  "Lima",    "Oliveira", "Pereira", "Costa",    "Rodrigues", "Almeida", "Nascimento", "Araújo", "Ribeiro",
    "Carvalho", "Gomes", "Martins",  "Rocha",   "Barbosa",  "Fernandes", "Melo",    "Cardoso",    "Teixeira", "Correia",
    "Dias",   "Moreira", "Mendes",   "Castro",  "Campos",   "Conceição", "Azevedo", "Freitas",    "Monteiro", "Peixoto"};

constexpr std::array<const char*, 16> kTopics = {
    "orçamento", "vendas",      "contratação", "integração", "roadmap",  "migração", "atendimento", "marketing",
    "auditoria", "logística",   "segurança",   "faturamento", "produto", "suporte",  "parcerias",   "treinamento"};
// Each form has one or two placeholders, the first for the topic and the second for a quarter.
// write_library passes both whichever form is drawn; fmt ignores an argument that no placeholder
// uses.
constexpr std::array<const char*, 12> kTitleForms = {
    "Reunião semanal de {}", "Alinhamento de {}",  "Planejamento de {} - {}", "Revisão de {}",
    "Daily do time de {}",   "Status de {}",       "Kickoff: {}",              "Retro de {}",
    "1:1 sobre {}",          "Comitê de {}",       "Workshop de {} ({})",      "Call com cliente: {}"};
constexpr std::array<const char*, 8> kQuarters = {"Q1", "Q2", "Q3", "Q4", "2025", "2026", "fase 2", "piloto"};

constexpr std::array<const char*, 24> kOpenings = {
    "Então,", "Bom,", "Olha,", "Certo,", "Pessoal,", "Beleza,", "Na verdade,", "Sobre isso,", "Veja bem,",
    "Ok,", "Perfeito,", "Deixa eu ver,", "Só um ponto:", "Concordo,", "Pois é,", "Acho que", "Sim,", "Não,",
    "Talvez", "Com certeza,", "Ah,", "Exatamente,", "Hum,", "Tá,"};
// These stand inside sentences, after an opening or " e ", and as list items in summaries, so they
// carry no final stop. They must stay clear of ABSENT_WORD and RARE_PHRASE, or a search for those
// would match more than the header promises.
constexpr std::array<const char*, 40> kPhrases = {
    "a gente precisa revisar o prazo da entrega",      "o cliente pediu uma nova versão do relatório",
    "vamos fechar isso até sexta-feira",                "o orçamento ficou acima do previsto",
    "eu mando o resumo por e-mail depois",              "a equipe de produto ainda não validou",
    "temos que alinhar com o jurídico antes",           "o número do trimestre veio melhor que o esperado",
    "preciso de mais dois dias para terminar",          "a integração com o sistema antigo está travada",
    "o time de suporte recebeu muitas reclamações",     "dá para priorizar isso na próxima sprint",
    "a reunião com a diretoria foi remarcada",          "os indicadores de conversão caíram um pouco",
    "a migração dos dados começa na segunda",           "ninguém respondeu o chamado ainda",
    "vou compartilhar a tela com a planilha",           "essa decisão depende da aprovação do comitê",
    "o fornecedor atrasou a entrega dos equipamentos",  "a campanha de marketing teve um ótimo retorno",
    "precisamos documentar melhor o processo",          "o contrato vence no fim do mês",
    "a auditoria encontrou dois pontos de atenção",     "o treinamento da equipe nova foi bem",
    "ainda falta a estimativa de custos",               "a gente pode dividir essa tarefa em duas",
    "o servidor de homologação caiu de novo",           "o feedback dos usuários foi positivo",
    "a meta de vendas está quase batida",               "tem uma pendência com o financeiro",
    "o roadmap do semestre precisa de ajustes",         "a segurança pediu uma revisão de acessos",
    "o cronograma está apertado mas dá",                "a parceria com a outra empresa avançou",
    "vamos marcar uma conversa só sobre isso",          "o faturamento de março ficou abaixo",
    "a logística do evento está quase pronta",          "falta definir o responsável por essa ação",
    "o protótipo ficou pronto ontem à noite",           "eu concordo com o que a Ana falou"};
constexpr std::array<const char*, 16> kShort = {
    "Certo.", "Sim.", "Pode ser.", "Entendi.", "Isso.", "Perfeito.", "Combinado.", "Beleza.", "Tá bom.",
    "Não sei.", "Exato.", "Ótimo.", "Com certeza.", "Ok, obrigado.", "Faz sentido.", "Vamos nessa."};
constexpr std::array<const char*, 12> kClosings = {
    "", "", "", ", né?", ", tá?", ", pode ser?", " e depois a gente vê", " na semana que vem", ", por favor",
    " com calma", ", combinado?", " até o fim do dia"};

std::string person(Random& r) { return fmt::format("{} {}", r.pick(kFirstNames), r.pick(kLastNames)); }

// One utterance, about 75 bytes on average.
std::string utterance(Random& r) {
  // About one utterance in six is a short reply, returned as it stands because the kShort entries
  // bring their own full stop.
  if (r.below(6) == 0) return r.pick(kShort);
  std::string text = fmt::format("{} {}", r.pick(kOpenings), r.pick(kPhrases));
  if (r.below(2) == 0) text += fmt::format(" e {}", r.pick(kPhrases));
  text += r.pick(kClosings);
  // A closing such as ", né?" already ends the sentence; one such as " com calma" gets its full
  // stop here.
  if (!text.ends_with('?')) text += '.';
  return text;
}

// Each person on the roster gets a line under the next steps, so the summary grows with the roster
// and holds the participants' names, RARE_PARTICIPANT included.
std::string summary(Random& r, const std::string& topic, const std::vector<std::string>& roster) {
  std::string s = fmt::format("## Resumo\nReunião sobre {} com {} participantes.\n\n## Pontos discutidos\n", topic,
                              roster.size());
  for (int i = 0; i < 6; ++i) s += fmt::format("- {}.\n", r.pick(kPhrases));
  s += "\n## Decisões\n";
  for (int i = 0; i < 3; ++i) s += fmt::format("- {}.\n", r.pick(kPhrases));
  s += "\n## Próximos passos\n";
  for (const std::string& name : roster) s += fmt::format("- {}: {}.\n", name, r.pick(kPhrases));
  return s;
}

void write_plain(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // One check after the write also catches a failed open, which leaves the stream in a failed
  // state. The exception passes through write_library, so ensure_library then writes no marker.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Names each field of LibraryShape, so a change of shape or of generator version makes the marker
// differ; a new field belongs here too. The text must stay on one line, as ensure_library compares
// just the first line of the file.
std::string marker_text(const LibraryShape& shape) {
  return fmt::format("generator {} meetings {} utterances {} folders {}", kGeneratorVersion, shape.meetings,
                     shape.utterances, shape.folders);
}

fs::path marker_path() { return config::data_dir() / "bench-library"; }

}  // namespace

// The quotient by the five slots is the workday and the remainder the slot, so ids sort in meeting
// order. For n = 27: workday 5, hence 7 days on, 2018-01-08; slot 2, 13:00; 27 % 7 * 100 = 600;
// together 20180108-130000-600. write_library cuts the date and time out again by position, so the
// layout must not shift.
std::string meeting_id(std::size_t n) {
  static constexpr std::array<std::pair<int, int>, 5> kSlots = {{{9, 0}, {10, 30}, {13, 0}, {14, 30}, {16, 0}}};
  const std::size_t workday = n / kSlots.size();
  // 2018-01-01 was a Monday; five workdays in every seven days.
  const std::int64_t days = static_cast<std::int64_t>(workday / 5 * 7 + workday % 5);
  const std::chrono::sys_days day = std::chrono::sys_days(std::chrono::year{2018} / 1 / 1) + std::chrono::days(days);
  const std::chrono::year_month_day ymd(day);
  const auto [hour, minute] = kSlots[n % kSlots.size()];
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}00-{:03}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hour, minute, n % 7 * 100);
}

void write_library(const LibraryShape& shape) {
  const fs::path notes = config::notes_dir();
  const fs::path transcripts = config::transcripts_dir();
  // write_plain creates files but no folders, and ensure_library may just have removed these two.
  fs::create_directories(notes);
  fs::create_directories(transcripts);
  std::vector<session::Folder> folders;
  for (std::size_t f = 0; f < shape.folders; ++f) {
    folders.push_back(session::Folder{fmt::format("fld-bench-{:02}", f), fmt::format("Pasta {}", f + 1), "", 1.5e9, {}});
  }
  for (std::size_t n = 0; n < shape.meetings; ++n) {
    // Each meeting has its own generator, so its draws do not depend on how many meetings are
    // asked for. The order of the draws below is part of the output: one more draw shifts those
    // after it in the same meeting.
    Random r(0xB0A710ull + n);
    const std::string id = meeting_id(n);
    const std::string topic = r.pick(kTopics);

    std::vector<std::string> roster;
    // below(7) gives 0 to 6, hence two to eight people.
    const std::size_t people = 2 + r.below(7);
    while (roster.size() < people) {
      // Meetings 7, 32, 57 and so on start their roster with RARE_PARTICIPANT, a name the tables
      // cannot produce.
      std::string name = roster.empty() && n % 25 == 7 ? RARE_PARTICIPANT : person(r);
      // A repeated name is dropped and the loop draws again; 40 by 30 combinations leave plenty
      // for eight people.
      if (std::find(roster.begin(), roster.end(), name) == roster.end()) roster.push_back(std::move(name));
    }

    session::SessionRecord record;
    record.id = id;
    record.title = fmt::format(fmt::runtime(r.pick(kTitleForms)), topic, r.pick(kQuarters));
    record.state = session::SessionState::Done;
    std::tm local{};
    // std::tm counts years from 1900 and months from 0: an id starting with 20180108 gives tm_year
    // 118 and tm_mon 0.
    local.tm_year = std::stoi(id.substr(0, 4)) - 1900;
    local.tm_mon = std::stoi(id.substr(4, 2)) - 1;
    local.tm_mday = std::stoi(id.substr(6, 2));
    local.tm_hour = std::stoi(id.substr(9, 2));
    local.tm_min = std::stoi(id.substr(11, 2));
    // -1 lets mktime work out whether daylight saving time applies on that date.
    local.tm_isdst = -1;
    // mktime takes the fields as local time, so this number follows the machine's time zone while
    // the id does not. The fraction matches the id's last three digits: n = 27 has 600 there and
    // 0.6 seconds here.
    record.started_at = static_cast<double>(std::mktime(&local)) + static_cast<double>(n % 7) / 10.0;
    record.ended_at = record.started_at + 3600.25;
    record.duration_seconds = 3600.25;
    if (r.below(10) < 8) {
      record.has_summary = true;
      record.summary = summary(r, topic, roster);
    }
    write_plain(notes / (id + ".json"), session::session_record_to_json(record));
    if (r.below(10) == 0) {
      write_plain(notes / (id + ".private.md"),
                  fmt::format("Lembrar: {}.\nFalar com {} sobre {}.", r.pick(kPhrases), roster.back(), topic));
    }
    write_plain(transcripts / (id + ".participants.json"),
                session::participants_to_json(session::Participants{roster, {}}));

    std::vector<session::Segment> segments;
    segments.reserve(shape.utterances);
    double t = 0.4;
    for (std::size_t u = 0; u < shape.utterances; ++u) {
      const bool mine = r.below(3) == 0;
      std::string speaker = mine ? "Você" : roster[r.below(roster.size())];
      // With 700 utterances, number 350 of meetings 0, 200, 400 and so on carries RARE_PHRASE.
      std::string text = n % 200 == 0 && u == shape.utterances / 2
                             ? fmt::format("Então fica assim: mando a {} amanhã.", RARE_PHRASE)
                             : utterance(r);
      // Taken before the text is moved into the segment. 72 bytes last 1.5 + 4.5 = 6 seconds;
      // accented letters count as two bytes.
      const double length = 1.5 + static_cast<double>(text.size()) / 16.0;
      segments.push_back(session::Segment{t, t + length, std::move(speaker), mine ? "voce" : "outros", std::move(text)});
      // A pause of 0 to 1.95 seconds, so a segment never starts before the last one ends.
      t += length + static_cast<double>(r.below(40)) / 20.0;
    }
    write_plain(transcripts / (id + ".txt"), session::transcript_text(segments));
    write_plain(transcripts / (id + ".json"), session::segments_to_json(segments));
    // With 20 folders, meeting 25 goes to folders[5], "Pasta 6". The test keeps the remainder from
    // dividing by zero. The folders are saved after the loop, once their lists are full.
    if (shape.folders > 0) folders[n % shape.folders].session_ids.push_back(id);
  }
  if (shape.folders > 0) write_plain(config::folders_path(), session::folders_to_json(folders));
}

bool ensure_library(const fs::path& profile, const LibraryShape& shape) {
  // Has to come before marker_path, which depends on it. The override stays in force after the
  // return, even when nothing was written, so callers can use the config paths directly.
  config::set_profile_dir_override(profile);
  {
    // A missing marker leaves the text empty, which counts as a mismatch. The block closes the
    // file before its folder is removed.
    std::ifstream in(marker_path());
    std::string text;
    std::getline(in, text);
    if (text == marker_text(shape)) return false;
  }
  std::error_code ec;
  // Takes the whole data folder, so anything else the profile kept there is lost. The old marker
  // lies in it too; a run cut short therefore leaves no marker, and the next one starts over.
  fs::remove_all(config::data_dir(), ec);
  write_library(shape);
  write_plain(marker_path(), marker_text(shape));
  return true;
}

std::vector<fs::path> transcript_json_files() {
  std::vector<fs::path> out;
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(config::transcripts_dir(), ec)) {
    const std::string name = entry.path().filename().string();
    // Rosters lie in the same folder and also end in .json, hence the second test.
    if (name.ends_with(".json") && !name.ends_with(".participants.json")) out.push_back(entry.path());
  }
  // Directory order is unspecified; sorted paths put the meetings oldest first, since the ids
  // begin with the date.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace orlavine::bench
