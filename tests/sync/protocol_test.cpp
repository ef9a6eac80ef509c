/*
 * Holds the reading and writing of sync items to fixed rules, in large part by comparing two ways
 * of reading the same text. The case table goes through read_pulled_item, which fills a
 * PulledSegments the caller owns and keeps the segments out of the payload; the answer it must
 * match is built in the test from parse_json, read_sync_item and segments_from_value. Segments are
 * views, so both the BlockText and the PulledSegments must outlive their use. The remaining tests
 * cover defaults for missing or mistyped members, byte-exact output, and how a push is split into
 * batches.
 */
#include "sync/protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "core/json_read.h"

namespace orlavine::sync {
namespace {

// For texts known to be JSON, since the result is taken without a check. Where a text may be
// broken, call parse_json and test its result, as the case loop below does.
Json parsed(std::string_view text) { return parse_json(text).value(); }

TEST(ReadSyncItem, MembersOfTheWrongTypeTakeTheirDefaults) {
  // 1.7e12 is a whole number in value but is written as a floating-point one, so it does not count
  // as an integer and updated_at falls back to 0. A mistyped member costs its own value, not the
  // item.
  auto item = read_sync_item(parsed(R"({"kind": "meeting", "updated_at": 1.7e12, "deleted": "yes", "payload": 3})"));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->id, "");
  EXPECT_EQ(item->updated_at, 0);
  EXPECT_FALSE(item->deleted);
  EXPECT_TRUE(item->payload.is_null());

  // The time needs more than 32 bits, so a narrower integer anywhere on the way would show here.
  item = read_sync_item(parsed(R"({"kind": "meeting", "id": "m", "updated_at": 1700000000123, "deleted": true})"));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->id, "m");
  EXPECT_EQ(item->updated_at, 1700000000123);
  EXPECT_TRUE(item->deleted);
}

// The pulled item read with its segments aside gives what the item's tree
// gives when its segments are read from the tree: the same item, the same
// payload but for "segments", and the same segments or the same refusal.
TEST(ReadPulledItem, ReadsAsTheTreeOfTheItemWithItsSegmentsReadFromIt) {
  // The start is written as an integer and the end as a fraction; both must read as numbers.
  const std::string seg = R"({"start": 1, "end": 2.5, "speaker": "Ana", "channel": "voce", "text": "Olá"})";
  // Holds what a reader could trip on: an end of 2^64 - 1, beyond a signed 64-bit integer, a
  // negative start, no channel, and an unknown member "x" whose nested "start" must not be taken
  // for the segment's own.
  const std::string other = R"({"text": "b", "end": 18446744073709551615, "start": -3, "speaker": "B", "x": [1, {"start": "no"}]})";
  // payload_members is spliced in right after the record's closing brace, so it must be empty or
  // begin with a comma. The record has a "segments" of its own, which must stay in the payload:
  // just the one directly under "payload" is the transcript.
  const auto item = [](const std::string& payload_members) {
    return R"({"deleted": false, "id": "20240102-093000-123", "kind": "meeting", "updated_at": 7, "payload": {"record": {"id": "r", "segments": [1]})" +
           payload_members + "}}";
  };
  // The cases carry no expected result, as the loop below derives it from the tree. A new case is
  // therefore just a text, whether it is valid JSON or not.
  const std::vector<std::string> cases = {
      item(R"(, "segments": [)" + seg + "," + other + "]"),
      item(""),                                       // none: an empty transcript
      item(R"(, "segments": [])"),
      item(R"(, "segments": null)"),
      item(R"(, "segments": {"start": 1})"),
      item(R"(, "segments": "[]")"),
      item(R"(, "segments": [)" + seg + R"(, 5])"),
      item(R"(, "segments": [[)" + seg + "]]"),
      item(R"(, "segments": [{"start": 1, "end": 2, "speaker": "A"}])"),             // no text
      item(R"(, "segments": [{"start": "1", "end": 2, "speaker": "A", "text": "t"}])"),
      item(R"(, "segments": [{"start": 1, "end": 2, "speaker": "A", "text": "t", "channel": null}])"),
      item(R"(, "segments": [{"start": 1, "end": 2, "speaker": "A", "text": 5, "text": "t"}])"),
      item(R"(, "segments": [{"start": 1, "end": 2, "speaker": "A", "text": "t", "text": 5}])"),
      item(R"(, "segments": [{"start": 1, "end": 2, "speaker": {"a": [1]}, "text": "t"}])"),
      item(R"(, "segments": [{"start": 1, "end": 2, "speaker": [], "speaker": "A", "text": "t"}])"),
      item(R"(, "segments": [{"start": 1, "end": 2, "speaker": "A", "text": "t", "extra": {"text": 5}}])"),
      item(R"(, "segments": 5, "segments": [)" + seg + "]"),                          // the last counts
      item(R"(, "segments": [)" + seg + R"(], "segments": false)"),
      R"({"kind": "meeting", "id": "m", "payload": {"segments": [1]}, "payload": {"record": {}}})",
      R"({"kind": "meeting", "id": "m", "payload": {"record": {}}, "payload": {"record": {}, "segments": [)" + seg + "]}}",
      R"({"kind": "meeting", "id": "m", "segments": [5], "payload": {"record": {"segments": 5}, "note_md": "n"}})",
      R"({"kind": "meeting", "id": "m", "payload": [{"segments": 5}]})",
      R"({"kind": "folders", "id": "all", "payload": [{"id": "f", "name": "F", "created_at": 1, "session_ids": []}]})",
      R"({"kind": "other", "payload": {"record": {}, "segments": []}})",
      R"([{"kind": "meeting"}])",
      R"({"kind": "meeting", "payload": {"record": {}, "segments": [)" + seg + "]}",  // cut short
      R"({"kind": "meeting"} {})",
      // Strings and numbers as the item's text may write them.
      item(R"(, "segments": [{"start": 0, "end": -0, "speaker": "A\u00e9\ud83d\ude00\n\"\\\/\b\f\r\t", "text": "\u0041 é 😀"}])"),
      item(R"(, "segments": [{"start": 1e2, "end": 2.5E-3, "speaker": "A", "text": "t"}], "n": [-9223372036854775808, 9223372036854775808, 18446744073709551616, -9223372036854775809, 1e308, 4.9e-324, 0.1])"),
      item(R"(, "segments": [{"start": 1, "end": 2, "speaker": "\ud83d", "text": "t"}])"),   // a lone surrogate
      item(R"(, "segments": [{"start": 1, "end": 2, "speaker": "\udc00\ud83d", "text": "t"}])"),
      item(R"(, "segments": [{"start": 1, "end": 2, "speaker": "a\x", "text": "t"}])"),
      item(R"(, "segments": [{"start": 1, "end": 2, "speaker": "a)" "\t" R"(b", "text": "t"}])"),  // a raw tab
      item(R"(, "segments": [{"start": 1, "end": 2, "speaker": ")" "\xC3\x28" R"(", "text": "t"}])"),  // not UTF-8
      item(R"(, "segments": [{"start": 1, "end": 2, "speaker": ")" "\xED\xA0\x80" R"(", "text": "t"}])"),
      item(R"(, "segments": [{"start": 01, "end": 2, "speaker": "A", "text": "t"}])"),
      item(R"(, "segments": [{"start": 1., "end": 2, "speaker": "A", "text": "t"}])"),
      item(R"(, "segments": [{"start": -, "end": 2, "speaker": "A", "text": "t"}])"),
      item(R"(, "segments": [{"start": 1e, "end": 2, "speaker": "A", "text": "t"}])"),
      item(R"(, "segments": [{"start": 1, "end": 2, "speaker": "A", "text": "t",}])"),
      item(R"(, "segments": [{"start": 1, "end": 2, "speaker": "A", "text": "t"},])"),
      item(R"(, "segments": [{"start": tru, "end": 2, "speaker": "A", "text": "t"}])"),
      item(R"(, "x": [true, false, null, {}, [], [[]], {"a": {}}])"),
      // What the segments' own loop reads, and what it leaves to the handler.
      item(R"(,"segments":[{"start":1,"end":2,"speaker":"A","text":"t"},{"channel":"voce","text":"u","speaker":"B","end":4.25,"start":3}])"),
      item(R"(, "segments" : [ ] )"),
      item(R"(, "segments": [)" "\n  {\n    \"start\": 0.4,\n    \"end\": 2.15,\n    \"speaker\": \"Você\",\n    \"channel\": \"voce\",\n    \"text\": \"Sim.\"\n  }\n]"),
      item(R"(, "segments": [{"speaker": "A\"b", "end": 3, "start": 18446744073709551615, "text": "x\\y", "note": "c\n", "n": -1.5e3, "t": true, "f": false, "z": null, "channel": "outros", "text": "último"}])"),
      item(R"(, "segments": [{"start": -9223372036854775808, "end": 9007199254740993, "speaker": "A", "text": "t", "speaker": "\u00e9"}])"),
      item(R"(, "segments": [{"start": 1, "end": 2, "sp\u0065aker": "A", "text": "t"}])"),  // a key with an escape
      item(R"(, "segments": [{"start": 1, "end": 2, "speaker": "A", "text": "t", "start": true}])"),
      item(R"(, "segments": [{"start": 1, "end": 2, "speaker": "A", "text": "t"} {"start": 1}])"),
      item(R"(, "segments": [{}])"),
      " \t\r\n" + item("") + " \n",
      std::string(200, '[') + std::string(200, ']'),  // deeper than the quick reading goes
      "",
      "{",
      R"({"kind": "meeting", "id": "m" "payload": {}})",
      R"({"kind": "meeting", "id": "m", "payload": {"record": {}, "segments": [)" + seg + "]}",
  };
  // A text that is JSON gives four readings, quick or handler, each checked and unchecked; one
  // that is not gives two.
  for (const auto& [text, quick, checked] : [&] {
         // Each read by the segments' own loop and by the handler alone; what
         // is JSON also as a reply's reader took it.
         std::vector<std::tuple<std::string, bool, bool>> readings;
         for (const std::string& text : cases) {
           for (const bool quick : {true, false}) {
             readings.emplace_back(text, quick, false);
             // The checked reading is for text a reply's reader has already accepted as JSON, so a
             // broken text is not put through it.
             if (parse_json(text)) readings.emplace_back(text, quick, true);
           }
         }
         return readings;
       }()) {
    SCOPED_TRACE(text + (quick ? " (quick" : " (handler") + (checked ? ", checked)" : ")"));
    BlockText block;
    block.append(text);
    PulledSegments segments;
    // Starting from the refused state makes the later check on readable transcripts prove that
    // each call sets the state anew.
    segments.state = PulledSegments::State::Unreadable;  // left from an item before
    set_quick_segments_for_tests(quick);
    const auto read = read_pulled_item(block, segments, checked);
    // Put back before the first assertion: a failing ASSERT returns from the test at once, and the
    // handler would then stay in use for whatever runs next.
    set_quick_segments_for_tests(true);

    auto value = parse_json(text);
    // No item is expected in two situations, when the text is not JSON and when the tree is JSON
    // but read_sync_item refuses it. read_pulled_item must give nothing for both.
    const auto expected = value ? read_sync_item(std::move(value).value()) : std::nullopt;
    ASSERT_EQ(read.has_value(), expected.has_value());
    if (!expected) continue;
    EXPECT_EQ(read->deleted, expected->deleted);
    EXPECT_EQ(read->id, expected->id);
    EXPECT_EQ(read->kind, expected->kind);
    EXPECT_EQ(read->updated_at, expected->updated_at);
    // A copy, because expected is const and the segments are about to be taken out of the payload.
    auto expected_payload = expected->payload;
    // Stands for a payload without "segments", which counts as an empty transcript. A "segments"
    // that is present but null replaces this array and is judged as null.
    Json expected_segments = Json::array();
    if (expected_payload.is_object() && expected_payload.contains("segments")) {
      // Taken before the erase, which destroys the member.
      expected_segments = expected_payload["segments"];
      expected_payload.erase("segments");
    }
    EXPECT_EQ(read->payload, expected_payload);
    // A payload such as [{"segments": 5}] is no object and so has no transcript; it must come
    // through whole, and there is nothing more to compare.
    if (!expected_payload.is_object()) continue;
    const auto from_tree = session::segments_from_value(expected_segments);
    if (!from_tree) {
      // The item itself was still read, with its payload intact: a transcript that does not read
      // is reported through the state, not by refusing the item.
      EXPECT_EQ(segments.state, PulledSegments::State::Unreadable);
      continue;
    }
    // Which other state applies is left open, as an item without segments need not end in the same
    // one as an item with a list. Its segments must still compare equal to the empty list.
    EXPECT_NE(segments.state, PulledSegments::State::Unreadable);
    std::vector<session::Segment> owned;
    // Copied into owned segments so they can be compared with those of the tree, while the block
    // and the segments they view are still alive.
    for (const session::SegmentView& segment : segments.segments()) owned.push_back(segment.owned());
    EXPECT_EQ(owned, *from_tree);
    // Texts written as they stand are what escaping them gives.
    std::string from_views;
    std::string from_owned;
    session::append_segments_json(segments.segments(), from_views);
    session::append_segments_json(owned, from_owned);
    EXPECT_EQ(from_views, from_owned);
  }
}

// Split over blocks, the text reads as in one.
TEST(ReadPulledItem, ATextInSeveralBlocksReadsAsInOne) {
  // Each segment takes some 450 bytes, so the 4000 of them make about 1.8 MB.
  std::string segments_text;
  for (int i = 0; i < 4000; ++i) {
    if (i > 0) segments_text += ',';
    segments_text += R"({"start": )" + std::to_string(i) + R"(.5, "end": 1, "speaker": "S", "text": ")" +
                     std::string(400, 'a') + R"("})";
  }
  const std::string text = R"({"kind": "meeting", "id": "m", "payload": {"record": {}, "segments": [)" + segments_text + "]}}";
  BlockText block;
  block.append(text);
  // Guards the test's own premise: should a block ever hold this whole text, nothing would be
  // split and the checks below would prove nothing.
  ASSERT_FALSE(block.contiguous());
  PulledSegments segments;
  ASSERT_TRUE(read_pulled_item(block, segments));
  ASSERT_EQ(segments.state, PulledSegments::State::Read);
  ASSERT_EQ(segments.count, 4000u);
  EXPECT_EQ(segments.list[3999].start, 3999.5);
  EXPECT_EQ(segments.list[3999].text, std::string(400, 'a'));
}

// The segments' texts are views of the item's text where they need no
// decoding, else of strings the segments keep; the next item's are read into
// the same room: a page of long transcripts asks the allocator for little
// past its first, and copies no text that stands as it reads.
TEST(ReadPulledItem, SegmentsViewTheItemsTextAndTheNextItemIsReadIntoTheirRoom) {
  // The text goes into the JSON as given, so escapes must be passed already written: the C++
  // literal "\\n" puts a backslash and an n there, which read as one newline.
  const auto item_of = [](int segments, std::string_view text) {
    std::string list;
    for (int i = 0; i < segments; ++i) {
      if (i > 0) list += ',';
      list += R"({"start": 1, "end": 2, "speaker": "S", "text": ")" + std::string(text) + R"("})";
    }
    BlockText block;
    block.append(R"({"kind": "meeting", "id": "m", "payload": {"record": {}, "segments": [)" + list + "]}}");
    return block;
  };
  // Compares addresses, not contents, to tell a view of the item's text from a copy. It needs the
  // item to lie in one block; 700 segments of 100 characters come to about 106 KB.
  const auto within = [](std::string_view part, const BlockText& block) {
    const std::string_view whole = *block.contiguous();
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
  };
  PulledSegments segments;
  const BlockText plain = item_of(700, std::string(100, 'a'));
  ASSERT_TRUE(read_pulled_item(plain, segments, true));
  ASSERT_EQ(segments.count, 700u);
  EXPECT_TRUE(within(segments.list[699].text, plain));
  // The bits mark the members whose text needed no decoding. These segments have a speaker and a
  // text but no channel.
  EXPECT_EQ(segments.list[699].verbatim, session::SegmentView::SPEAKER | session::SegmentView::TEXT);
  // Kept to see later that the list was not allocated anew. The first item has the most segments,
  // 700, so the 600 of the next ones fit in its room.
  const session::SegmentView* list = segments.list.data();

  const BlockText escaped = item_of(600, std::string(100, 'b') + "\\\"");
  ASSERT_TRUE(read_pulled_item(escaped, segments, true));
  ASSERT_EQ(segments.state, PulledSegments::State::Read);
  ASSERT_EQ(segments.count, 600u);
  EXPECT_EQ(segments.list[599].text, std::string(100, 'b') + "\"");
  EXPECT_FALSE(within(segments.list[599].text, escaped));
  // The marks are set per member: the text had an escaped quote to decode, while the speaker "S"
  // still stands in the item as it reads.
  EXPECT_EQ(segments.list[599].verbatim, session::SegmentView::SPEAKER);
  EXPECT_EQ(segments.list.data(), list);
  // Where the first decoded text is kept. The later item's texts also decode to 101 bytes, 100
  // letters and one escaped character, so they fit the same place.
  const char* first_kept = segments.list[0].text.data();

  // An unreadable transcript in between leaves the room as it was.
  BlockText unreadable;
  // The segment has no end, speaker or text, so the transcript is refused while the item is read.
  unreadable.append(R"({"kind": "meeting", "id": "m", "payload": {"record": {}, "segments": [{"start": 1}]}})");
  ASSERT_TRUE(read_pulled_item(unreadable, segments, true));
  EXPECT_EQ(segments.state, PulledSegments::State::Unreadable);
  const BlockText again = item_of(600, std::string(100, 'c') + "\\n");
  ASSERT_TRUE(read_pulled_item(again, segments, true));
  ASSERT_EQ(segments.count, 600u);
  EXPECT_EQ(segments.list[0].text, std::string(100, 'c') + "\n");
  EXPECT_EQ(segments.list[0].text.data(), first_kept);
}

TEST(ReadMeetingPayload, TheRecordIsRequiredAndTextsOfOtherTypesKeepTheLocalFiles) {
  // None of these has a record: an object without one, an object with just a note, and values that
  // are no objects.
  for (std::string_view bad : {"{}", "[]", R"({"note_md": "x"})", "null", "\"s\""}) {
    EXPECT_FALSE(read_meeting_payload(parsed(bad))) << bad;
  }
  // The record has to be present, but its type is not judged here, so 5 passes as it is. A null
  // note reads as not given, which differs from the empty text given for the private notes.
  auto payload = read_meeting_payload(parsed(R"({"record": 5, "note_md": null, "private_notes": ""})"));
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->record, Json(5));
  EXPECT_FALSE(payload->note_md);
  EXPECT_EQ(payload->private_notes, "");
  EXPECT_EQ(payload->segments, Json::array());  // missing: an empty transcript
  EXPECT_TRUE(payload->participants.is_null());
}

TEST(ReadPushResults, AnythingButAnObjectWithItemsIsNoResults) {
  EXPECT_TRUE(read_push_results(parsed("[]")).empty());
  EXPECT_TRUE(read_push_results(parsed(R"({"items": {}})")).empty());
  // Every entry gives a result, the bare 7 included, so results keep the positions of the reply's
  // list. An "accepted" that is the string "true" counts as not accepted, and a seq of 1.5 becomes
  // 0.
  const auto results =
      read_push_results(parsed(R"({"items": [{"id": "m", "kind": "meeting", "accepted": true, "seq": 4}, 7,)"
                               R"( {"kind": 1, "accepted": "true", "seq": 1.5}]})"));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0].accepted);
  EXPECT_EQ(results[0].seq, 4);
  EXPECT_EQ(results[1].kind, "");
  EXPECT_FALSE(results[2].accepted);
  EXPECT_EQ(results[2].seq, 0);
}

TEST(SyncJson, CompactWithKeysInByteOrderAtEveryDepth) {
  MeetingPayload payload;
  // Byte order puts "Z" (90) before "id" (105), which an order blind to case would not. Keys are
  // sorted inside the array's object too, while array items keep their places.
  payload.record = parsed(R"({"title": "T", "id": "m", "Z": {"b": 1, "a": [{"y": 1, "x": 2}]}})");
  payload.note_md = "";
  // private_notes and segments are not set in this test, yet both are written, as an empty string
  // and an empty array; the null participants are written as null rather than dropped.
  payload.participants = nullptr;
  const SyncItem item{false, "m", "meeting", meeting_payload_to_value(payload), 5};
  EXPECT_EQ(sync_json(sync_item_to_value(item)),
            R"({"deleted":false,"id":"m","kind":"meeting","payload":{"note_md":"","participants":null,)"
            R"("private_notes":"","record":{"Z":{"a":[{"x":2,"y":1}],"b":1},"id":"m","title":"T"},)"
            R"("segments":[]},"updated_at":5})");
  // A deletion still writes its null payload, so the set of keys is the same for every item.
  const SyncItem deletion{true, "m", "meeting", nullptr, 9};
  EXPECT_EQ(sync_json(sync_item_to_value(deletion)),
            R"({"deleted":true,"id":"m","kind":"meeting","payload":null,"updated_at":9})");
}

// push_batch_ends gives, for each batch, the index one past its last item. Ends of 200, 400 and
// 450 become sizes 200, 200 and 50; the ends must rise, or the unsigned subtraction would wrap.
std::vector<std::size_t> batch_sizes(const std::vector<std::size_t>& item_sizes) {
  std::vector<std::size_t> sizes;
  std::size_t begin = 0;
  for (std::size_t end : push_batch_ends(item_sizes)) {
    sizes.push_back(end - begin);
    begin = end;
  }
  return sizes;
}

TEST(PushBatches, AtMostTwoHundredItemsAndSixteenMebibytesAndABigItemAlone) {
  using Sizes = std::vector<std::size_t>;
  // The parentheses matter: Sizes(450, 100) is 450 items of 100 bytes, whereas braces would make
  // two items. At 45,000 bytes in all, the count decides the split, not the bytes.
  EXPECT_EQ(batch_sizes(Sizes(450, 100)), (Sizes{200, 200, 50}));
  EXPECT_EQ(batch_sizes(Sizes(200, 100)), (Sizes{200}));
  EXPECT_EQ(batch_sizes(Sizes(201, 100)), (Sizes{200, 1}));
  // Nothing to send gives no batch at all, rather than one empty batch.
  EXPECT_EQ(batch_sizes({}), Sizes{});
  // 20 MB goes alone, with the items around it in the batches before and after.
  EXPECT_EQ(batch_sizes({10, 10, 20'000'000, 10}), (Sizes{2, 1, 1}));
  // Exactly 16 MiB together still fits; one byte more does not.
  EXPECT_EQ(batch_sizes({PUSH_BATCH_BYTES - 10, 10, 1}), (Sizes{2, 1}));
  // The two add up to PUSH_BATCH_BYTES + 1, so the second item opens a batch of its own.
  EXPECT_EQ(batch_sizes({PUSH_BATCH_BYTES - 10, 11}), (Sizes{1, 1}));
}

}  // namespace
}  // namespace orlavine::sync
