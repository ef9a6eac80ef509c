// What travels between the library and the service: the items of a pull and a
// push, how replies are read (tolerantly: a member of the wrong type takes its
// default), how a push is cut into requests, and the two requests themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "session/transcript.h"
#include "sync/pull_reader.h"

namespace orlavine::sync {

inline constexpr std::string_view KIND_MEETING = "meeting";
inline constexpr std::string_view KIND_FOLDERS = "folders";
// The id of the one folder-list item.
inline constexpr std::string_view FOLDERS_ITEM_ID = "all";

// Items asked for per pull page, unless a page of that many is too large to
// keep (see PullReplyReader).
inline constexpr int PULL_LIMIT = 500;
// A push request holds at most this many items and this many bytes of their
// compact encodings, except that one bigger item goes alone.
inline constexpr std::size_t PUSH_BATCH_ITEMS = 200;
inline constexpr std::size_t PUSH_BATCH_BYTES = 16'777'216;

// One change: a meeting (or its deletion) or the whole folder list.
struct SyncItem {
  bool deleted = false;
  std::string id;
  std::string kind;      // "meeting" or "folders"
  Json payload;          // a meeting payload, the folder array, or null
  std::int64_t updated_at = 0;
};

// The item as sent: keys in byte order at every depth.
Json sync_item_to_value(const SyncItem& item);
// Its compact encoding, the same bytes as sync_json(sync_item_to_value(item))
// without a copy of the payload.
std::string encode_push_item(const SyncItem& item);
// The values in the item's encoding (the item, each member's value, each
// array element, at every depth), as a reader of it counts them.
std::size_t pushed_item_values(const SyncItem& item);
// The push request's body around items already encoded: {"items":[...]}.
std::string push_body(const std::vector<std::string>& encoded_items);
// A pulled item; none when "kind" is missing, not a string, or neither
// "meeting" nor "folders". Other members of the wrong type take their defaults.
// The payload is moved out of `value`, which may be a whole transcript.
std::optional<SyncItem> read_sync_item(Json value);

// The transcript of a pulled meeting, read as its item is parsed. Its texts
// are views: into the item's text where they stand there as they read (no
// escape in them, the text in one block), else into strings of its own. The
// item's text must outlive the segments read from it; a holder that hands
// the segments on keeps the text in `text`. Kept from one item to the next,
// so that the next one's are read into the same room.
struct PulledSegments {
  enum class State : std::uint8_t {
    Missing,     // no "segments": an empty transcript
    Read,        // an array of segments, all of them read
    Unreadable,  // anything else: the transcript stays as it is
  };
  State state = State::Missing;
  // The first `count` hold the item's segments; the rest are kept for reuse.
  std::vector<session::SegmentView> list;
  std::size_t count = 0;
  // The texts that could not be viewed in the item's text, decoded, one
  // after another in blocks reserved once (the first `kept` hold the
  // item's): a text never moves once written, and costs no more than its
  // bytes. A deque, so that the blocks stay where they are as more are added.
  static constexpr std::size_t OWN_BLOCK = std::size_t{64} << 10;
  std::deque<std::string> own;
  std::size_t kept = 0;
  // The item's text, for a holder that keeps it with the segments.
  BlockText text;

  std::span<const session::SegmentView> segments() const { return {list.data(), count}; }
  // A copy of `text` the segments may view.
  std::string_view keep(std::string_view text);
  // Forgets the segments read, keeping their room.
  void restart(State to);
};

// A pulled item from its text, as read_sync_item reads the parsed text, except
// that a meeting payload's "segments" are left out of the payload and read
// into `segments` by the rules of segments_from_value, one segment at a time:
// a long transcript is never held as a tree, nor its texts copied when they
// need no decoding. None when the text is not JSON or not an item. `checked`:
// the text is an item a PullReplyReader took, which read it as JSON already,
// so its strings need no second look.
std::optional<SyncItem> read_pulled_item(const BlockText& text, PulledSegments& segments, bool checked = false);
// For tests: whether a payload's segments may be read by the quick reading's
// own loop, or only through the reader that builds the item; the outcome is
// the same.
void set_quick_segments_for_tests(bool on);

// A meeting as it travels.
struct MeetingPayload {
  Json record;  // the record object, as sent or received
  // Pulled: none (null or another type) keeps the local file. Pushed: always
  // a text, "" when there is none.
  std::optional<std::string> note_md;
  std::optional<std::string> private_notes;
  Json segments = Json::array();  // the segment file's JSON; [] when there is none
  Json participants;              // the participants file's JSON; null: none
};

// The pushed form: the two texts as strings ("" for none), so a service that
// checks every member's type takes it.
Json meeting_payload_to_value(const MeetingPayload& payload);
// A pulled payload, its parts moved out of `value`; none when it is not an
// object, is empty or has no "record".
std::optional<MeetingPayload> read_meeting_payload(Json value);

struct PushResult {
  std::string id;
  std::string kind;  // "" when missing
  bool accepted = false;
  std::int64_t seq = 0;
};

// The push reply's "items"; anything else reads as no results.
std::vector<PushResult> read_push_results(const Json& value);

// A signed 64-bit integer member, or none for a missing one, another type, a
// fraction or exponent, or a value out of range.
std::optional<std::int64_t> int_member(const Json& object, std::string_view key);

// The compact encoding of a value whose objects have their keys in byte order.
std::string sync_json(const Json& value);

// Where the batches of a push end: each entry is one past the batch's last
// item. An item's size is the length of its compact encoding.
std::vector<std::size_t> push_batch_ends(const std::vector<std::size_t>& item_sizes);

// GET {API_BASE}/v1/sync/pull?since={}&limit={} with the bearer token, its
// reply read as it arrives with at most `bound` bytes of items kept. A reply
// that is not an object reads as an empty last page at `since`.
Result<PullReply> request_pull(std::string_view token, std::int64_t since, int limit, std::size_t bound,
                               std::stop_token stop = {});
// The same, each item handed to `sink` as it arrives (see PullReplyReader):
// the page that comes back holds none, and is cut short when `sink` stopped it.
Result<PulledPage> request_pull_streamed(std::string_view token, std::int64_t since, int limit, std::size_t bound,
                                         PulledElementSink sink, std::stop_token stop = {});
// POST {API_BASE}/v1/sync/push with {"items": [...]}: the results as read.
Result<std::vector<PushResult>> request_push(std::string_view token, const std::vector<SyncItem>& items,
                                             std::stop_token stop = {});
// The same with the body made already (push_body).
Result<std::vector<PushResult>> request_push_encoded(std::string_view token, std::string body,
                                                     std::stop_token stop = {});

}  // namespace orlavine::sync
