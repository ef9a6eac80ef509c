/*
 * Builds the settings page's message for a failed start at login from two sentences: what was
 * being attempted, then the cause with advice. The cause is chosen from the most specific to the
 * most general: no folder, no permission, a system error with a known sentence, and last a request
 * to check the folder.
 */
#include "commands/autostart_errors.h"

#include <cerrno>

#include <fmt/core.h>

#include "core/i18n.h"
#include "core/system_errors.h"

namespace orlavine::commands {
namespace {

// Both languages of a template need the same placeholders, since fmt::runtime puts off that check
// until the message is built.
struct TextPair {
  std::string_view pt;
  std::string_view en;
};

std::string_view pick(const TextPair& text) { return UI_ENGLISH.load() ? text.en : text.pt; }

// What was being done.
constexpr TextPair READ_FAILED{"Não deu para ver se o orlavine inicia com o sistema.",
                               "Could not check whether orlavine starts with the system."};
constexpr TextPair TURN_ON_FAILED{"Não deu para ligar o início com o sistema.",
                                  "Could not turn on Start with the system."};
constexpr TextPair TURN_OFF_FAILED{"Não deu para desligar o início com o sistema.",
                                   "Could not turn off Start with the system."};
// Why, and what to do. "{}" is the folder of the login entries.
constexpr TextPair NOT_ALLOWED{"O orlavine não tem permissão para mexer na pasta {}. Confira as permissões dela e tente de novo.",
                               "orlavine is not allowed to change the folder {}. Check its permissions and try again."};
constexpr TextPair CHECK_FOLDER{"Confira a pasta {} e tente de novo.", "Check the folder {} and try again."};
constexpr TextPair NO_FOLDER{
    "A sessão não indica uma pasta de configuração (nem HOME nem XDG_CONFIG_HOME). Confira o ambiente da sessão e "
    "tente de novo.",
    "The session names no configuration folder (neither HOME nor XDG_CONFIG_HOME). Check the session's environment "
    "and try again."};

std::string_view lead(AutostartStep step) {
  switch (step) {
    case AutostartStep::Read: return pick(READ_FAILED);
    case AutostartStep::TurnOn: return pick(TURN_ON_FAILED);
    case AutostartStep::TurnOff: return pick(TURN_OFF_FAILED);
  }
  return pick(READ_FAILED);
}

std::string cause(const Error& error, std::string_view folder) {
  // Has to come first: without a folder the other sentences would have a gap where its name
  // belongs.
  if (folder.empty()) return std::string(pick(NO_FOLDER));
  const Error* system = error.find(ErrorKind::Io);
  // 0 stands for no system code and skips both tests on it, ending at the folder advice.
  const int code = system != nullptr ? system->os_code() : 0;
  if (code == EACCES || code == EPERM) return fmt::format(fmt::runtime(pick(NOT_ALLOWED)), folder);
  // A full, read-only or failing disk: the window's sentence for it, the
  // same wherever the program writes.
  if (code != 0) {
    // user_error_text hands back its input when it has no sentence for it, so an unchanged text
    // falls through instead of showing the system's wording.
    const std::string technical = Error::os(code).full_text();
    if (std::string said = user_error_text(technical); said != technical) return said;
  }
  return fmt::format(fmt::runtime(pick(CHECK_FOLDER)), folder);
}

}  // namespace

std::string autostart_error_text(const Error& error, AutostartStep step, std::string_view folder) {
  return fmt::format("{} {}", lead(step), cause(error, folder));
}

}  // namespace orlavine::commands
