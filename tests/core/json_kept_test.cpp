#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "core/json_read.h"

namespace orlavine {
namespace {

constexpr std::array<std::string_view, 1> kSpeaker = {"speaker"};

std::string outcome(const Result<JsonNode>& doc) { return doc.ok() ? to_json(*doc).dump() : doc.error().full_text(); }

// Only the kept members' strings are copied; every other string is still
// checked, so a document reads or fails exactly as a whole parse says.
TEST(JsonParseKept, OtherStringsAreEmptiedButCheckedTheSame) {
  struct Case {
    std::string_view in;
    std::string_view expected;
  };
  const Case cases[] = {
      {R"([{"speaker":"Ana","text":"olá","start":1,"tags":["a",{"speaker":"B","x":"y"}]}])",
       R"([{"speaker":"Ana","start":1,"tags":["a",{"speaker":"B","x":""}],"text":""}])"},
      {R"({"text":{"speaker":"deep","other":"z"},"speaker":null})", R"({"speaker":null,"text":{"other":"","speaker":"deep"}})"},
      {"{\"text\":\"\\ud83d\\ude00 \\n\"}", R"({"text":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(parse_json_document(c.in, kSpeaker)), c.expected) << c.in;

  const std::string_view failing[] = {
      "[{\"speaker\":\"A\",\"text\":\"\xC3\"}]",     // half a character
      "[{\"speaker\":\"A\",\"text\":\"a\x01\"}]",    // a control character
      R"([{"speaker":"A","text":"\q"}])",          // an unknown escape
      R"([{"speaker":"A","text":"\ud800"}])",      // a lone surrogate
      R"([{"speaker":"A","text":"open)",           // a string that never ends
      R"([{"speaker":"A","text":"x",}])",          // a trailing comma
  };
  for (std::string_view in : failing) {
    const auto whole = parse_json_document(in);
    ASSERT_FALSE(whole.ok()) << in;
    EXPECT_EQ(outcome(parse_json_document(in, kSpeaker)), whole.error().full_text()) << in;
  }
}

}  // namespace
}  // namespace orlavine
