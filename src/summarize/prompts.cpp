/*
 * Holds the prompt wording and fills it with meeting text. A meeting that fits one request goes
 * through single_prompt; a longer one goes through chunk_prompt once per chunk, then join_extracts
 * and merge_prompt turn the replies into the final request. All three prompts are built by
 * fill_template. The format rules go only into the single and merge prompts, because those answers
 * become the note, while a chunk's answer is just material for the merge.
 */
#include "summarize/prompts.h"

#include <fmt/core.h>

#include <algorithm>

namespace orlavine::summarize {

// The texts go to the model exactly as written here, byte for byte; the raw
// literals keep every line break of the template.
const std::string_view SINGLE_PROMPT = R"PROMPT(Você escreve notas de reuniões de trabalho, para quem participou relembrar o que importa e agir depois.

A partir da transcrição abaixo (com locutores e horários), responda assim:

{format}

--- TRANSCRIÇÃO ---
{transcript}
--- FIM ---
)PROMPT";

// Asks for bullets without headings: join_extracts puts its own "### Trecho" heading over each
// reply, and the title and sections are first asked for in the merge.
const std::string_view CHUNK_PROMPT = R"PROMPT(Você está analisando UM TRECHO de uma reunião de trabalho. Escreva os bullets no idioma predominante do trecho.

A partir do trecho abaixo (com locutores e horários), liste em bullets simples:
- assuntos discutidos NESTE TRECHO, com os detalhes concretos (nomes, números, valores, datas, sistemas)
- o que foi decidido, descartado ou ficou em aberto NESTE TRECHO (se houver)
- ações combinadas NESTE TRECHO, com responsável e prazo quando ditos (se houver)

Apenas bullets começando com "-". Sem cabeçalhos markdown. Ignore conversa social e problemas de áudio. Seja fiel ao trecho, não invente, não adicione informação de outros trechos.

--- TRECHO {n} de {total} ---
{chunk}
--- FIM ---
)PROMPT";

// The {extracts} value is the output of join_extracts, and its answer is parsed just like that of
// the single prompt, so both need the same {format} text.
const std::string_view MERGE_PROMPT = R"PROMPT(Você recebe vários extratos parciais de uma reunião de trabalho. Cada extrato cobre um pedaço diferente da reunião. Combine tudo em UMA nota única, unindo assuntos que aparecem em mais de um extrato.

{format}

--- EXTRATOS PARCIAIS ---
{extracts}
--- FIM ---
)PROMPT";

// parse_note_title depends on the "TITULO:" prefix asked for here, so a change to it must be made
// in both places. If the model leaves that line out, the whole answer becomes the body and the
// record keeps its title. This text is inserted as a value, so a placeholder written into it would
// reach the model unfilled.
const std::string_view FORMAT_RULES = R"PROMPT(Escreva o título e a nota inteira no idioma predominante da transcrição, inclusive os nomes das seções. As instruções abaixo estão em português, mas o idioma da nota é o da conversa.

A PRIMEIRA linha deve ser exatamente "TITULO: " seguido de um título curto e específico (3 a 9 palavras, sem aspas, sem ponto final) com o assunto principal e, quando fizer sentido, com quem foi a reunião. Ex.: "Cronograma e budget do PMO com Tervino".

Nas linhas seguintes, a nota em markdown:

- Organize por assunto, não em ordem cronológica. Crie de 2 a 7 seções "## " com nomes específicos tirados da conversa (ex.: "## Budget e taxa-hora"). Nunca use títulos genéricos como "Resumo", "Pontos discutidos" ou "Decisões".
- Ordene as seções por importância: o assunto que ocupou mais tempo ou gerou decisões vem primeiro. Contexto administrativo (contratos, agenda, quem faltou) vai por último.
- Cubra todos os assuntos com peso na conversa, inclusive discussões técnicas longas. Não troque um assunto inteiro por uma linha vaga.
- Dentro de cada seção, bullets curtos e diretos, em frases nominais. Use sub-bullets para detalhes, exemplos, motivos e ressalvas.
- Preserve o concreto: nomes, números, medidas, valores, datas, prazos, prioridades, sistemas e ferramentas citados. Prefira "proposta de R$ 12M" a "proposta de alto valor" e "faixa de 25 m" a "faixa de cobertura".
- Deixe explícito, dentro do assunto, o que foi decidido, priorizado, descartado (e por quê) ou ficou em aberto.
- Não afirme que algo já existe, foi feito ou está implementado sem que a conversa diga isso claramente.
- Atribua posições e opiniões a quem as disse quando isso importa ("Tervino prefere...").
- Na transcrição, "Você" é quem gravou a reunião e "Outros" é o áudio dos demais participantes misturado (pode ser mais de uma pessoa). Nunca escreva "Outros" na nota; use o nome da pessoa quando a conversa permitir identificá-la, ou omita.
- Ignore conversa social, piadas, problemas de áudio e assuntos pessoais sem relação com o trabalho.
- Reunião curta rende nota curta. Não encha linguiça.

Termine sempre com a seção "## Próximos passos" (numa nota em inglês, "## Next steps"), uma entrada por ação, neste formato:

- **Ação no imperativo** (Nome)

Uma linha de contexto: prazo, dependência ou motivo.

- **Ação sem dono definido na conversa**

Uma linha de contexto.

Os parênteses com nome só aparecem quando a conversa diz quem vai fazer. Sem dono, a linha termina no negrito, sem parênteses (nada de "não especificado", "a definir" ou similar). Se não houver ações, escreva "Nenhum próximo passo definido." (em inglês, "No next steps defined.")

Seja fiel ao material: não invente nomes, números, decisões nem responsáveis. A transcrição automática tem erros de reconhecimento; quando um termo estiver claramente errado, use a forma correta pelo contexto.)PROMPT";
std::string fill_template(std::string_view template_text, const Placeholders& values) {
  std::string out;
  out.reserve(template_text.size());
  // `i` is the first template byte not yet handled; everything before it is already in `out`.
  std::size_t i = 0;
  while (i < template_text.size()) {
    const std::size_t open = template_text.find('{', i);
    if (open == std::string_view::npos) break;
    const std::size_t close = template_text.find('}', open + 1);
    // With no closing brace left, no later placeholder can exist either, so the rest is copied as
    // it stands.
    if (close == std::string_view::npos) break;
    const std::string_view name = template_text.substr(open + 1, close - open - 1);
    const std::pair<std::string_view, std::string_view>* match = nullptr;
    // The loop runs to the end, so when a name is listed twice its last value is used.
    for (const auto& entry : values) {
      if (entry.first == name) match = &entry;
    }
    if (match == nullptr) {
      // Not a placeholder: keep the brace and look again just after it.
      out.append(template_text.substr(i, open + 1 - i));
      // Resuming after the brace, not after the closing one, still finds a placeholder inside the
      // skipped span: with n = 2, "{a{n}" first fails on the name "a{n", then matches "n" and
      // gives "{a2".
      i = open + 1;
      continue;
    }
    out.append(template_text.substr(i, open - i));
    out.append(match->second);
    i = close + 1;
  }
  // Copies the tail left by either break. When the template ends with a placeholder, `i` equals
  // its size and the tail is empty.
  out.append(template_text.substr(std::min(i, template_text.size())));
  return out;
}

std::string single_prompt(std::string_view transcript) {
  return fill_template(SINGLE_PROMPT, {{"format", FORMAT_RULES}, {"transcript", transcript}});
}

std::string chunk_prompt(std::size_t n, std::size_t total, std::string_view chunk) {
  // Placeholders holds views, so the number texts need named strings that live until fill_template
  // has copied them. For n = 2 and total = 3 the marker reads "--- TRECHO 2 de 3 ---".
  const std::string n_text = std::to_string(n);
  const std::string total_text = std::to_string(total);
  return fill_template(CHUNK_PROMPT, {{"n", n_text}, {"total", total_text}, {"chunk", chunk}});
}

std::string merge_prompt(std::string_view extracts) {
  return fill_template(MERGE_PROMPT, {{"format", FORMAT_RULES}, {"extracts", extracts}});
}

// The numbers match those given to chunk_prompt because ask_model collects the replies in chunk
// order. Replies "a" and "b" give "### Trecho 1\na\n\n### Trecho 2\nb"; an empty list gives an
// empty string.
std::string join_extracts(const std::vector<std::string>& extracts) {
  std::string out;
  for (std::size_t i = 0; i < extracts.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += fmt::format("### Trecho {}\n{}", i + 1, extracts[i]);
  }
  return out;
}

}  // namespace orlavine::summarize
