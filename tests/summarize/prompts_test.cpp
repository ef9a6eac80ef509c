/*
 * Pins the wording of the prompt templates and the way they are filled. The builders for a single
 * text, a chunk and a merge put the format rules or the meeting text into named placeholders
 * through one substitution, and join_extracts numbers the partial notes that the merge prompt
 * receives. Filling reads the template only once, so braces in inserted text stay as they are. A
 * change to a template's wording has to be made here as well.
 */
#include "summarize/prompts.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orlavine::summarize {
namespace {

// A few lines of each template as they must reach the model, with their
// surroundings, so a changed accent, blank or line break shows up.
TEST(Prompts, TemplatesKeepTheirExactShape) {
  EXPECT_TRUE(SINGLE_PROMPT.starts_with(
      "Você escreve notas de reuniões de trabalho, para quem participou relembrar o que importa e agir depois.\n\n"
      "A partir da transcrição abaixo (com locutores e horários), responda assim:\n\n{format}\n\n"
      "--- TRANSCRIÇÃO ---\n{transcript}\n--- FIM ---\n"));
  // The end marker with its line feed is 12 bytes, so this proves that nothing follows it in the
  // template.
  EXPECT_EQ(SINGLE_PROMPT.size(), SINGLE_PROMPT.find("--- FIM ---\n") + 12);

  EXPECT_TRUE(CHUNK_PROMPT.ends_with(
      "Apenas bullets começando com \"-\". Sem cabeçalhos markdown. Ignore conversa social e problemas de áudio. "
      "Seja fiel ao trecho, não invente, não adicione informação de outros trechos.\n\n"
      "--- TRECHO {n} de {total} ---\n{chunk}\n--- FIM ---\n"));
  EXPECT_NE(CHUNK_PROMPT.find("liste em bullets simples:\n- assuntos discutidos NESTE TRECHO, com os detalhes "
                              "concretos (nomes, números, valores, datas, sistemas)\n"),
            std::string_view::npos);

  EXPECT_EQ(MERGE_PROMPT,
            "Você recebe vários extratos parciais de uma reunião de trabalho. Cada extrato cobre um pedaço diferente "
            "da reunião. Combine tudo em UMA nota única, unindo assuntos que aparecem em mais de um extrato.\n\n"
            "{format}\n\n--- EXTRATOS PARCIAIS ---\n{extracts}\n--- FIM ---\n");

  EXPECT_TRUE(FORMAT_RULES.starts_with(
      "Escreva o título e a nota inteira no idioma predominante da transcrição, inclusive os nomes das seções."));
  EXPECT_NE(FORMAT_RULES.find("A PRIMEIRA linha deve ser exatamente \"TITULO: \" seguido de um título curto"),
            std::string_view::npos);
  EXPECT_NE(FORMAT_RULES.find("neste formato:\n\n- **Ação no imperativo** (Nome)\n\nUma linha de contexto: prazo, "
                              "dependência ou motivo.\n\n- **Ação sem dono definido na conversa**\n\n"),
            std::string_view::npos);
  EXPECT_TRUE(FORMAT_RULES.ends_with("quando um termo estiver claramente errado, use a forma correta pelo contexto."));
  // 31 lines: the rules end without a line feed.
  EXPECT_EQ(std::count(FORMAT_RULES.begin(), FORMAT_RULES.end(), '\n'), 30);
  // Counting line feeds catches a line added or lost in the parts that the checks above do not
  // quote.
  EXPECT_EQ(std::count(SINGLE_PROMPT.begin(), SINGLE_PROMPT.end(), '\n'), 9);
  EXPECT_EQ(std::count(CHUNK_PROMPT.begin(), CHUNK_PROMPT.end(), '\n'), 12);
}

TEST(Prompts, SinglePromptCarriesRulesAndText) {
  const std::string prompt = single_prompt("[00:00:01] Você: oi");
  // Built from the template's own opening and the rules, so this test covers the joining and
  // leaves the wording to the test above.
  const std::string expected = std::string(SINGLE_PROMPT.substr(0, SINGLE_PROMPT.find("{format}"))) +
                               std::string(FORMAT_RULES) +
                               "\n\n--- TRANSCRIÇÃO ---\n[00:00:01] Você: oi\n--- FIM ---\n";
  EXPECT_EQ(prompt, expected);
}

TEST(Prompts, ChunkPromptNumbersTheChunk) {
  const std::string prompt = chunk_prompt(2, 3, "linha");
  EXPECT_TRUE(prompt.ends_with("--- TRECHO 2 de 3 ---\nlinha\n--- FIM ---\n"));
  // The inserted text has no brace, so one found here would mean a placeholder left unfilled.
  EXPECT_EQ(prompt.find('{'), std::string::npos);
}

// Meeting text that quotes a placeholder goes in as written: it is never
// filled by a later placeholder of the same template.
TEST(Prompts, InsertedTextIsNeverFilledAgain) {
  // Names placeholders that the templates themselves use, so a second pass over the result, or one
  // replacement after another, would change this text.
  const std::string text = "disse {transcript} e {format} e {question} e {n}";
  EXPECT_TRUE(single_prompt(text).ends_with("--- TRANSCRIÇÃO ---\n" + text + "\n--- FIM ---\n"));
  EXPECT_TRUE(chunk_prompt(1, 2, text).ends_with("--- TRECHO 1 de 2 ---\n" + text + "\n--- FIM ---\n"));
  EXPECT_TRUE(merge_prompt(text).ends_with("--- EXTRATOS PARCIAIS ---\n" + text + "\n--- FIM ---\n"));
}

TEST(Prompts, FillTemplateCases) {
  struct Case {
    std::string_view tmpl;
    std::string expected;
  };
  // Unknown names and braces that never close stay as written. In "{{a}}" the outer pair is plain
  // text and only the inner {a} is replaced, which gives "{A}".
  const Case cases[] = {
      {"{a}{b}", "AB"},
      {"x{a}y{a}z", "xAyAz"},
      {"{unknown} {a}", "{unknown} A"},
      {"{{a}}", "{A}"},
      {"open { and {a", "open { and {a"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fill_template(c.tmpl, {{"a", "A"}, {"b", "B"}}), c.expected) << c.tmpl;
  }
}

TEST(Prompts, ExtractsAreNumberedAndSeparatedByAnEmptyLine) {
  // The empty line stands between extracts only, with none after the last. Numbers start at 1 and
  // follow the order of the list, which is the order of the chunks in the meeting.
  EXPECT_EQ(join_extracts({"- um", "- dois", "- três"}),
            "### Trecho 1\n- um\n\n### Trecho 2\n- dois\n\n### Trecho 3\n- três");
  // No extracts give an empty text, without a heading.
  EXPECT_EQ(join_extracts({}), "");
}

}  // namespace
}  // namespace orlavine::summarize
