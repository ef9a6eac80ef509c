#include "summarize/chat.h"

#include <gtest/gtest.h>

#include "chat_fixture.h"
#include "service/api_base.h"
#include "service/http_client.h"

namespace orlavine::summarize {
namespace {

using orlavine::testing::AutoAdvance;
using orlavine::testing::chat_prompts;
using orlavine::testing::chat_reply;
using orlavine::testing::script_chat;
using orlavine::testing::ScriptedReply;

class ChatCompletion : public testing::ChatFixture {
 protected:
  Result<std::string> ask(std::string_view prompt = "pergunta") {
    AutoAdvance advance(clock_);
    return chat_completion(config_, credentials_, prompt, clock_);
  }
};

ScriptedReply reply(int status, std::string body) {
  ScriptedReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

TEST_F(ChatCompletion, SendsOneUserMessageWithTheBearerToken) {
  script_chat(service_, {chat_reply("  \n resposta \t\n")});
  auto text = ask("olá \"mundo\"\n");
  ASSERT_TRUE(text) << text.error().full_text();
  EXPECT_EQ(*text, "resposta");
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok-123");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].body, R"({"messages":[{"content":"olá \"mundo\"\n","role":"user"}]})");
  EXPECT_TRUE(clock_.waits().empty());
}

TEST_F(ChatCompletion, NotSignedInSendsNothing) {
  (void)credentials_.remove(config::ACCOUNT_CREDENTIAL);
  auto text = ask();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().full_text(), config::NOT_SIGNED_IN);
  EXPECT_EQ(service_.request_count(), 0u);
}

// Each answer that ends the call at once, with its text and no wait.
TEST_F(ChatCompletion, FailuresThatAreNotRetried) {
  struct Case {
    ScriptedReply answer;
    std::string text;
  };
  const std::string long_body = std::string(299, 'x') + "éz";
  const Case cases[] = {
      {reply(502, "<html>bad gateway</html>"), "orlavine API: HTTP 502 Bad Gateway - <html>bad gateway</html>"},
      {reply(200, long_body), "orlavine API: HTTP 200 OK - " + std::string(299, 'x') + "é"},
      {reply(429, "slow down"), "orlavine API: HTTP 429 Too Many Requests - slow down"},
      {reply(500, R"({"error":{"message":"modelo fora do ar"}})"), "orlavine API: modelo fora do ar"},
      {reply(500, R"({"error":"x"})"), "orlavine API: HTTP 500 Internal Server Error"},
      {reply(200, R"({"error":{"message":"quota","code":"429"}})"), "orlavine API: quota"},
      {reply(200, R"({"id":"c1","object":"chat"})"), R"(orlavine API: resposta inesperada - {"id":"c1","object":"chat"})"},
      {reply(200, R"({"choices":[{"message":{"content":5}}]})"),
       R"(orlavine API: resposta inesperada - {"choices":[{"message":{"content":5}}]})"},
      {reply(200, R"({"choices":[]})"), R"(orlavine API: resposta inesperada - {"choices":[]})"},
  };
  for (const auto& c : cases) {
    script_chat(service_, {c.answer});
    const auto before = service_.request_count();
    auto text = ask();
    ASSERT_FALSE(text) << c.text;
    EXPECT_EQ(text.error().full_text(), c.text);
    EXPECT_EQ(service_.request_count(), before + 1) << c.text;
  }
  EXPECT_TRUE(clock_.waits().empty());
}

TEST_F(ChatCompletion, RateLimitsWaitThreeThenSixSeconds) {
  script_chat(service_, {reply(429, R"({"error":{"message":"rate"}})"),
                         reply(200, R"({"error":{"code":429,"message":"rate"}})"), chat_reply("ok")});
  auto text = ask();
  ASSERT_TRUE(text) << text.error().full_text();
  EXPECT_EQ(*text, "ok");
  EXPECT_EQ(clock_.waits(), (std::vector<double>{3.0, 6.0}));
}

TEST_F(ChatCompletion, ThreeRateLimitsGiveUpWithTheRetryText) {
  script_chat(service_, {reply(429, "{}"), reply(429, "{}"), reply(429, "{}"), chat_reply("late")});
  auto text = ask();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().full_text(), "orlavine API: limite de requisições atingido - tente de novo em instantes.");
  EXPECT_EQ(service_.request_count(), 3u);
  EXPECT_EQ(clock_.waits(), (std::vector<double>{3.0, 6.0}));
}

TEST_F(ChatCompletion, FailedSendsWaitTwoThenFourSecondsAndKeepTheLastFailure) {
  // Nothing listens on the origin once the fake has moved away from it.
  const std::string dead_origin = [] {
    orlavine::testing::FakeService gone;
    return gone.origin();
  }();
  service::set_api_base_for_tests(dead_origin);
  auto text = ask();
  service::set_api_base_for_tests(service_.origin());
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().full_text().starts_with("orlavine API: limite de requisições atingido - "))
      << text.error().full_text();
  EXPECT_NE(text.error().full_text(), "orlavine API: limite de requisições atingido - tente de novo em instantes.");
  EXPECT_EQ(clock_.waits(), (std::vector<double>{2.0, 4.0}));
}

// A reply cut in the middle of its body is the connection failing, as a
// reset before the reply is: waited for and sent again.
TEST_F(ChatCompletion, ACutBodyIsTriedAgainLikeAFailedSend) {
  ScriptedReply cut = chat_reply("partial");
  cut.cut_body = true;
  script_chat(service_, {cut, cut, chat_reply("inteira")});
  auto text = ask();
  ASSERT_TRUE(text) << text.error().full_text();
  EXPECT_EQ(*text, "inteira");
  EXPECT_EQ(service_.request_count(), 3u);
  EXPECT_EQ(clock_.waits(), (std::vector<double>{2.0, 4.0}));

  // Cut every time: the attempts run out, told as the body that could not be
  // read, never as a request limit the service did not set.
  script_chat(service_, {cut, cut, cut, chat_reply("tarde")});
  auto failed = ask();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().full_text().starts_with("orlavine API: body: ")) << failed.error().full_text();
  EXPECT_EQ(failed.error().full_text().find("limite"), std::string::npos) << failed.error().full_text();
  EXPECT_EQ(service_.request_count(), 6u);
}

// When the attempts run out, what the last one met decides the text: cuts then
// a rate limit are the limit; a rate limit then cuts are the cut body.
TEST_F(ChatCompletion, AttemptsThatRunOutAreToldByWhatTheLastOneMet) {
  ScriptedReply cut = chat_reply("partial");
  cut.cut_body = true;
  struct Case {
    std::vector<ScriptedReply> answers;
    std::string starts;
  };
  const Case cases[] = {
      {{cut, cut, reply(429, "{}")}, "orlavine API: limite de requisições atingido - ler corpo da resposta: "},
      {{reply(429, "{}"), cut, cut}, "orlavine API: body: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.starts);
    script_chat(service_, c.answers);
    auto text = ask();
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().full_text().starts_with(c.starts)) << text.error().full_text();
  }
}

// A body longer than the client keeps is no connection failure: sending it
// again would only fetch the same body.
TEST_F(ChatCompletion, ATooLongBodyIsABodyError) {
  script_chat(service_, {chat_reply(std::string(service::MAX_REPLY_BYTES + 1, 'x'))});
  auto text = ask();
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().full_text().starts_with("orlavine API: body: ")) << text.error().full_text();
  EXPECT_EQ(service_.request_count(), 1u);
}

}  // namespace
}  // namespace orlavine::summarize
