#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include "core/json.h"

namespace orlavine {
namespace {

// The number writer as it was before it laid its text out on the stack: the
// appending form must give these bytes for every double.
std::string reference_json_number(double value) {
  if (!std::isfinite(value)) return "null";
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;
  if (length <= kk && kk <= 16) {
    out += digits;
    out.append(static_cast<size_t>(kk - length), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out += digits.substr(0, static_cast<size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

// What the appending form adds after text already in the buffer.
std::string appended_json_number(double value) {
  std::string out = "[7,";
  append_json_number(out, value);
  EXPECT_EQ(out.substr(0, 3), "[7,");
  return out.substr(3);
}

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
      // Zeros, signs and the smallest magnitudes.
      {-0.0, "-0.0"},
      {-5e-324, "-5e-324"},
      {1.5e-323, "1.5e-323"},
      {2.225073858507201e-308, "2.225073858507201e-308"},  // largest subnormal
      {2.2250738585072014e-308, "2.2250738585072014e-308"},  // smallest normal
      {-1.7976931348623157e308, "-1.7976931348623157e308"},
      {1e308, "1e308"},
      // Where plain decimals give way to exponents, below one.
      {0.000009999, "9.999e-6"},
      {-0.00001, "-0.00001"},
      {0.000012345678901234567, "0.000012345678901234568"},
      {0.00012345678901234567, "0.00012345678901234567"},
      {-0.0001, "-0.0001"},
      // ... and above it.
      {9999999999999998.0, "9999999999999998.0"},
      {4503599627370497.0, "4503599627370497.0"},
      {123456789012345.67, "123456789012345.67"},
      {1234567890123456.8, "1234567890123456.8"},
      {-1e16, "-1e16"},
      {1.2345678901234568e16, "1.2345678901234568e16"},
      {1e17, "1e17"},
      {1.7e17, "1.7e17"},
      {1e23, "1e23"},
      // Whole numbers, and fractions of 17 significant digits.
      {1234567.0, "1234567.0"},
      {-42.0, "-42.0"},
      {100.0, "100.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {2.0 / 3.0, "0.6666666666666666"},
      {-1.0 / 3.0, "-0.3333333333333333"},
      {3599.99, "3599.99"},
      {1234.5678901234567, "1234.5678901234567"},
      {-std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_json_number(c.in), c.out) << c.out;
    EXPECT_EQ(appended_json_number(c.in), c.out) << c.out;
  }
}

// The writers append numbers in place; that form must lay out exactly what
// the string-returning writer always has. Checked over random bit patterns
// (every exponent, subnormals, NaNs with payloads) and over the numbers
// transcripts hold most: times in hundredths and thousandths of a second.
TEST(JsonNumber, AppendedFormGivesTheOldTextForManyDoubles) {
  std::mt19937_64 random(20261216);
  std::string out;
  const auto check = [&](double value) {
    const std::string expected = reference_json_number(value);
    out.clear();
    append_json_number(out, value);
    const std::string formatted = format_json_number(value);
    if (out == expected && formatted == expected) return true;
    ADD_FAILURE() << "bits " << std::bit_cast<std::uint64_t>(value) << ": appended " << out << ", formatted "
                  << formatted << ", expected " << expected;
    return false;
  };
  int mismatches = 0;
  for (int i = 0; i < 300000 && mismatches < 5; ++i) {
    if (!check(std::bit_cast<double>(random()))) ++mismatches;
  }
  for (std::int64_t k = -1000; k < 720000 && mismatches < 5; ++k) {
    if (!check(static_cast<double>(k) * 0.01)) ++mismatches;
    if (!check(static_cast<double>(k) / 1000.0)) ++mismatches;
  }
  // Large and small scales around each boundary of the layout.
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  for (int exponent = -330; exponent <= 310 && mismatches < 5; ++exponent) {
    for (int i = 0; i < 200; ++i) {
      const double value = mantissa(random) * std::pow(10.0, exponent);
      if (!check(value) || !check(-value)) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0);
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

// A string written in room made for it takes exactly the room its size says,
// and is what appending it gives, whichever byte it escapes.
TEST(JsonWriters, AStringWrittenInItsRoomFillsItExactly) {
  for (int byte = 0; byte < 0x80; ++byte) {
    const std::string text = "a" + std::string(1, static_cast<char>(byte)) + "\xc3\xa9" + std::string(20, 'b');
    SCOPED_TRACE(byte);
    std::string appended;
    append_json_string(appended, text);
    EXPECT_EQ(appended, Json(text).dump());
    ASSERT_EQ(json_string_size(text), appended.size());
    std::string room(appended.size() + 1, '#');
    EXPECT_EQ(write_json_string(room.data(), text), room.data() + appended.size());
    EXPECT_EQ(room, appended + "#");
  }
  EXPECT_EQ(json_string_size(""), 2u);
}

// Bytes are judged sixteen at a time, then eight at a time with arithmetic
// whose borrows can mark bytes that are no stop ('#' after '"', a space after
// a control byte), then one at a time: the run still ends at the first byte a
// byte-by-byte look stops at, for every pair of bytes, in each of those
// stretches and across their edges.
TEST(JsonWriters, AStringRunEndsAtItsFirstStopWhateverBytesFollowIt) {
  const auto first_stop = [](std::string_view text, bool ascii_only) {
    std::size_t at = 0;
    for (; at < text.size(); ++at) {
      const auto b = static_cast<unsigned char>(text[at]);
      if (b < 0x20 || b == '"' || b == '\\' || (ascii_only && b >= 0x80)) break;
    }
    return at;
  };
  std::string text;
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      for (const std::size_t at : {0, 6, 7, 15, 16, 21, 23, 25}) {
        text.assign(27, 'a');
        text[at] = static_cast<char>(first);
        text[at + 1] = static_cast<char>(second);
        for (const bool ascii_only : {false, true}) {
          ASSERT_EQ(json_verbatim_run(text, ascii_only), first_stop(text, ascii_only))
              << first << " " << second << " at " << at << (ascii_only ? " ascii" : "");
        }
      }
    }
  }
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

// The length of the character a text starts with, decoded the long way:
// its code point is built and then judged.
std::size_t decoded_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto c = static_cast<unsigned char>(text[0]);
  std::size_t extra = 0;
  std::uint32_t min = 0;
  std::uint32_t cp = 0;
  if ((c & 0xE0) == 0xC0) {
    extra = 1, min = 0x80, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2, min = 0x800, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3, min = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  if (text.size() <= extra) return 0;
  for (std::size_t i = 1; i <= extra; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return extra + 1;
}

// Characters are judged by their first two bytes' ranges: every first and
// second byte, with good and bad bytes after them, whole and cut, as decoding
// the code point judges them.
TEST(Utf8, ACharactersLengthIsWhatDecodingItFinds) {
  std::string text;
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      for (const int third : {0x80, 0xBF, 0x7F, 0xC0}) {
        for (const int fourth : {0x80, 0x7F}) {
          text = {static_cast<char>(first), static_cast<char>(second), static_cast<char>(third),
                  static_cast<char>(fourth)};
          for (std::size_t size = 0; size <= text.size(); ++size) {
            const std::string_view cut(text.data(), size);
            ASSERT_EQ(utf8_character_length(cut), decoded_length(cut))
                << testing::PrintToString(std::string(cut));
          }
        }
      }
    }
  }
}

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
  // ASCII around them is passed over sixteen and eight bytes at a time: each
  // case at every place of those stretches and across their edges.
  for (const auto& c : cases) {
    for (std::size_t at = 0; at <= 34; ++at) {
      const std::string text = std::string(at, 'a') + std::string(c.bytes) + std::string(34 - at, 'b');
      EXPECT_EQ(is_valid_utf8(text), c.valid) << testing::PrintToString(std::string(c.bytes)) << " at " << at;
    }
  }
}

}  // namespace
}  // namespace orlavine
