#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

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

// Reading an array item by item gives the items a whole parse gives and fails
// on the same texts with the same errors; a text that is no array is refused.
TEST(JsonParseKept, ItemsOneByOneAsAWholeParseGivesThem) {
  const std::string_view texts[] = {
      R"([{"speaker":"A","text":"x"}, {"speaker":"B","n":[1,{"text":"y"}]}, 3, "s"])",
      "[]",
      " [ {\"speaker\":\"A\"} ] ",
      R"([{"speaker":"A"}, {"speaker":"B",}])",
      R"([{"speaker":"A"} {"speaker":"B"}])",
      R"([{"speaker":"A"}] x)",
      R"([{"speaker":"A"})",
      "[{\"text\":\"\xFF\"}]",
  };
  for (std::string_view text : texts) {
    std::vector<std::string> items;
    const Status read = for_each_json_item(text, kSpeaker, [&](const JsonNode& item) -> Status {
      items.push_back(to_json(item).dump());
      return Ok();
    });
    const auto whole = parse_json_document(text, kSpeaker);
    ASSERT_EQ(read.ok(), whole.ok()) << text;
    if (!whole.ok()) {
      EXPECT_EQ(read.error().full_text(), whole.error().full_text()) << text;
      continue;
    }
    std::vector<std::string> expected;
    for (const JsonNode& item : whole->items()) expected.push_back(to_json(item).dump());
    EXPECT_EQ(items, expected) << text;
  }

  const Status object = for_each_json_item(R"({"a":1})", kSpeaker, [](const JsonNode&) { return Ok(); });
  ASSERT_FALSE(object.ok());
  EXPECT_EQ(object.error().full_text(), "invalid type: map, expected a sequence at line 1 column 0");

  int taken = 0;
  const Status stopped = for_each_json_item("[1, 2, 3]", kSpeaker, [&](const JsonNode&) -> Status {
    if (++taken == 2) return Err("enough");
    return Ok();
  });
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().full_text(), "enough");
  EXPECT_EQ(taken, 2);
}

}  // namespace
}  // namespace orlavine
