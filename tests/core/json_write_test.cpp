#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json.h"

namespace orlavine {
namespace {

TEST(JsonNumber, ShortestRoundTripWithWholeNumbersKeepingAFraction) {
  struct Case {
    double in;
    const char* out;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {17.0, "17.0"},
      {-3.0, "-3.0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {1734567890.123, "1734567890.123"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e20, "1.5e20"},
      {123456789012345680.0, "1.2345678901234568e17"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.25e-7, "1.25e-7"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_json_number(c.in), c.out) << c.out;
  }
}

TEST(JsonWriters, PrettyAndCompactBytes) {
  OrderedJson record;
  record["id"] = "20250101-101010-042";
  record["title"] = "A \"quoted\"\\ line\nnext\ttab\x01 é";
  record["started_at"] = 12.0;
  record["ended_at"] = nullptr;
  record["list"] = OrderedJson::array({1, 2.5, true});
  record["empty_obj"] = OrderedJson::object();
  record["empty_arr"] = OrderedJson::array();
  EXPECT_EQ(json_pretty(record),
            "{\n"
            "  \"id\": \"20250101-101010-042\",\n"
            "  \"title\": \"A \\\"quoted\\\"\\\\ line\\nnext\\ttab\\u0001 é\",\n"
            "  \"started_at\": 12.0,\n"
            "  \"ended_at\": null,\n"
            "  \"list\": [\n"
            "    1,\n"
            "    2.5,\n"
            "    true\n"
            "  ],\n"
            "  \"empty_obj\": {},\n"
            "  \"empty_arr\": []\n"
            "}");
  EXPECT_EQ(json_compact(record),
            "{\"id\":\"20250101-101010-042\",\"title\":\"A \\\"quoted\\\"\\\\ line\\nnext\\ttab\\u0001 é\","
            "\"started_at\":12.0,\"ended_at\":null,\"list\":[1,2.5,true],\"empty_obj\":{},\"empty_arr\":[]}");
}

TEST(JsonWriters, GenericValuesSortKeysByBytes) {
  Json v;
  v["title"] = "x";
  v["b"] = Json::object({{"z", 1}, {"A", 2}});
  v["a"] = -7;
  v["Z"] = 18446744073709551615ULL;
  EXPECT_EQ(json_compact(v), "{\"Z\":18446744073709551615,\"a\":-7,\"b\":{\"A\":2,\"z\":1},\"title\":\"x\"}");
}

// Runs are looked at eight bytes at a time: a byte to stop at is found at
// every place in and across those words.
TEST(JsonWriters, AStringStopsAtEachByteToEscapeWhereverItStands) {
  struct Stop {
    std::string byte;
    bool ascii_only;  // a stop only for the reader that wants ASCII alone
  };
  const Stop stops[] = {{"\"", false}, {"\\", false}, {"\n", false}, {"\x01", false}, {"\x1f", false},
                        {"\xc3\xa9", true}, {"\xf0\x9f\x98\x80", true}};
  for (const Stop& stop : stops) {
    for (std::size_t at = 0; at <= 20; ++at) {
      const std::string text = std::string(at, 'a') + stop.byte + std::string(20 - at, 'b');
      SCOPED_TRACE(testing::PrintToString(text));
      EXPECT_EQ(json_verbatim_run(text, true), at);
      EXPECT_EQ(json_verbatim_run(text, false), stop.ascii_only ? text.size() : at);
      std::string written;
      append_json_string(written, text);
      EXPECT_EQ(written, Json(text).dump());
    }
  }
  EXPECT_EQ(json_verbatim_run(""), 0u);
  EXPECT_EQ(json_verbatim_run(std::string(19, '~')), 19u);
}

TEST(ErrorChain, ShortAndFullTextAndMarkers) {
  Error inner = Error("slow down", ErrorKind::RateLimited).with_value(3.0);
  Error outer = std::move(inner).context("transcrever chunk").context("canal voce");
  EXPECT_EQ(outer.short_text(), "canal voce");
  EXPECT_EQ(outer.full_text(), "canal voce: transcrever chunk: slow down");
  ASSERT_TRUE(outer.has(ErrorKind::RateLimited));
  EXPECT_EQ(outer.find(ErrorKind::RateLimited)->value(), 3.0);
  EXPECT_FALSE(outer.has(ErrorKind::Io));
  EXPECT_EQ(Error::os(2).short_text(), "No such file or directory (os error 2)");
}

Result<int> half(int x) {
  if (x % 2 != 0) return Err("odd");
  return x / 2;
}

Result<int> quarter(int x) {
  int h = TRY(half(x));
  int q = TRY_CTX(half(h), "second half");
  return q;
}

TEST(ErrorChain, TryPropagates) {
  EXPECT_EQ(quarter(8).value(), 2);
  EXPECT_EQ(quarter(3).error().full_text(), "odd");
  EXPECT_EQ(quarter(6).error().full_text(), "second half: odd");
}

}  // namespace
}  // namespace orlavine

#include "core/utf8.h"

namespace orlavine {
namespace {

TEST(Utf8, Validity) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},           {"plain", true},          {"ação", true},           {"\xF0\x9F\x98\x80", true},
      {"\xC3", false},      {"\xC0\xAF", false},      {"\xED\xA0\x80", false},  {"\xF4\x90\x80\x80", false},
      {"\xFF", false},      {"a\x80", false},         {"\xE2\x82", false},      {std::string_view("\0", 1), true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
}

}  // namespace
}  // namespace orlavine
