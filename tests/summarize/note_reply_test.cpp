#include "summarize/note_reply.h"

#include <gtest/gtest.h>

namespace orlavine::summarize {
namespace {

TEST(StripCodeFences, Cases) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"  nota  \n", "nota"},
      {"```markdown\nTITULO: X\n\n## A\n```", "TITULO: X\n\n## A"},
      {"```\nnota\n```  \n", "nota"},
      {"```nota sem quebra```", ""},
      {"```", ""},
      {"``", "``"},                                  // too short to be a fence
      {"```\n```", ""},                              // the closing fence alone
      {"texto\n```", "texto\n```"},                  // a closing fence without an opening one stays
      {"\u00a0```js\ncode\n```\u2003", "code"},      // Unicode white space around
      {"```\nfim ```\n\n", "fim"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_code_fences(c.in), c.out) << c.in;
}

TEST(ParseNoteTitle, Cases) {
  struct Case {
    std::string_view in;
    std::optional<std::string> title;
    std::string body;
  };
  const Case cases[] = {
      {"TITULO: Budget do PMO\n\n## A\n- b", "Budget do PMO", "## A\n- b"},
      {"## TITULO: Budget ##\n## A", "Budget", "## A"},
      {"**TITULO: \"Budget\"**\n## A", "Budget", "## A"},
      {"_*Titulo: *\"Plano\"*  *_\n---\n\n## A", "Plano", "## A"},
      {"titulo:Plano\ncorpo", "Plano", "corpo"},
      {"\n\n  TITULO: Só o título", "Só o título", ""},
      {"TITULO:   \ncorpo", std::nullopt, "corpo"},
      {"TITULO: X\n--", "X", "--"},
      {"TITULO: X\n  ---  \n  b  ", "X", "b"},
      // The accented word is not the title line: the whole reply is the body.
      {"Título: Plano\n## A", std::nullopt, "Título: Plano\n## A"},
      {"## Resumo\n- a", std::nullopt, "## Resumo\n- a"},
      {"TITULO", std::nullopt, "TITULO"},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const NoteReply reply = parse_note_title(c.in);
    EXPECT_EQ(reply.title, c.title) << c.in;
    EXPECT_EQ(reply.body, c.body) << c.in;
  }
}

}  // namespace
}  // namespace orlavine::summarize
