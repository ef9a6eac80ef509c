/*
 * Checks that a Reply hands its sink one answer, whichever of several comes first, and a rejection
 * when it is dropped or assigned over while still unanswered. Sink stands in for the page's side:
 * it counts the calls and keeps the last answer, both as text and parsed. The envelope tests call
 * reply_envelope directly, to see that the JSON wrapped around an answer is plain ASCII and reads
 * back as the same value.
 */
#include "platform/reply.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace orlavine::platform {
namespace {

// The function from fn() keeps a pointer to its Sink, and a Reply may still call it while being
// destroyed, so the Sink must be declared before the Reply. The count is atomic for the test with
// racing threads; the other fields are plain and are read there after the joins.
struct Sink {
  std::atomic<int> calls{0};
  bool ok = false;
  std::string text;
  Json value;
  ReplySink fn() {
    return [this](bool o, std::string t) {
      ok = o;
      // Parsed before the text is moved away. Text that is not JSON would throw here, so error
      // messages must arrive as JSON strings too.
      value = Json::parse(t);
      text = std::move(t);
      ++calls;
    };
  }
};

TEST(Reply, OnlyTheFirstAnswerGoesOut) {
  Sink sink;
  Reply reply("status", sink.fn());
  EXPECT_TRUE(reply.ok(Json{{"a", 1}}));
  EXPECT_FALSE(reply.err("late"));
  EXPECT_FALSE(reply.ok(2));
  EXPECT_EQ(sink.calls, 1);
  EXPECT_TRUE(sink.ok);
  EXPECT_EQ(sink.value, (Json{{"a", 1}}));
}

// A Json value is written with its keys sorted, so b, a goes out as a, b, while ok_text leaves the
// order alone. The byte FF is not UTF-8 and can't be written as JSON: the call to ok ends as a
// rejection. Its empty expected text means that the wording is not compared, just that it is a
// string.
TEST(Reply, JsonTextGoesOutAsWrittenAndValuesThatCannotBeWrittenAreRejected) {
  struct Case {
    std::string name;
    std::function<void(Reply&)> answer;
    bool ok;
    std::string text;
  };
  const std::vector<Case> cases = {
      // A record's fields keep the order its writer gave them.
      {"text", [](Reply& r) { r.ok_text(R"({"state":"idle","id":null,"elapsed":0})"); }, true,
       R"({"state":"idle","id":null,"elapsed":0})"},
      {"value", [](Reply& r) { r.ok(Json{{"b", 1}, {"a", "ã"}}); }, true, R"({"a":"ã","b":1})"},
      {"error", [](Reply& r) { r.err("Sessão 'x' não encontrada."); }, false, R"("Sessão 'x' não encontrada.")"},
      {"unwritable value", [](Reply& r) { r.ok(Json(std::string("\xff"))); }, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sink sink;
    {
      // Destroyed before the checks, so a count of 1 also shows that the destructor adds no second
      // answer.
      Reply reply("status", sink.fn());
      c.answer(reply);
    }
    EXPECT_EQ(sink.calls, 1);
    EXPECT_EQ(sink.ok, c.ok);
    if (!c.text.empty()) {
      EXPECT_EQ(sink.text, c.text);
    } else {
      EXPECT_TRUE(sink.value.is_string()) << sink.text;
    }
  }
  // The value is put in as text, not parsed and written again: z stays ahead of a.
  EXPECT_EQ(reply_envelope(true, R"({"z":1,"a":2})"), R"({"ok":true,"value":{"z":1,"a":2}})");
  EXPECT_EQ(reply_envelope(false, R"("no")"), R"({"ok":false,"value":"no"})");
}

// The page's engine keeps an ASCII text at one byte a character: every other
// character goes as its escape, and the page reads the same value.
TEST(Reply, EnvelopeIsAsciiAndReadsAsTheSameValue) {
  struct Case {
    std::string_view value, envelope_value;
  };
  const Case cases[] = {
      {R"("plain")", R"("plain")"},
      {"\"a\u00e7\u00e3o\"", R"("a\u00e7\u00e3o")"},                      // two-byte characters
      {"\"\u20ac \u2014\"", R"("\u20ac \u2014")"},                        // three-byte characters
      {"\"\U0001F399\"", R"("\ud83c\udf99")"},                            // past U+FFFF: its surrogates
      {"[\"\u00e9\",{\"n\u00e3o\":1}]", R"(["\u00e9",{"n\u00e3o":1}])"},  // in keys too
      {"\"a\xFF!\"", R"("a\ufffd!")"},                                    // a byte that is not UTF-8
      {"\"\xC3\"", R"("\ufffd")"},                                        // a character cut short
      {"\"\xED\xA0\x80\"", R"("\ufffd\ufffd\ufffd")"},                    // an encoded surrogate
  };
  for (const Case& c : cases) {
    const std::string envelope = reply_envelope(true, c.value);
    EXPECT_EQ(envelope, R"({"ok":true,"value":)" + std::string(c.envelope_value) + "}") << c.value;
    // Where char is signed, a byte from 0x80 up is negative and would pass as less than 0x80
    // without the cast.
    for (const char byte : envelope) EXPECT_LT(static_cast<unsigned char>(byte), 0x80) << envelope;
  }
  const Json value = Json::parse("[\"a\u00e7\u00e3o \U0001F399 \\\"x\\\" \u20ac\", {\"t\u00edtulo\": \"\u00e9\"}]");
  EXPECT_EQ(Json::parse(reply_envelope(false, value.dump()))["value"], value);
}

TEST(Reply, DroppedUnansweredRejectsTheCall) {
  Sink sink;
  { Reply reply("get_session", sink.fn()); }
  EXPECT_EQ(sink.calls, 1);
  EXPECT_FALSE(sink.ok);
  EXPECT_EQ(sink.value, "command get_session ended without a reply");
}

TEST(Reply, MovingKeepsOneChannel) {
  Sink sink;
  Reply first("status", sink.fn());
  Reply second(std::move(first));
  Reply third;
  third = std::move(second);
  EXPECT_EQ(sink.calls, 0);
  third.ok(nullptr);
  EXPECT_EQ(sink.calls, 1);
}

// The old call is rejected at the assignment, while the new one still waits. It is rejected in
// turn when ra goes, before the sinks declared above it.
TEST(Reply, AssigningOverAnUnansweredReplyRejectsIt) {
  Sink a, b;
  Reply ra("one", a.fn());
  ra = Reply("two", b.fn());
  EXPECT_EQ(a.calls, 1);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(b.calls, 0);
}

TEST(Reply, RacingAnswersFromThreadsGiveOneReply) {
  for (int round = 0; round < 50; ++round) {
    Sink sink;
    auto reply = std::make_shared<Reply>("status", sink.fn());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([reply, t] { reply->ok(t); });
    for (auto& t : threads) t.join();
    // Lets go of the test's own hold on the Reply before counting, so a late rejection from its
    // destructor would show.
    reply.reset();
    EXPECT_EQ(sink.calls, 1);
    EXPECT_TRUE(sink.ok);
  }
}

}  // namespace
}  // namespace orlavine::platform
