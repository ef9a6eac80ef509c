#include "sync/protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_read.h"

namespace orlavine::sync {
namespace {

Json parsed(std::string_view text) { return parse_json(text).value(); }

TEST(ReadSyncItem, MembersOfTheWrongTypeTakeTheirDefaults) {
  auto item = read_sync_item(parsed(R"({"kind": "meeting", "updated_at": 1.7e12, "deleted": "yes", "payload": 3})"));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->id, "");
  EXPECT_EQ(item->updated_at, 0);
  EXPECT_FALSE(item->deleted);
  EXPECT_TRUE(item->payload.is_null());

  item = read_sync_item(parsed(R"({"kind": "meeting", "id": "m", "updated_at": 1700000000123, "deleted": true})"));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->id, "m");
  EXPECT_EQ(item->updated_at, 1700000000123);
  EXPECT_TRUE(item->deleted);
}

TEST(ReadMeetingPayload, TheRecordIsRequiredAndTextsOfOtherTypesKeepTheLocalFiles) {
  for (std::string_view bad : {"{}", "[]", R"({"note_md": "x"})", "null", "\"s\""}) {
    EXPECT_FALSE(read_meeting_payload(parsed(bad))) << bad;
  }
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
  payload.record = parsed(R"({"title": "T", "id": "m", "Z": {"b": 1, "a": [{"y": 1, "x": 2}]}})");
  payload.note_md = "";
  payload.participants = nullptr;
  const SyncItem item{false, "m", "meeting", meeting_payload_to_value(payload), 5};
  EXPECT_EQ(sync_json(sync_item_to_value(item)),
            R"({"deleted":false,"id":"m","kind":"meeting","payload":{"note_md":"","participants":null,)"
            R"("private_notes":"","record":{"Z":{"a":[{"x":2,"y":1}],"b":1},"id":"m","title":"T"},)"
            R"("segments":[]},"updated_at":5})");
  const SyncItem deletion{true, "m", "meeting", nullptr, 9};
  EXPECT_EQ(sync_json(sync_item_to_value(deletion)),
            R"({"deleted":true,"id":"m","kind":"meeting","payload":null,"updated_at":9})");
}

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
  EXPECT_EQ(batch_sizes(Sizes(450, 100)), (Sizes{200, 200, 50}));
  EXPECT_EQ(batch_sizes(Sizes(200, 100)), (Sizes{200}));
  EXPECT_EQ(batch_sizes(Sizes(201, 100)), (Sizes{200, 1}));
  EXPECT_EQ(batch_sizes({}), Sizes{});
  // 20 MB goes alone, with the items around it in the batches before and after.
  EXPECT_EQ(batch_sizes({10, 10, 20'000'000, 10}), (Sizes{2, 1, 1}));
  // Exactly 16 MiB together still fits; one byte more does not.
  EXPECT_EQ(batch_sizes({PUSH_BATCH_BYTES - 10, 10, 1}), (Sizes{2, 1}));
  EXPECT_EQ(batch_sizes({PUSH_BATCH_BYTES - 10, 11}), (Sizes{1, 1}));
}

}  // namespace
}  // namespace orlavine::sync
