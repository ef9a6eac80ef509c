/*
 * Runs transcribe_chunk against a fake HTTP service and a clock under the test's control, so waits
 * of a minute take no real time. Each call encodes one piece of audio to a file, sends it as a
 * form, turns the reply into segments and deletes the file. Calls are tied together by their
 * settings, which hold the limiter for requests in flight and the hold that stops requests after a
 * long rate limit. Scripted replies are used up in order and the fake's own good reply follows, so
 * a test that needs a certain piece to get a certain reply controls when requests arrive.
 */
#include "transcribe/whisper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <thread>

#include "fakes/fake_service.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "transcribe/clock_support.h"
#include "transcribe/mp3.h"

namespace orlavine::transcribe {
namespace {

using orlavine::testing::AutoAdvance;
using orlavine::testing::eventually;
using orlavine::testing::FakeService;
using orlavine::testing::RecordingClock;
using orlavine::testing::ScriptedReply;
using orlavine::testing::TempDir;

constexpr const char* STT = "/v1/audio/transcriptions";

// Gives the same samples for the same n, which lets the form test encode the audio again and
// compare the bytes with what was sent.
std::vector<int16_t> tone(size_t n) {
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<int16_t>(6000.0 * std::sin(static_cast<double>(i) * 0.05));
  return s;
}

// One second of audio that sits two seconds into the recording.
SpeechChunk chunk() { return SpeechChunk{tone(16000), {{0, 32000}}}; }

// Goes through transcriber_settings, so the language rules apply: "pt" and "en" bring a code and a
// prompt, "auto" brings neither. Calls given the same pointer share its limiter and its rate hold.
std::shared_ptr<TranscriberSettings> settings(const char* language) {
  config::Config config(Json{{"transcription", {{"language", language}}}});
  return *transcriber_settings(config, [] { return Result<std::string>(std::string("tok-123")); });
}

ScriptedReply reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  ScriptedReply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

class ChunkTest : public ::testing::Test {
 protected:
  Result<std::vector<Segment>> run(const std::shared_ptr<TranscriberSettings>& s, Clock& clock) {
    return transcribe_chunk(chunk(), file_, "outros", s, "Outros", clock);
  }
  FakeService fake_;
  TempDir dir_;
  // Has to stay declared after dir_, because its initialiser reads dir_ and members are
  // initialised in order of declaration.
  std::filesystem::path file_ = dir_.path() / "outros" / "part_0000.mp3";
};

TEST_F(ChunkTest, SendsTheFormAndMapsTheReply) {
  RecordingClock clock;
  auto got = run(settings("pt"), clock);
  ASSERT_TRUE(got.ok()) << got.error().full_text();
  EXPECT_FALSE(std::filesystem::exists(file_));
  ASSERT_EQ(got->size(), 1u);
  const Segment& seg = (*got)[0];
  EXPECT_EQ(seg.text, "Olá mundo.");
  EXPECT_EQ(seg.speaker, "Outros");
  EXPECT_EQ(seg.channel, "outros");
  // Sample 0 of the chunk maps to sample 32000 of the recording, which is 2 s at 16 kHz, so 2.1
  // and 2.9 are 0.1 and 0.9 s within the chunk.
  EXPECT_DOUBLE_EQ(seg.start, 2.1);
  EXPECT_DOUBLE_EQ(seg.end, 2.9);

  ASSERT_EQ(fake_.request_count(), 1u);
  const auto req = fake_.requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, STT);
  EXPECT_EQ(req.header("Authorization"), "Bearer tok-123");
  const std::string content_type = req.header("Content-Type").value_or("");
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_TRUE(content_type.starts_with(prefix)) << content_type;
  const std::string b = content_type.substr(prefix.size());
  // Four groups of 16 hex digits with three dashes between them: 4 × 16 + 3 = 67. The dashes fall
  // at 16, 33 and 50, where i % 17 is 16.
  EXPECT_EQ(b.size(), 67u);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i % 17 == 16) {
      EXPECT_EQ(b[i], '-') << b;
    } else {
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(b[i])) && !std::isupper(static_cast<unsigned char>(b[i]))) << b;
    }
  }
  auto part = [&](const std::string& name, const std::string& value) {
    return "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  };
  // The entire body is compared, so the order of the fields, the line ends and the closing "--"
  // count too. Both granularities go out as separate parts with the same name.
  const std::string expected = "--" + b +
                               "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.mp3\"\r\n"
                               "Content-Type: audio/mpeg\r\n\r\n" +
                               *encode_mp3_bytes(tone(16000), 32000) + "\r\n" + part("response_format", "verbose_json") +
                               part("timestamp_granularities[]", "word") + part("timestamp_granularities[]", "segment") +
                               part("language", "pt") + part("prompt", std::string(PROMPT_PT)) + "--" + b + "--\r\n";
  EXPECT_EQ(req.body, expected);
}

TEST_F(ChunkTest, AutoLanguageSendsNeitherLanguageNorPrompt) {
  RecordingClock clock;
  ASSERT_TRUE(run(settings("auto"), clock).ok());
  const std::string body = fake_.requests()[0].body;
  EXPECT_EQ(body.find("name=\"language\""), std::string::npos);
  EXPECT_EQ(body.find("name=\"prompt\""), std::string::npos);
  // Shows that the form was really sent; the two searches above would also pass on an empty body.
  EXPECT_NE(body.find("name=\"timestamp_granularities[]\"\r\n\r\nsegment\r\n"), std::string::npos);
}

TEST_F(ChunkTest, FiveRateLimitedTriesWaitWithoutHoldingAPermit) {
  std::vector<ScriptedReply> limited(5, reply(429, R"({"error":{"message":"quota"}})", {{"Retry-After", "30"}}));
  fake_.script("POST", STT, limited);
  auto s = settings("en");
  RecordingClock clock;
  // The call blocks in its waits, so it runs on another thread while this one moves the clock.
  auto result = std::async(std::launch::async, [&] { return run(s, clock); });
  for (size_t k = 1; k <= 5; ++k) {
    ASSERT_TRUE(fake_.wait_for_requests(k));
    // Waiting for the sleeper first makes sure the limiter is looked at during the wait, and that
    // the 30 s aren't spent before the wait has begun.
    ASSERT_TRUE(clock.manual.wait_for_sleepers(1));
    // A piece that kept its permit while waiting would show 3 here instead of 4, and would keep
    // other pieces from sending for 30 s.
    EXPECT_EQ(s->limiter.available(), REQUESTS_IN_FLIGHT) << "try " << k;
    EXPECT_TRUE(std::filesystem::exists(file_));
    clock.manual.advance(std::chrono::seconds(30));
  }
  auto got = result.get();
  ASSERT_FALSE(got.ok());
  // The service's cause stays under the call's own context.
  EXPECT_EQ(got.error().full_text(), "orlavine API: limite de uso atingido (libera em 30s): quota");
  EXPECT_TRUE(got.error().has(ErrorKind::RateLimited));
  // The fifth refusal is waited out too, although no sixth request follows.
  EXPECT_EQ(clock.waits(), (std::vector<double>{30, 30, 30, 30, 30}));
  EXPECT_EQ(fake_.request_count(), 5u);
  EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(ChunkTest, ShortRateLimitsAreWaitedInsideTheLoopFirst) {
  std::vector<ScriptedReply> limited(3, reply(429, "{}", {{"Retry-After", "2"}}));
  fake_.script("POST", STT, limited);
  RecordingClock clock;
  AutoAdvance advance(clock);
  auto got = run(settings("auto"), clock);
  ASSERT_TRUE(got.ok()) << got.error().full_text();
  // 2 s and 2 s inside the retry loop; then at least 5 s before the next try.
  EXPECT_EQ(clock.waits(), (std::vector<double>{2, 2, 5}));
  // Three refusals, then the fake's own good reply. The third refusal leaves the inner loop, and
  // its 2 s are raised to the minimum of 5.
  EXPECT_EQ(fake_.request_count(), 4u);
}

// A refusal whose wait can't be used (none, a date, a word) counts as 60 s and
// is waited out exactly as an announced 60 s is. Only an announced wait over
// a minute is not waited: the piece fails at once and the transcription sends
// nothing until then.
TEST_F(ChunkTest, ARateLimitWithoutAUsableWaitIsWaitedAsAMinute) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    bool held;
  };
  const Case cases[] = {
      {{}, false},
      {{{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}, false},
      {{{"Retry-After", "soon"}}, false},
      {{{"Retry-After", "60"}}, false},
      {{{"Retry-After", "61"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers.empty() ? "no Retry-After" : c.headers[0].second);
    fake_.script("POST", STT, {reply(429, R"({"error":{"message":"quota"}})", c.headers)});
    // The cases share fake_, whose count keeps growing, so each one measures from here. The
    // settings are made anew for each case.
    const auto before = fake_.request_count();
    auto s = settings("auto");
    RecordingClock clock;
    AutoAdvance advance(clock);
    const auto start = clock.now();

    auto got = run(s, clock);

    if (!c.held) {
      ASSERT_TRUE(got.ok()) << got.error().full_text();
      EXPECT_EQ(clock.waits(), std::vector<double>{60});
      EXPECT_EQ(fake_.request_count(), before + 2);
      EXPECT_FALSE(s->rate_hold.holding(start));
      continue;
    }
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().full_text(), "orlavine API: limite de uso atingido (libera em 61s): quota");
    EXPECT_TRUE(clock.waits().empty());
    EXPECT_EQ(fake_.request_count(), before + 1);
    EXPECT_FALSE(std::filesystem::exists(file_));
    EXPECT_TRUE(s->rate_hold.holding(start + std::chrono::seconds(60)));
    // The end of the hold is not part of it. Nothing was waited for, so the clock still stands at
    // `start` when the refusal comes and the limit can be checked to the second.
    EXPECT_FALSE(s->rate_hold.holding(start + std::chrono::seconds(61)));
  }
}

// Pieces that were already on their way when another piece was told to wait
// two minutes (one waiting for a request slot, one waiting out a 503's back-off
// inside the service loop) send nothing, and say why.
TEST_F(ChunkTest, AHoldStopsPiecesAlreadyWaitingForASlotOrABackOff) {
  const std::string held_text = "orlavine API: limite de uso atingido (libera em 120s): quota";
  auto s = settings("auto");
  RecordingClock clock;
  // `i` is captured by value, since the parameter is gone once this lambda returns while the
  // thread still runs. Each piece has its own file, but all share `s`, through which the hold
  // reaches them.
  auto piece = [&](int i) {
    return std::async(std::launch::async, [&, i] {
      return transcribe_chunk(chunk(), dir_.path() / "voce" / ("part_000" + std::to_string(i) + ".mp3"), "voce", s,
                              "Você", clock);
    });
  };
  // The 503 is meant for piece 0 and the 429 for piece 1, which is why the first request must have
  // arrived before piece 1 starts.
  fake_.script("POST", STT, {reply(503, R"({"error":{"message":"busy"}})"),
                             reply(429, R"({"error":{"message":"quota"}})", {{"Retry-After", "120"}})});

  // The first piece is answered 503 and waits out its 2 s back-off.
  auto backing_off = piece(0);
  ASSERT_TRUE(fake_.wait_for_requests(1));
  ASSERT_TRUE(clock.manual.wait_for_sleepers(1));
  // One request slot left: the second piece takes it and is held in the
  // service; the third waits for the slot.
  std::vector<Semaphore::Permit> taken;
  // Starting at 1 leaves one of the four permits free. This works because piece 0 gives its permit
  // back during the back-off; otherwise piece 1 would find none.
  for (size_t i = 1; i < REQUESTS_IN_FLIGHT; ++i) taken.push_back(*s->limiter.acquire({}));
  // Holding the replies keeps the second piece in possession of the last slot until the third is
  // seen queuing for it, so this has to come before piece 1 starts.
  fake_.hold();
  auto refused = piece(1);
  ASSERT_TRUE(fake_.wait_for_in_flight(1));
  auto waiting = piece(2);
  ASSERT_TRUE(eventually([&] { return s->limiter.waiting() == 1; }));
  // The second piece is told to wait 120 s.
  fake_.release();
  auto first = refused.get();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().full_text(), held_text);

  // The third piece gets the freed slot only after the hold is set. A check made only before
  // queuing would let it send.
  auto third = waiting.get();
  // Two seconds end the back-off but fall well inside the 120 s, so the retry meets the hold.
  clock.manual.advance(std::chrono::seconds(2));
  auto second = backing_off.get();

  // The names follow the order of the results: `first` came from piece 1, `second` from piece 0.
  for (const auto* got : {&second, &third}) {
    ASSERT_FALSE(got->ok());
    EXPECT_EQ(got->error().full_text(), held_text);
    EXPECT_TRUE(got->error().has(ErrorKind::RateLimited));
  }
  EXPECT_EQ(fake_.request_count(), 2u);
  EXPECT_EQ(clock.waits(), std::vector<double>{2});
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "voce"));
}

TEST_F(ChunkTest, ServiceErrorsEndTheCallAndDeleteTheFile) {
  fake_.script("POST", STT, {reply(401, R"({"error":{"message":"token inválido"}})")});
  RecordingClock clock;
  auto got = run(settings("auto"), clock);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().full_text(), "orlavine API: HTTP 401 Unauthorized: token inválido");
  EXPECT_FALSE(std::filesystem::exists(file_));
  // A 401 is not tried again, unlike the 429 and 503 replies above.
  EXPECT_EQ(fake_.request_count(), 1u);
}

TEST_F(ChunkTest, OddRepliesGiveNoSegments) {
  // Both replies have status 200 but carry no timed segments, and that gives an empty list, not an
  // error.
  fake_.script("POST", STT, {reply(200, ""), reply(200, R"({"text":"..."})")});
  RecordingClock clock;
  for (int i = 0; i < 2; ++i) {
    auto got = run(settings("auto"), clock);
    ASSERT_TRUE(got.ok());
    EXPECT_TRUE(got->empty());
  }
}

TEST_F(ChunkTest, EncodingFailureSendsNothing) {
  RecordingClock clock;
  // A default SpeechChunk has no samples, so the call fails while encoding and never reaches the
  // service.
  auto got = transcribe_chunk(SpeechChunk{}, file_, "voce", settings("auto"), "Você", clock);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().full_text(), "encodar pedaço: PCM vazio — nada pra encodar");
  EXPECT_EQ(fake_.request_count(), 0u);
}

TEST_F(ChunkTest, AtMostFourRequestsInFlight) {
  auto s = settings("auto");
  RecordingClock clock;
  // Set before the calls start, so that none can finish and free its permit before four are in
  // flight together.
  fake_.hold();
  std::vector<std::future<Result<std::vector<Segment>>>> calls;
  for (int i = 0; i < 6; ++i) {
    calls.push_back(std::async(std::launch::async, [&, i] {
      return transcribe_chunk(chunk(), dir_.path() / "voce" / ("part_000" + std::to_string(i) + ".mp3"), "voce", s,
                              "Você", clock);
    }));
  }
  ASSERT_TRUE(fake_.wait_for_in_flight(4));
  // The other two are held at the limiter, or a fifth got through.
  ASSERT_TRUE(eventually([&] { return s->limiter.waiting() == 2 || fake_.in_flight() > 4; }));
  EXPECT_EQ(fake_.in_flight(), 4u);
  EXPECT_EQ(s->limiter.available(), 0u);
  // Has to come before the get() calls, which would otherwise wait for replies that are still held
  // back.
  fake_.release();
  for (auto& c : calls) {
    auto got = c.get();
    ASSERT_TRUE(got.ok()) << got.error().full_text();
    EXPECT_EQ(got->size(), 1u);
  }
  // The peak also covers the time after the release, when the last two calls take over freed
  // slots.
  EXPECT_EQ(fake_.max_in_flight(), 4u);
  EXPECT_EQ(fake_.request_count(), 6u);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "voce"));
}

}  // namespace
}  // namespace orlavine::transcribe
