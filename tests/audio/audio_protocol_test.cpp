/*
 * Checks how audio_scheme_handler answers a request made of a path, /{id}/{channel}, and an
 * optional Range value. The tests put files into the recordings folder of a temporary home, call
 * the handler, and compare status, headers and body. The body is a reader over the file rather
 * than a loaded string, so it is pulled after the response exists, either at once with read_all or
 * piece by piece.
 */
#include "audio/audio_protocol.h"

#include <gtest/gtest.h>

#include "config/paths.h"
#include "support/temp_home.h"

namespace orlavine::audio {
namespace {

using testing::write_file;

constexpr const char* ID = "20250101-090000-123";

class AudioProtocolTest : public testing::TempHomeTest {
 protected:
  void SetUp() override { std::filesystem::create_directories(config::recordings_dir()); }

  // Fills n bytes with a pattern that starts 7, 38, 69. As 31 is odd, the values repeat only after
  // 256 bytes, so a body that starts a few bytes off does not compare equal.
  std::string bytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 + 7);
    return s;
  }
  void put(const std::string& name, const std::string& content) { write_file(config::recordings_dir() / name, content); }
  static std::string header(const AudioResponse& r, const std::string& name) {
    for (const auto& [k, v] : r.headers)
      if (k == name) return v;
    return "(absent)";
  }
};

TEST_F(AudioProtocolTest, RangeTable) {
  const std::string wav = bytes(1000);
  put(std::string(ID) + "_voce.wav", wav);
  // `first` and `last` are both inclusive. A last byte beyond the end is cut to 999, and a suffix
  // counts from the end: -100 gives 1000 - 100 = 900 to 999. A range that can't be used, such as
  // 500-400, a list or a number too big for 64 bits, yields the whole file but still with 206; 200
  // is kept for requests that count as having no Range.
  struct Case {
    std::optional<std::string> range;
    uint16_t status;
    uint64_t first, last;
  } cases[] = {
      {std::nullopt, 200, 0, 999},
      {"bytes=0-", 206, 0, 999},
      {"bytes=100-199", 206, 100, 199},
      {"bytes=900-5000", 206, 900, 999},
      {"bytes=-100", 206, 900, 999},
      {"bytes=-5000", 206, 0, 999},
      {"bytes=-0", 206, 0, 999},
      {"bytes=1000-", 206, 0, 999},
      {"bytes=500-400", 206, 0, 999},
      {"items=0-1", 206, 0, 999},
      {"bytes=a-b", 206, 0, 999},
      {"bytes= 5 - 9", 206, 5, 9},
      {"bytes=\t5-\t9 ", 206, 5, 9},
      {"bytes=+5-+9", 206, 5, 9},
      {"bytes=-+", 206, 0, 999},
      {"bytes=0-10,20-30", 206, 0, 999},
      {"bytes=5", 206, 0, 999},
      {"Bytes=5-9", 206, 0, 999},
      {"bytes=99999999999999999999-", 206, 0, 999},
      {"bytes=5-18446744073709551615", 206, 5, 999},
      // A value with a byte outside visible ASCII counts as no header at all.
      {"bytes=5-9\x01", 200, 0, 999},
      {"bytes=5-9 \xc3\xa9", 200, 0, 999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range.value_or("(no range)"));
    auto r = audio_scheme_handler({std::string("/") + ID + "/voce", c.range});
    ASSERT_EQ(r.status, c.status);
    // Both ends are part of the range, hence the + 1: 100-199 is 100 bytes.
    const uint64_t len = c.last - c.first + 1;
    // The whole list is compared, order included. Content-Range is expected even on a 200 reply,
    // where it spans the full file.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"Content-Type", "audio/wav"},
        {"Accept-Ranges", "bytes"},
        {"Content-Length", std::to_string(len)},
        {"Content-Range", "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/1000"},
        {"Cache-Control", "no-store"},
    };
    EXPECT_EQ(r.headers, expected);
    auto body = r.read_all();
    ASSERT_TRUE(body.ok());
    EXPECT_EQ(*body, wav.substr(c.first, len));
  }
}

TEST_F(AudioProtocolTest, PathsAndLookups) {
  put(std::string(ID) + "_voce.wav", "RIFFdata");
  put(std::string(ID) + "_outros.wav", "wav");
  // Stands beside a .wav of the same channel; the /outros case expects this one's content, so the
  // mp3 wins.
  put(std::string(ID) + "_outros.mp3", "mp3!");
  put("empty_voce.wav", "");
  // Three refusals are kept apart: 400 for a path without two usable names, 404 for a well-formed
  // path with no recording, 416 for an empty file. Extra slashes in front are tolerated, but
  // //voce leaves no id. A lone % is not an escape and stays as it is, so it ends in 404 rather
  // than 400.
  struct Case {
    std::string path;
    uint16_t status;
    std::string body;
  } cases[] = {
      {std::string("/") + ID + "/voce", 200, "RIFFdata"},
      {std::string("//") + ID + "/voce", 200, "RIFFdata"},
      {std::string("/") + ID + "/outros", 200, "mp3!"},
      {std::string("/") + ID + "/voce/", 400, "path inválido (esperado /{id}/{channel})"},
      {std::string("/") + ID, 400, "path inválido (esperado /{id}/{channel})"},
      {"/a/b/c", 400, "path inválido (esperado /{id}/{channel})"},
      {"/../voce", 400, "path inválido (esperado /{id}/{channel})"},
      {"/./voce", 400, "path inválido (esperado /{id}/{channel})"},
      {"/a\\b/voce", 400, "path inválido (esperado /{id}/{channel})"},
      {"/c:x/voce", 400, "path inválido (esperado /{id}/{channel})"},
      {"//voce", 400, "path inválido (esperado /{id}/{channel})"},
      {std::string("/") + ID + "/Voce", 404, "áudio não encontrado"},
      {std::string("/") + ID + "/mic", 404, "áudio não encontrado"},
      {"/20990101-000000-000/voce", 404, "áudio não encontrado"},
      {"/empty/voce", 416, "range fora dos limites"},
      // Segments arrive percent-encoded; what they decode to is checked as a name.
      {std::string("/") + ID + "/%76oce", 200, "RIFFdata"},
      {"/%2E%2E/voce", 400, "path inválido (esperado /{id}/{channel})"},
      {"/a%2Fb/voce", 400, "path inválido (esperado /{id}/{channel})"},
      {"/%/voce", 404, "áudio não encontrado"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = audio_scheme_handler({c.path, std::nullopt});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.read_all().value_or("(failed)"), c.body);
    // Refusals carry a plain-text message and no other header, so nothing about ranges or caching
    // is promised for them.
    if (c.status >= 400) {
      EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{
                               {"Content-Type", "text/plain; charset=utf-8"}}));
    }
  }
  auto mp3 = audio_scheme_handler({std::string("/") + ID + "/outros", "bytes=1-2"});
  EXPECT_EQ(mp3.headers.front().second, "audio/mpeg");
  EXPECT_EQ(header(mp3, "Content-Range"), "bytes 1-2/4");
  // An empty file has no byte 0 to serve, so it is refused with a Range just as without one.
  EXPECT_EQ(audio_scheme_handler({"/empty/voce", "bytes=0-"}).status, 416);
}

// A long recording is not loaded whole: the body is pulled in pieces, and a
// file that shrinks while it is served fails the read instead of padding it.
TEST_F(AudioProtocolTest, BodyIsReadInPieces) {
  // The size is no multiple of the 100000-byte piece, so the loop also meets a short last read:
  // 3145735 bytes are served, 31 full pieces and 45735 more if each read fills its buffer.
  const std::string wav = bytes(3 * 1024 * 1024 + 17);
  put(std::string(ID) + "_voce.wav", wav);
  auto r = audio_scheme_handler({std::string("/") + ID + "/voce", "bytes=10-"});
  ASSERT_EQ(r.status, 206);
  ASSERT_TRUE(r.body);
  EXPECT_EQ(r.body->remaining(), wav.size() - 10);
  std::string got;
  std::vector<char> piece(100000);
  for (;;) {
    auto n = r.body->read(piece);
    ASSERT_TRUE(n.ok());
    // Zero bytes means the end of the range; a failure comes back as an error instead, so the two
    // can't be mixed up.
    if (*n == 0) break;
    EXPECT_LE(*n, piece.size());
    got.append(piece.data(), *n);
  }
  EXPECT_EQ(got, wav.substr(10));

  auto cut = audio_scheme_handler({std::string("/") + ID + "/voce", std::nullopt});
  // The file is cut after the response was made, when the length is already fixed at 3145745. A
  // body loaded in advance would still read well and fail the check below.
  std::filesystem::resize_file(config::recordings_dir() / (std::string(ID) + "_voce.wav"), 200000);
  auto body = cut.read_all();
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error().short_text(), "leitura falhou");
}

// The lookup itself refuses these, without relying on the handler's path check. Channel names are
// compared with their case, and an id has to be a plain, non-empty name.
TEST(AudioChannelLookup, RefusesOtherChannelsAndUnsafeIds) {
  EXPECT_FALSE(resolve_channel_audio("x", "VOCE"));
  EXPECT_FALSE(resolve_channel_audio("..", "voce"));
  EXPECT_FALSE(resolve_channel_audio("", "voce"));
}

}  // namespace
}  // namespace orlavine::audio
