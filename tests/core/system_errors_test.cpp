/*
 * Checks that user_error_text turns a text ending in a known "(os error N)" into a whole sentence
 * for the user, in Portuguese or English as UI_ENGLISH says, and hands other texts back unchanged.
 * Both tests flip that global flag, so they share a fixture that saves it before the body and
 * restores it afterwards.
 */
#include "core/system_errors.h"

#include <gtest/gtest.h>

#include <string>

#include "core/error.h"
#include "core/i18n.h"

namespace orlavine {
namespace {

constexpr const char* kDiskFullPt = "O disco está cheio. Libere espaço e tente de novo.";
constexpr const char* kDiskFullEn = "The disk is full. Free up some space and try again.";

class UserErrorTextTest : public ::testing::Test {
 protected:
  // Runs even when an assertion has failed, so the language a test leaves set does not leak into
  // later tests of the same process.
  ~UserErrorTextTest() override { UI_ENGLISH = saved_; }
  bool saved_ = UI_ENGLISH.load();
};

// The window's sentences, byte for byte, in the language of the moment.
TEST_F(UserErrorTextTest, AKnownSystemErrorAtTheEndBecomesItsSentence) {
  struct Case {
    std::string text;
    std::string pt, en;
  };
  // The sentence replaces the whole text, context in front included, and a newline after the
  // marker does not hide it. Different codes may share a sentence: on Linux 122 (quota exceeded)
  // reads like 28, and 1 like 13.
  const Case cases[] = {
      {"salvar transcrição: No space left on device (os error 28)", kDiskFullPt, kDiskFullEn},
      {Error::os(122).context("gravar áudio").full_text(), kDiskFullPt, kDiskFullEn},
      {"No space left on device (os error 28)\n", kDiskFullPt, kDiskFullEn},
      {Error::os(13).full_text(),
       "O orlavine não tem permissão para mexer nos arquivos dele. Confira as permissões da pasta .orlavine e tente "
       "de novo.",
       "orlavine is not allowed to change its own files. Check the permissions of the .orlavine folder and try "
       "again."},
      {Error::os(1).full_text(),
       "O orlavine não tem permissão para mexer nos arquivos dele. Confira as permissões da pasta .orlavine e tente "
       "de novo.",
       "orlavine is not allowed to change its own files. Check the permissions of the .orlavine folder and try "
       "again."},
      {Error::os(30).full_text(), "O disco está só para leitura. Confira o disco e tente de novo.",
       "The disk is read-only. Check the disk and try again."},
      {Error::os(5).full_text(), "O disco não respondeu ao ler ou gravar. Confira o disco e tente de novo.",
       "The disk did not respond while reading or writing. Check the disk and try again."},
  };
  for (const Case& c : cases) {
    // The same text is asked for in both languages in a row, so a sentence kept from the first
    // call would fail the second.
    UI_ENGLISH = false;
    EXPECT_EQ(user_error_text(c.text), c.pt) << c.text;
    UI_ENGLISH = true;
    EXPECT_EQ(user_error_text(c.text), c.en) << c.text;
  }
}

// What is not a known system error at the end is the program's own text, or
// one no sentence fits: given back as it is.
TEST_F(UserErrorTextTest, AnyOtherTextIsGivenBackAsItIs) {
  // Code 9 is well formed but has no sentence, and 28 does not count when words follow it. The
  // rest break the marker itself: no closing or opening parenthesis, no digits, a sign, a stray
  // letter, or a number too large for 64 bits, which must not wrap into a known code.
  for (const char* text : {
           "",
           "Nada para gravar: ative capture_mic e/ou capture_system nas Configurações.",
           "Bad file descriptor (os error 9)",
           "No space left on device (os error 28) ao gravar",
           "(os error 28",
           "(os error )",
           "(os error -28)",
           "(os error +28)",
           "(os error 28x)",
           "(os error 99999999999999999999)",
           "os error 28)",
       }) {
    for (bool english : {false, true}) {
      UI_ENGLISH = english;
      EXPECT_EQ(user_error_text(text), text) << text;
    }
  }
}

}  // namespace
}  // namespace orlavine
