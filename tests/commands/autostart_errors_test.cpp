/*
 * Checks the sentences a user reads when turning the login entry on or off, or reading its state,
 * fails. autostart_error_text takes the error, the step that was tried and the folder of the login
 * entries, and answers in the language the global UI_ENGLISH flag selects at that moment. One
 * table pairs such inputs with the Portuguese and English sentences, and a loop runs each row once
 * per language. The fixture restores the flag afterwards, so other tests in the process keep their
 * language.
 */
#include "commands/autostart_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "core/error.h"
#include "core/i18n.h"

namespace orlavine::commands {
namespace {

// Handed to the function separately from the error. The sentences may name this folder but never
// the entry's file, although several errors below carry that longer path in their context.
constexpr std::string_view kFolder = "/home/ana/.config/autostart";

class AutostartErrorText : public ::testing::Test {
 protected:
  // Also runs when an expectation fails, so the language never stays switched.
  ~AutostartErrorText() override { UI_ENGLISH = saved_; }
  // Read while the fixture is built, before the test body first changes the flag.
  bool saved_ = UI_ENGLISH.load();
};

// What the shell's failures look like on the way out (the folder made, the
// entry written or removed), and the sentence each becomes: no path of a
// file, no system words, the folder of the login entries where it helps.
TEST_F(AutostartErrorText, EachFailureIsASentenceOfItsOwnInBothLanguages) {
  // `folder` is only a view, so it must point to text that outlives the table, as kFolder and the
  // empty literal do.
  struct Case {
    Error error;
    AutostartStep step;
    std::string_view folder;
    std::string pt, en;
  };
  // The step picks the opening words and the cause picks the rest. EACCES and EPERM share one
  // sentence, and the code is still found under two layers of context. ENOSPC and EROFS speak of
  // the disk and name no folder. ENOTDIR and errors without a system code fall back to asking the
  // user to check the folder, and an empty folder leads to the sentence about HOME and
  // XDG_CONFIG_HOME.
  const Case cases[] = {
      {Error::os(EACCES).context("criar /home/ana/.config/autostart"), AutostartStep::TurnOn, kFolder,
       "Não deu para ligar o início com o sistema. O orlavine não tem permissão para mexer na pasta "
       "/home/ana/.config/autostart. Confira as permissões dela e tente de novo.",
       "Could not turn on Start with the system. orlavine is not allowed to change the folder "
       "/home/ana/.config/autostart. Check its permissions and try again."},
      {Error::os(EPERM).context("/home/ana/.config").context("criar /home/ana/.config/autostart"),
       AutostartStep::TurnOn, kFolder,
       "Não deu para ligar o início com o sistema. O orlavine não tem permissão para mexer na pasta "
       "/home/ana/.config/autostart. Confira as permissões dela e tente de novo.",
       "Could not turn on Start with the system. orlavine is not allowed to change the folder "
       "/home/ana/.config/autostart. Check its permissions and try again."},
      {Error::os(EACCES).context("remover /home/ana/.config/autostart/orlavine.desktop"), AutostartStep::TurnOff,
       kFolder,
       "Não deu para desligar o início com o sistema. O orlavine não tem permissão para mexer na pasta "
       "/home/ana/.config/autostart. Confira as permissões dela e tente de novo.",
       "Could not turn off Start with the system. orlavine is not allowed to change the folder "
       "/home/ana/.config/autostart. Check its permissions and try again."},
      // The disk's own trouble: the sentence the window says for it anywhere.
      {Error::os(ENOSPC).context("escrever /home/ana/.config/autostart/orlavine.desktop"), AutostartStep::TurnOn,
       kFolder, "Não deu para ligar o início com o sistema. O disco está cheio. Libere espaço e tente de novo.",
       "Could not turn on Start with the system. The disk is full. Free up some space and try again."},
      {Error::os(EROFS).context("escrever /home/ana/.config/autostart/orlavine.desktop"), AutostartStep::TurnOn,
       kFolder, "Não deu para ligar o início com o sistema. O disco está só para leitura. Confira o disco e tente de novo.",
       "Could not turn on Start with the system. The disk is read-only. Check the disk and try again."},
      // Something else at the folder's place (a file, a link, another
      // user's folder): the folder to look at.
      {Error::os(ENOTDIR).context("criar /home/ana/.config/autostart"), AutostartStep::TurnOn, kFolder,
       "Não deu para ligar o início com o sistema. Confira a pasta /home/ana/.config/autostart e tente de novo.",
       "Could not turn on Start with the system. Check the folder /home/ana/.config/autostart and try again."},
      {Error("/home/ana/.config/autostart é pasta de outro usuário (uid 65534)"), AutostartStep::TurnOff, kFolder,
       "Não deu para desligar o início com o sistema. Confira a pasta /home/ana/.config/autostart e tente de novo.",
       "Could not turn off Start with the system. Check the folder /home/ana/.config/autostart and try again."},
      {Error("leitura recusada"), AutostartStep::Read, kFolder,
       "Não deu para ver se o orlavine inicia com o sistema. Confira a pasta /home/ana/.config/autostart e tente de "
       "novo.",
       "Could not check whether orlavine starts with the system. Check the folder /home/ana/.config/autostart and "
       "try again."},
      // No folder at all: the session's environment names none.
      {Error("nenhuma pasta de configuração do usuário: nem XDG_CONFIG_HOME nem HOME nomeiam uma pasta absoluta"),
       AutostartStep::TurnOn, "",
       "Não deu para ligar o início com o sistema. A sessão não indica uma pasta de configuração (nem HOME nem "
       "XDG_CONFIG_HOME). Confira o ambiente da sessão e tente de novo.",
       "Could not turn on Start with the system. The session names no configuration folder (neither HOME nor "
       "XDG_CONFIG_HOME). Check the session's environment and try again."},
  };
  for (const Case& c : cases) {
    // Set anew in each round, since the previous one ended in English.
    UI_ENGLISH = false;
    // The rows have no names, so the error's full text tells which one failed.
    EXPECT_EQ(autostart_error_text(c.error, c.step, c.folder), c.pt) << c.error.full_text();
    UI_ENGLISH = true;
    EXPECT_EQ(autostart_error_text(c.error, c.step, c.folder), c.en) << c.error.full_text();
  }
}

}  // namespace
}  // namespace orlavine::commands
