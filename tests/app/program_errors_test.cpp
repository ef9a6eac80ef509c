// The program's own failure texts that a meeting keeps in its files are the
// ones the window knows (ui/src/i18n/programErrors.json), byte for byte: the
// window shows those in its language, and any text it does not know as it is.
#include <gtest/gtest.h>

#include <string>

#include "app/texts.h"
#include "config/config.h"
#include "core/json.h"
#include "service/http.h"
#include "service/http_client.h"
#include "support/temp_home.h"
#include "transcribe/worker.h"

namespace orlavine {
namespace {

Json window_table() { return parse_json_text(testing::read_file(PROGRAM_ERRORS_JSON)); }

TEST(ProgramErrors, TheTextsAMeetingKeepsAreTheOnesTheWindowKnows) {
  const Json table = window_table();
  // Portuguese only in the program: the window has the English.
  EXPECT_EQ(table.at("notSignedIn").at("pt"), config::NOT_SIGNED_IN);
  // Written in the interface language of the moment: either may be kept.
  EXPECT_EQ(table.at("noAudio").at("pt"), transcribe::NO_AUDIO_PT);
  EXPECT_EQ(table.at("noAudio").at("en"), transcribe::NO_AUDIO_EN);
  EXPECT_EQ(table.at("interrupted").at("pt"), app::INTERRUPTED_ERROR_PT);
  EXPECT_EQ(table.at("interrupted").at("en"), app::INTERRUPTED_ERROR_EN);
}

// A refusal for the account's usage limit begins a cause with one of the
// texts the window looks for, whether the program gave up at once or after
// its short waits.
TEST(ProgramErrors, ARateLimitBeginsWithTheWordsTheWindowLooksFor) {
  const Json starts = window_table().at("rateLimited").at("starts");
  ASSERT_EQ(starts.size(), 2u);
  const std::string refused =
      service::RateLimited{service::Seconds(3600.0), "Too many requests"}.to_error().full_text();
  EXPECT_TRUE(refused.starts_with(starts.at(0).get<std::string>())) << refused;
  const std::string last_try = "HTTP " + service::status_line(429) + ": Too many requests";
  EXPECT_TRUE(last_try.starts_with(starts.at(1).get<std::string>())) << last_try;
}

}  // namespace
}  // namespace orlavine
