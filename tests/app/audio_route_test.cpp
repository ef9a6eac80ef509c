// The recordings as the real shell's media player reaches them: the audio
// scheme's handler behind the loopback route, over real sockets.
#include <gtest/gtest.h>

#include "app/audio_scheme.h"
#include "config/paths.h"
#include "platform/linux/loopback_route.h"
#include "support/raw_http.h"
#include "support/temp_home.h"

namespace orlavine::app {
namespace {

// Checks how recordings are served over HTTP by sending hand-built requests through a socket and
// comparing status, header text and body exactly. SetUp writes the recordings and starts a route
// that hands one scheme to serve_audio; get then sends a single request to it. The first test
// walks a table of whole, partial and refused requests, and the second compares HEAD with GET.
constexpr const char* ID = "20250301-101500-123";

class AudioRouteTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(config::recordings_dir());
    // Byte i is i * 31 + 7 cut to eight bits, so the data starts 7, 38, 69. Because 31 is odd the
    // pattern repeats only after 256 bytes, and a range cut one byte off gives a different body.
    for (size_t i = 0; i < 1000; ++i) wav_ += static_cast<char>(i * 31 + 7);
    testing::write_file(config::recordings_dir() / (std::string(ID) + "_voce.wav"), wav_);
    testing::write_file(config::recordings_dir() / (std::string(ID) + "_outros.mp3"), "mp3!");
    // With no bytes in the file even bytes=0- has nothing to start at, which gives the 416 case
    // below.
    testing::write_file(config::recordings_dir() / "20250301-101500-999_voce.wav", "");
    route_.add("orlavine-audio", serve_audio);
    ASSERT_TRUE(route_.start().ok());
  }

  testing::RawAnswer get(const std::string& path, const std::string& range = "", const std::string& method = "GET") {
    const std::string base = route_.base("orlavine-audio");
    // Cutting the origin off the base leaves the prefix of the request target; path is appended as
    // is, so callers pass it without a leading slash.
    std::string request = method + " " + base.substr(route_.origin().size()) + path + " HTTP/1.1\r\nHost: x\r\n";
    if (!range.empty()) request += "Range: " + range + "\r\n";
    return testing::raw_exchange(route_.origin(), request + "\r\n");
  }

  std::string wav_;
  platform::LoopbackRoute route_;
};

TEST_F(AudioRouteTest, RecordingsAreServedWholeOrAsOneRange) {
  const std::string id = ID;
  struct Case {
    std::string path, range;
    int status;
    std::string fields;  // the header fields after the status line
    std::string body;
  };
  const std::string wav_fields = "Content-Type: audio/wav\r\nAccept-Ranges: bytes\r\n";
  const std::string bad_path = "path inválido (esperado /{id}/{channel})";
  const std::string text_fields = "Content-Type: text/plain; charset=utf-8\r\nContent-Length: ";
  // Lengths count UTF-8 bytes: "áudio não encontrado" has 20 characters, two of them two bytes
  // long, hence 22.
  const Case cases[] = {
      {id + "/voce", "", 200,
       wav_fields + "Content-Length: 1000\r\nContent-Range: bytes 0-999/1000\r\nCache-Control: no-store", wav_},
      {id + "/voce", "bytes=100-199", 206,
       wav_fields + "Content-Length: 100\r\nContent-Range: bytes 100-199/1000\r\nCache-Control: no-store",
       wav_.substr(100, 100)},
      {id + "/voce", "bytes=-10", 206,
       wav_fields + "Content-Length: 10\r\nContent-Range: bytes 990-999/1000\r\nCache-Control: no-store",
       wav_.substr(990)},
      // Percent-encoded segments are decoded: the page encodes what it asks for.
      {"2025%30301-101500-123/vo%63e", "bytes=999-", 206,
       wav_fields + "Content-Length: 1\r\nContent-Range: bytes 999-999/1000\r\nCache-Control: no-store",
       wav_.substr(999)},
      {id + "/outros", "", 200,
       "Content-Type: audio/mpeg\r\nAccept-Ranges: bytes\r\nContent-Length: 4\r\nContent-Range: bytes 0-3/4\r\n"
       "Cache-Control: no-store",
       "mp3!"},
      {"20250301-101500-999/voce", "bytes=0-", 416, text_fields + "22", "range fora dos limites"},
      {id + "/Voce", "", 404, text_fields + "22", "áudio não encontrado"},
      {"20250301-101500-000/voce", "", 404, text_fields + "22", "áudio não encontrado"},
      {"..%2F..%2Fetc/voce", "", 400, text_fields + "41", bad_path},
      {"%2E%2E/voce", "", 400, text_fields + "41", bad_path},
      {id + "%2Fvoce", "", 400, text_fields + "41", bad_path},
      {id + "/voce/", "", 400, text_fields + "41", bad_path},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.range);
    const auto a = get(c.path, c.range);
    EXPECT_EQ(a.status, c.status);
    // Skips the status line and compares the rest as one string, so an extra, missing or reordered
    // field fails the case.
    EXPECT_EQ(a.head.substr(a.head.find("\r\n") + 2), c.fields + "\r\nConnection: close");
    EXPECT_EQ(a.body, c.body);
  }
}

TEST_F(AudioRouteTest, HeadGivesTheHeadersOfTheSameAnswerWithoutItsBody) {
  const auto head = get(std::string(ID) + "/voce", "bytes=500-", "HEAD");
  const auto full = get(std::string(ID) + "/voce", "bytes=500-");
  EXPECT_EQ(head.status, 206);
  // Equal heads mean HEAD still announces the 500 bytes of the range, though none follow.
  EXPECT_EQ(head.head, full.head);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(full.body, wav_.substr(500));
}

}  // namespace
}  // namespace orlavine::app
