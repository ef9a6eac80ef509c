#include "sync/pull_reader.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <variant>
#include <vector>

#include "core/json_read.h"
#include "support/sanitized.h"
#include "sync/protocol.h"

namespace orlavine::sync {
namespace {

constexpr std::int64_t SINCE = 7;
constexpr std::size_t NO_BOUND = std::size_t{1} << 30;

// The reply fed in pieces of `step` bytes (0: all at once).
Result<PullReply> read_in_pieces(std::string_view text, std::size_t step, std::size_t bound = NO_BOUND) {
  PullReplyReader reader(SINCE, bound);
  if (step == 0) step = text.size() + 1;
  for (std::size_t at = 0; at < text.size(); at += step) {
    if (!reader.feed(text.substr(at, step))) break;
  }
  return reader.finish();
}

// What the page holds when the whole document is read at once.
struct WholeReading {
  std::vector<Json> items;
  std::int64_t next = SINCE;
  bool more = false;
};

WholeReading read_whole(const Json& value) {
  WholeReading out;
  if (!value.is_object()) return out;
  if (auto it = value.find("items"); it != value.end() && it->is_array()) out.items = *it;
  out.next = int_member(value, "next").value_or(SINCE);
  if (auto it = value.find("more"); it != value.end() && it->is_boolean()) out.more = it->get<bool>();
  return out;
}

constexpr std::size_t STEPS[] = {0, 1, 2, 3, 7, 64};

TEST(PullReplyReader, ReadsInPiecesOfAnySizeWhatTheWholeDocumentHolds) {
  struct Case {
    std::string_view reply;
    std::size_t items;  // those read as items of a known kind
    std::int64_t next;
    bool more;
  };
  const Case cases[] = {
      {"{}", 0, 7, false},
      {R"({"items": 5, "next": "9", "more": 1})", 0, 7, false},
      {R"({"next": 12.0, "more": true})", 0, 7, true},
      {R"({"next": 18446744073709551615})", 0, 7, false},
      {R"({"next": 123456789012345678901234567890123456789012345678901234567890123456789})", 0, 7, false},
      {R"({"next": -3})", 0, -3, false},
      {R"({"next": 9223372036854775807})", 0, 9223372036854775807, false},
      {R"({"next": [1], "more": {"a": true}})", 0, 7, false},
      {"[1, 2]", 0, 7, false},
      {"null", 0, 7, false},
      {"17", 0, 7, false},
      {" \t\r\n\"x\" ", 0, 7, false},
      // Items of unknown kinds are dropped; the rest keep their order.
      {R"({"items": [{"kind": "folder", "id": "x"}, {"id": "y"}, {"kind": "meeting", "id": "z"}, 4,)"
       R"( {"kind": "folders", "id": "all", "payload": []}], "next": 9})",
       2, 9, false},
      // The last of repeated keys counts, the key written with escapes too.
      {R"({"items": [{"kind": "meeting", "id": "a"}], "\u0069tems": [{"kind": "meeting", "id": "b"}],)"
       R"( "next": 3, "next": 4, "more": true, "more": false})",
       1, 4, false},
      {R"({"items": [{"kind": "meeting", "id": "a"}], "items": null})", 0, 7, false},
      // Text that looks like structure inside strings, nesting, escapes, UTF-8.
      {"{\"pad\": \"}]\\\"{[\", \"items\" :[ {\"kind\":\"meeting\",\"id\":\"ç\\u00e7\\ud83d\\ude00\\n\",\"payload\":"
       "{\"record\":{\"a\":[[[]],{}],\"b\":-0.5e-3,\"c\":[true,false,null]}}} ,\n{\"kind\":\"meeting\"}],"
       "\"more\":true,\"next\":1e2}",
       2, 7, true},
  };
  for (const Case& c : cases) {
    const WholeReading whole = read_whole(parse_json(c.reply).value());
    for (const std::size_t step : STEPS) {
      auto reply = read_in_pieces(c.reply, step);
      ASSERT_TRUE(reply.ok()) << c.reply << " step " << step << ": " << reply.error().full_text();
      const auto& page = std::get<PulledPage>(*reply);
      EXPECT_EQ(page.next, c.next) << c.reply << " step " << step;
      EXPECT_EQ(page.more, c.more) << c.reply << " step " << step;
      ASSERT_EQ(page.elements.size(), whole.items.size()) << c.reply << " step " << step;
      std::size_t known = 0;
      for (std::size_t i = 0; i < page.elements.size(); ++i) {
        ASSERT_TRUE(page.elements[i].text) << c.reply;
        const Json element = parse_json(page.elements[i].text->str()).value();
        EXPECT_EQ(element, whole.items[i]) << c.reply << " step " << step;
        known += read_sync_item(element).has_value();
      }
      EXPECT_EQ(known, c.items) << c.reply;
      EXPECT_EQ(page.next, whole.next) << c.reply;
      EXPECT_EQ(page.more, whole.more) << c.reply;
    }
  }
}

TEST(PullReplyReader, TextThatIsNoJsonFailsAsAWholeReadingFails) {
  const std::string deep_ok = std::string(127, '[') + std::string(127, ']');
  const std::string too_deep = "{\"items\": " + std::string(127, '[') + std::string(127, ']') + "}";
  ASSERT_TRUE(parse_json(deep_ok).ok());
  ASSERT_TRUE(read_in_pieces(deep_ok, 5).ok());
  const std::string cases[] = {
      "",
      " ",
      "{",
      "{\"items\": [1,]}",
      "{\"items\": [1 2]}",
      "{\"items\": [{\"id\": \"x\"",
      "{\"a\" 1}",
      "{1: 2}",
      "{\"a\": 1,}",
      "{,}",
      "[,1]",
      "{\"a\": \"\x01\"}",
      "{\"a\": \"\\q\"}",
      "{\"a\": \"\\u12G4\"}",
      "{\"a\": \"\\ud800\"}",
      "{\"a\": \"\\udc00\"}",
      "{\"a\": \"\\ud800\\u0041\"}",
      "{\"a\": \"\\ud800x\"}",
      "{\"a\": \"\xff\"}",
      "{\"a\": \"\xed\xa0\x80\"}",
      "{\"a\": \"\xc0\xaf\"}",
      "{\"a\": \"\xf4\x90\x80\x80\"}",
      "{\"a\": \"\xe2\x82\"}",
      "{\"items\": [\"\xc3\"]}",
      "{\"a\": 01}",
      "{\"a\": 1.}",
      "{\"a\": -}",
      "{\"a\": 1e}",
      "{\"a\": 1e+}",
      "{\"a\": .5}",
      "{\"a\": tru}",
      "{\"a\": nul}",
      "{\"a\": truex}",
      "{\"next\": 1e400}",
      "{\"items\": [1e400]}",
      "\xEF\xBB\xBF{}",
      "{} x",
      "{}{}",
      "1 2",
      "-",
      too_deep,
  };
  for (const std::string& text : cases) {
    ASSERT_FALSE(parse_json(text).ok()) << text;
    for (const std::size_t step : STEPS) {
      auto reply = read_in_pieces(text, step);
      ASSERT_FALSE(reply.ok()) << text << " step " << step;
      EXPECT_TRUE(reply.error().full_text().starts_with("error decoding response body: "))
          << reply.error().full_text();
    }
  }
}

// The reader of replies as they arrive takes exactly what the reader of whole
// texts takes: the bounds on values for the length of the text (judged once
// the reply has all come), and numbers of any length, at the very edge of a
// double's range included.
TEST(PullReplyReader, TakesWhatTheWholeDocumentReaderTakesAndNothingElse) {
  // The point halfway between the largest double and the next power of two:
  // from it up a number is too large for a double.
  const std::string halfway = "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096330286416692887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711559699508093042880177904174497792";
  const std::string below_halfway = "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096330286416692887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711559699508093042880177904174497791";
  // A number made long by a fraction of zeros, as long numbers are judged apart.
  const auto long_number = [](const std::string& digits) { return digits + "." + std::string(1200, '0'); };
  const auto item_of = [](const std::string& inside) { return R"({"items": [)" + inside + R"(], "next": 9})"; };
  const auto list = [](std::size_t n, std::string_view item) {
    std::string t = "[";
    for (std::size_t i = 0; i < n; ++i) (t += i ? "," : "") += item;
    return t + "]";
  };
  std::string members = "{";
  for (int i = 0; i < 100'000; ++i) members += fmt::format("{}\"{}\":{{}}", i ? "," : "", i);
  members += "}";
  struct Case {
    std::string name, reply;
  };
  const Case cases[] = {
      {"a long number just below the edge", item_of(long_number(below_halfway))},
      {"a long number at the edge", item_of(long_number(halfway))},
      {"a long number at the edge by its exponent", item_of("0." + halfway + std::string(1000, '0') + "e309")},
      {"a long number just below the edge by many digits", item_of(below_halfway + "." + std::string(1200, '9'))},
      {"a long number far past the edge", item_of(long_number("1" + std::string(400, '0')))},
      {"a long number far below it", item_of(long_number("1" + std::string(300, '0')))},
      {"an item of far more values than its length allows", item_of(list(100'000, "0"))},
      {"as many as its length allows", item_of(list(1'000, "0"))},
      {"an item whose values would cost too much as a tree", item_of(members)},
      {"values past the bounds outside the items", R"({"items": [], "x": )" + list(100'000, "0") + "}"},
      // Its first significant digit placed by a fraction of zeros before it.
      {"a long number at the edge after zeros", item_of("0." + std::string(1000, '0') + halfway + "e1309")},
      {"a long number just below it after zeros", item_of("-0." + std::string(1000, '0') + below_halfway + "e1309")},
  };
  for (const Case& c : cases) {
    const bool whole = parse_json(c.reply).ok();
    for (const std::size_t step : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      const auto read = read_in_pieces(c.reply, step);
      EXPECT_EQ(read.ok(), whole) << c.name << " step " << step;
      if (!whole && !read.ok()) {
        EXPECT_TRUE(read.error().full_text().starts_with("error decoding response body: ")) << c.name;
      }
    }
  }
  // The cases do tell the two sides of each edge apart.
  EXPECT_TRUE(parse_json(cases[0].reply).ok());
  EXPECT_FALSE(parse_json(cases[1].reply).ok());
  EXPECT_FALSE(parse_json(cases[2].reply).ok());
  EXPECT_TRUE(parse_json(cases[3].reply).ok());
  EXPECT_FALSE(parse_json(cases[6].reply).ok());
  EXPECT_TRUE(parse_json(cases[7].reply).ok());
  EXPECT_FALSE(parse_json(cases[8].reply).ok());
  EXPECT_FALSE(parse_json(cases[9].reply).ok());
  EXPECT_FALSE(parse_json(cases[10].reply).ok());
  EXPECT_TRUE(parse_json(cases[11].reply).ok());
}

std::string meeting_item(const std::string& id, std::size_t text_bytes) {
  return sync_json(Json{{"deleted", false},
                        {"id", id},
                        {"kind", "meeting"},
                        {"payload", {{"note_md", std::string(text_bytes, 'x')}}},
                        {"updated_at", 1}});
}

std::string page_of(const std::vector<std::string>& items, const std::string& tail = R"("next": 40, "more": true)") {
  std::string text = "{\"items\": [";
  for (std::size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : ", ") + items[i];
  return text + "], " + tail + "}";
}

// How many values an item holds: itself, and every array item and object
// member in it.
std::size_t values_in(const Json& value) {
  std::size_t n = 1;
  if (value.is_structured()) {
    for (const Json& inner : value) n += values_in(inner);
  }
  return n;
}

std::size_t weight_of(const std::string& item) { return pulled_item_weight(item.size(), values_in(Json::parse(item))); }

TEST(PullReplyReader, ItemsThatDoNotFitTogetherAskForAPageOfThoseThatDo) {
  const std::string item = meeting_item("m", 100);
  const std::size_t size = weight_of(item);
  struct Case {
    std::size_t items;
    std::size_t bound;
    std::optional<std::size_t> fitting;  // none: the whole page is taken
  };
  const Case cases[] = {
      {5, 5 * size, std::nullopt},  // exactly at the bound
      {5, 5 * size - 1, 4},
      {5, 2 * size + size / 2, 2},
      {2, size, 1},
      {1, size, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string text = page_of(std::vector<std::string>(c.items, item));
    for (const std::size_t step : STEPS) {
      auto reply = read_in_pieces(text, step, c.bound);
      ASSERT_TRUE(reply.ok()) << reply.error().full_text();
      if (c.fitting) {
        ASSERT_TRUE(std::holds_alternative<PageTooLarge>(*reply)) << c.items << " " << c.bound << " " << step;
        EXPECT_EQ(std::get<PageTooLarge>(*reply).fitting, *c.fitting) << c.items << " " << c.bound;
      } else {
        ASSERT_TRUE(std::holds_alternative<PulledPage>(*reply));
        EXPECT_EQ(std::get<PulledPage>(*reply).elements.size(), c.items);
      }
    }
  }
  // The reader stops taking bytes as soon as the items no longer fit.
  PullReplyReader reader(SINCE, size);
  const std::string text = page_of({item, item, item});
  EXPECT_FALSE(reader.feed(text));
  EXPECT_FALSE(reader.feed("whatever follows"));
  EXPECT_EQ(std::get<PageTooLarge>(reader.finish().value()).fitting, 1u);
}

TEST(PullReplyReader, AnItemOfSeveralBlocksReadsWholeThroughItsIterators) {
  const std::string item = meeting_item("longa", 2 * BlockText::BLOCK + 12345);
  const std::string text = page_of({item, meeting_item("curta", 3)});
  for (const std::size_t step : {std::size_t{0}, std::size_t{4096}, std::size_t{1} << 20}) {
    auto reply = read_in_pieces(text, step, 4 * BlockText::BLOCK);
    ASSERT_TRUE(reply.ok());
    const auto& page = std::get<PulledPage>(*reply);
    ASSERT_EQ(page.elements.size(), 2u);
    const BlockText& kept = *page.elements[0].text;
    EXPECT_EQ(kept.size(), item.size());
    EXPECT_EQ(kept.str(), item);
    EXPECT_EQ(Json::parse(kept.begin(), kept.end()), parse_json(item).value());
  }
}

// A sink that leaves the text in the element gets the next item in the same
// room: a page of long items takes it from the allocator once, not per item.
TEST(PullReplyReader, AnItemsTextLeftByTheSinkIsWhereTheNextOneIsRead) {
  const std::string items[] = {meeting_item("a", 200'000), meeting_item("b", 150'000), meeting_item("c", 10)};
  std::vector<const char*> rooms;
  std::vector<std::string> texts;
  PullReplyReader reader(SINCE, NO_BOUND, [&](PulledElement&& element) {
    const auto whole = element.text->contiguous();
    rooms.push_back(whole ? whole->data() : nullptr);
    texts.push_back(element.text->str());
    return true;
  });
  ASSERT_TRUE(reader.feed(page_of({items[0], items[1], items[2]})));
  ASSERT_TRUE(reader.finish().ok());
  ASSERT_EQ(texts, std::vector<std::string>(std::begin(items), std::end(items)));
  ASSERT_EQ(rooms.size(), 3u);
  EXPECT_EQ(rooms[1], rooms[0]);
  EXPECT_EQ(rooms[2], rooms[0]);
}

TEST(PullReplyReader, AnItemLargerThanTheBoundAloneIsPassedOverByName) {
  const std::string small = meeting_item("pequena", 10);
  // Named before its payload, and after it (the service may order keys as it likes).
  const std::string big_first = meeting_item("grande", 5000);
  const std::string big_last = R"({"payload": [")" + std::string(5000, 'y') + R"(", {"x": [1, 2.5e3]}], )"
                               R"("kind": "folders", "id": "all"})";
  const std::string unnamed = "[\"" + std::string(5000, 'z') + "\"]";
  const std::string text = page_of({big_first, big_last, unnamed, small, small});
  const std::size_t bound = 2 * weight_of(small);
  for (const std::size_t step : STEPS) {
    auto reply = read_in_pieces(text, step, bound);
    ASSERT_TRUE(reply.ok()) << reply.error().full_text();
    ASSERT_TRUE(std::holds_alternative<PulledPage>(*reply)) << step;
    const auto& page = std::get<PulledPage>(*reply);
    ASSERT_EQ(page.elements.size(), 5u);
    EXPECT_FALSE(page.elements[0].text);
    EXPECT_EQ(page.elements[0].id, "grande");
    EXPECT_EQ(page.elements[0].kind, "meeting");
    EXPECT_FALSE(page.elements[1].text);
    EXPECT_EQ(page.elements[1].id, "all");
    EXPECT_EQ(page.elements[1].kind, "folders");
    EXPECT_FALSE(page.elements[2].text);
    EXPECT_EQ(page.elements[2].id, "");
    EXPECT_EQ(page.elements[3].text->str(), small);
    EXPECT_EQ(page.elements[4].text->str(), small);
    // What follows the items is still read.
    EXPECT_EQ(page.next, 40);
    EXPECT_TRUE(page.more);

    // After an item that was kept, it comes in a page of its own instead,
    // where it is passed over.
    reply = read_in_pieces(page_of({small, big_first}), step, bound);
    ASSERT_TRUE(reply.ok());
    ASSERT_TRUE(std::holds_alternative<PageTooLarge>(*reply)) << step;
    EXPECT_EQ(std::get<PageTooLarge>(*reply).fitting, 1u);
  }
  // A passed-over item is still checked to be JSON.
  const std::string broken = page_of({R"({"id": "x", "note": ")" + std::string(5000, 'y') + "\\q\"}"});
  EXPECT_FALSE(read_in_pieces(broken, 64, bound).ok());
}

TEST(PullReplyReader, ItemsWeighTheirValuesAndTheirPlaceNotOnlyTheirBytes) {
  constexpr std::size_t BOUND = 64 << 10;
  // Ten thousand items "1": 20 KB of text, hundreds of times that once held.
  std::string tiny = "{\"items\": [1";
  for (int i = 1; i < 10'000; ++i) tiny += ",1";
  tiny += "]}";
  auto reply = read_in_pieces(tiny, 4096, BOUND);
  ASSERT_TRUE(reply.ok());
  ASSERT_TRUE(std::holds_alternative<PageTooLarge>(*reply));
  EXPECT_EQ(std::get<PageTooLarge>(*reply).fitting, BOUND / pulled_item_weight(1, 1));

  // An item of 6 KB that is all values (as many as a reply may hold) is
  // passed over; 20 KB as one string are taken.
  std::string zeros = "[0";
  while (zeros.size() < 6'000) zeros += ",0";
  zeros += "]";
  const std::string dense = R"({"kind": "meeting", "id": "densa", "payload": {"segments": )" + zeros + "}}";
  const std::string plain = meeting_item("plana", 20'000);
  reply = read_in_pieces(page_of({dense}), 4096, BOUND);
  ASSERT_TRUE(reply.ok());
  const auto& page = std::get<PulledPage>(*reply);
  ASSERT_EQ(page.elements.size(), 1u);
  EXPECT_FALSE(page.elements[0].text);
  EXPECT_EQ(page.elements[0].id, "densa");
  reply = read_in_pieces(page_of({plain}), 4096, BOUND);
  ASSERT_TRUE(reply.ok());
  ASSERT_TRUE(std::get<PulledPage>(*reply).elements[0].text);
}

// What a reading ended with, in a form two readings can be compared by.
std::string outcome(const Result<PullReply>& reply) {
  if (!reply) return "error: " + reply.error().full_text();
  if (const auto* too_large = std::get_if<PageTooLarge>(&*reply)) {
    return "too large after " + std::to_string(too_large->fitting);
  }
  const auto& page = std::get<PulledPage>(*reply);
  std::string out = "page next " + std::to_string(page.next) + (page.more ? " more" : "");
  for (const PulledElement& element : page.elements) {
    out += element.text ? " [" + element.text->str() + "]" : " passed over " + element.id;
  }
  return out;
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(PullReplyReader, TheOutcomeIsTheSameWhereverTheReplyIsCut) {
  const std::size_t one = pulled_item_weight(1, 1);
  const std::string documents[] = {
      // Grows past the bound, then turns invalid inside itself.
      "{\"items\": [1, \"" + std::string(60, 'x') + "\x01\"]}",
      // The same, for an item passed over on its own.
      "{\"items\":[\"" + std::string(60, 'x') + "\x01\"]}",
      // Numbers end only at the byte after them; nesting, escapes, a
      // repeated "items".
      R"({"items": [12, {"id": "a", "kind": "meeting", "v": [[1, 2.5e3], {"k": "\u00e7"}]}, -0.25],)"
      R"( "next": 9, "items": [true, "yy", 345], "more": true})",
      R"({"items": [{"id": "grande", "kind": "meeting", "t": ")" + std::string(200, 'z') +
          R"("}, 7, 8], "next": 3})",
      R"({"items": [1, 2, 3, [4, 5, [6, 7]], 8, "nine"], "next": 1x})",
      // Laid out over lines with indents: an item grows past the bound in
      // its blanks, and a fault after them stands on its own line.
      "{\n  \"items\": [\n    {\n      \"id\": \"a\",\n      \"kind\": \"meeting\"\n    },\r\n\t7,\n    [" +
          std::string(90, ' ') + "\n 2 ]\n  ],\n  \"next\": 9\n}\n",
      "{\n  \"items\": [\n    1,\n      \n    x\n  ]\n}",
      // Characters of two to four bytes inside long strings: an item grows
      // past the bound in the middle of them, and a wrong one after them (a
      // continuation byte out of its range) is found wherever the cut is.
      "{\"items\": [1, \"" + repeat("a\xc3\xa7\xe2\x82\xac\xf0\x9f\x98\x80", 12) + "\"], \"next\": 4}",
      "{\"items\": [\"" + repeat("\xc3\xa3o ", 20) + "\xe0\x80\x80\"]}",
  };
  for (const std::string& text : documents) {
    for (std::size_t bound = one; bound < 4 * one + 300; bound += 19) {
      const std::string whole = outcome(read_in_pieces(text, 0, bound));
      ASSERT_EQ(outcome(read_in_pieces(text, 1, bound)), whole) << text << " bound " << bound;
      for (std::size_t cut = 1; cut < text.size(); ++cut) {
        PullReplyReader reader(SINCE, bound);
        if (reader.feed(std::string_view(text).substr(0, cut))) reader.feed(std::string_view(text).substr(cut));
        ASSERT_EQ(outcome(reader.finish()), whole) << text << " bound " << bound << " cut " << cut;
      }
    }
  }
  // A fault after blanks is placed where it stands, as the whole text's reader places it.
  EXPECT_EQ(outcome(read_in_pieces(documents[6], 0)),
            "error: error decoding response body: " + parse_json(documents[6]).error().full_text());
  // The case that showed it: past the bound before the bad byte, whole or not.
  const std::string first = documents[0];
  ASSERT_EQ(first.size(), 79u);
  EXPECT_EQ(outcome(read_in_pieces(first, 0, one + 10)), "too large after 1");
}

// A quarter as many under the sanitizers, which read a byte at a time many
// times slower.
constexpr unsigned FAULTS_PUT_ANYWHERE = orlavine::testing::kUnderSanitizer ? 25 : 100;

// Items are read by a lane that looks at their inside only for where they
// end and checks them whole there; whatever it does not settle is read again
// byte by byte. Read either way, a reply ends the same: the same items, the
// same weighing, each fault named at the same place.
TEST(PullReplyReader, ItemsReadWholeEndAsReadByteByByte) {
  struct LaneOff {
    LaneOff() { set_pull_reader_lane_for_tests(false); }
    ~LaneOff() { set_pull_reader_lane_for_tests(true); }
  };
  std::string segments = "[";
  for (int i = 0; i < 12; ++i) {
    segments += fmt::format(R"({}{{"channel": "outros", "end": {}.25, "speaker": "Fulana", "start": {}.5, )"
                            R"("text": "Olá, ç\u00e7 \ud83d\ude00 \"{{}}[]\\ {}"}})",
                            i ? ",\n" : "", i + 1, i, i);
  }
  segments += "]";
  const std::string meeting = R"({"deleted": false, "id": "m1", "kind": "meeting", "payload": {"note_md": "# N",)"
                              R"( "record": {"a": [true, false, null, -0, 0.5e-07, 12E+2]}, "segments": )" +
                              segments + R"(}, "updated_at": 17})";
  const std::string nested = "{\"v\": " + std::string(124, '[') + std::string(124, ']') + "}";
  const std::string too_nested = "{\"v\": " + std::string(125, '[') + std::string(125, ']') + "}";
  const std::vector<std::string> items = {
      meeting,
      nested,
      too_nested,
      R"({})",
      R"({"n": 1e400})",
      R"({"n": 1e-400, "m": 123456789012345678901234567890123456789012345678901234567890})",
      R"({"n": 1.5e123, "m": 0.000001e-99})",
      "{\"s\": \"\x01\"}",
      R"({"s": "\q"})",
      R"({"s": "\ud800"})",
      R"({"s": "\udc00x"})",
      R"({"s": "\ud800\u0041"})",
      R"({"s": "\ud800\ud800"})",
      "{\"s\": \"\xc3\"}",
      "{\"s\": \"\xe0\x80\x80\"}",
      R"({"a": 1,})",
      R"({"a" 1})",
      R"({"a": tru})",
      R"({"a": 01})",
      R"({"a": [1, 2}})",
      R"({"a": {"b": 1]})",
      R"({"a": "}", "b": "]"})",
  };
  // Each text with the pieces it comes in (0: all at once).
  struct Text {
    std::string text;
    std::vector<std::size_t> steps = {0, 1, 7, 4096};
  };
  std::vector<Text> texts;
  for (const std::string& item : items) {
    texts.push_back({page_of({"7", item, meeting}), {0, 7, 4096}});
    texts.push_back({page_of({item}), {1}});
  }
  // A fault right after an item, on its line and on a line of its own.
  texts.push_back({page_of({R"({"a": 1})", "x"})});
  texts.push_back({page_of({meeting, "x"})});
  // An item whose members would cost more as a tree than the reply's length allows.
  std::string members = "{";
  for (int i = 0; i < 16'000; ++i) members += i ? R"(,"k":{})" : R"("k":{})";
  texts.push_back({page_of({members + "}"}), {0}});
  // Two items of many values that fit together exactly, and one byte of weight short.
  std::string values = R"({"v": [0)";
  for (int i = 0; i < 300; ++i) values += ",0";
  values += "]}";
  const std::size_t pair = 2 * weight_of(values);
  for (const std::size_t bound : {pair, pair - 1}) {
    const auto read = read_in_pieces(page_of({values, values}), 0, bound);
    LaneOff off;
    EXPECT_EQ(outcome(read), outcome(read_in_pieces(page_of({values, values}), 0, bound))) << bound;
  }
  // Cut off inside an item, and faults put anywhere in one.
  texts.push_back({page_of({meeting}).substr(0, 200)});
  std::mt19937 draw(70);
  const std::string faults =
      "\"\\{}[],:0e-+ .\n\x01\xc3\xff\x80"
      "at";
  for (unsigned i = 0; i < FAULTS_PUT_ANYWHERE; ++i) {
    std::string text = page_of({meeting, R"({"id": "b", "kind": "meeting"})"});
    const std::size_t at = 12 + draw() % (text.size() - 40);
    const char fault = faults[draw() % faults.size()];
    switch (draw() % 3) {
      case 0:
        text[at] = fault;
        break;
      case 1:
        text.insert(at, 1, fault);
        break;
      default:
        text.erase(at, 1);
    }
    texts.push_back({text, {0, 7}});
  }
  const std::size_t whole_bound = NO_BOUND;
  const std::size_t small_bound = weight_of(meeting) + 100;
  for (const Text& each : texts) {
    const std::string& text = each.text;
    for (const std::size_t bound : {whole_bound, small_bound, small_bound / 3}) {
      for (const std::size_t step : each.steps) {
        const std::string lane = outcome(read_in_pieces(text, step, bound));
        std::string bytes;
        {
          LaneOff off;
          bytes = outcome(read_in_pieces(text, step, bound));
        }
        ASSERT_EQ(lane, bytes) << text << "\nbound " << bound << " step " << step;
        // Items handed on one at a time, as a run takes them.
        const auto streamed = [&] {
          std::string out;
          PullReplyReader reader(SINCE, bound, [&](PulledElement&& element) {
            out += element.text ? " [" + element.text->str() + "]" : " passed over " + element.id;
            return true;
          });
          for (std::size_t from = 0; from < text.size(); from += step == 0 ? text.size() : step) {
            if (!reader.feed(std::string_view(text).substr(from, step == 0 ? text.size() : step))) break;
          }
          return out + " / " + outcome(reader.finish());
        };
        const std::string lane_streamed = streamed();
        LaneOff off;
        ASSERT_EQ(lane_streamed, streamed()) << text << "\nbound " << bound << " step " << step;
      }
    }
  }
}

// The lane's 64 bytes at a time find where an item ends as a reading of it a
// byte at a time does, whatever runs of backslashes, escaped quotes and
// brackets its strings hold across the blocks' edges. (A wrong end would
// only be read again byte by byte, and the reply would read the same: this
// is where it shows.)
TEST(PullReplyReader, TheLaneFindsAnItemsEndAcrossItsBlocks) {
  // Where an item ends, a byte at a time.
  const auto end_of = [](std::string_view text) -> std::size_t {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (in_string) {
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          in_string = false;
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i;
      }
    }
    return text.size();
  };
  std::mt19937 draw(64);
  const std::vector<std::string> inside_strings = {"a", "\\\\", "\\\"", "{", "}", "[", "]", "\\u00e9", " "};
  for (int round = 0; round < 3000; ++round) {
    std::string item = "{";
    std::vector<char> open = {'}'};
    const int values = 1 + static_cast<int>(draw() % 40);
    for (int v = 0; v < values; ++v) {
      if (open.back() == '}') item += "\"k\": ";
      switch (draw() % 4) {
        case 0:
          item += open.back() == '}' ? "{" : "[";
          open.push_back(open.back() == '}' ? '}' : ']');
          if (open.back() == '}') item += "\"k\": ";
          [[fallthrough]];
        case 1: {
          item += '"';
          // Runs of backslashes of every length, a quote or a bracket after them.
          const int pieces = static_cast<int>(draw() % 24);
          for (int k = 0; k < pieces; ++k) item += inside_strings[draw() % inside_strings.size()];
          item += '"';
          break;
        }
        case 2:
          item += std::to_string(draw() % 1000);
          break;
        default:
          if (open.size() > 1) {
            item += "0";
            item += open.back();
            open.pop_back();
          } else {
            item += "true";
          }
      }
      item += ", ";
    }
    item += "0";
    while (!open.empty()) {
      item += open.back();
      open.pop_back();
    }
    const std::size_t end = end_of(item);
    ASSERT_EQ(end, item.size() - 1) << item;
    // Followed by enough for the end to lie in a whole block, or cut right after it.
    EXPECT_EQ(lane_blocks_end_for_tests(item + std::string(64, ' ')), end) << item;
    const std::size_t blocks_end = 1 + (item.size() - 1) / 64 * 64;
    EXPECT_EQ(lane_blocks_end_for_tests(item), end < blocks_end ? std::optional(end) : std::nullopt) << item;
  }
}

}  // namespace
}  // namespace orlavine::sync
