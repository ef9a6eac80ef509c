/*
 * Checks that tr and trf return the Portuguese or the English form according to the value
 * UI_ENGLISH has at the moment of the call, and that the flag starts out false.
 */
#include "core/i18n.h"

#include <gtest/gtest.h>

namespace orlavine {
namespace {

// Leaves the process-wide flag as it found it.
class UiLanguageTest : public ::testing::Test {
 protected:
  ~UiLanguageTest() override { UI_ENGLISH = saved_; }
  // Read while the fixture is built, before the test body can write the flag.
  bool saved_ = UI_ENGLISH.load();
};

TEST_F(UiLanguageTest, TextIsChosenWhenItIsMade) {
  UI_ENGLISH = false;
  const std::string made_in_portuguese = tr("Pasta não encontrada.", "Folder not found.");
  EXPECT_EQ(made_in_portuguese, "Pasta não encontrada.");

  UI_ENGLISH = true;
  EXPECT_EQ(tr("Pasta não encontrada.", "Folder not found."), "Folder not found.");
  EXPECT_EQ(made_in_portuguese, "Pasta não encontrada.");
}

TEST_F(UiLanguageTest, FormattedTextFillsTheChosenForm) {
  UI_ENGLISH = false;
  EXPECT_EQ(trf("O nome da pasta passa de {} caracteres.", "Folder name exceeds {} characters.", 100),
            "O nome da pasta passa de 100 caracteres.");
  UI_ENGLISH = true;
  const std::string id = "fld-1";
  EXPECT_EQ(trf("Pasta '{}' não encontrada.", "Folder '{}' not found.", id), "Folder 'fld-1' not found.");
}

// Holds after the tests above as well, since their fixture puts the starting value back.
TEST(UiLanguage, StartsInPortuguese) { EXPECT_FALSE(UI_ENGLISH.load()); }

}  // namespace
}  // namespace orlavine
