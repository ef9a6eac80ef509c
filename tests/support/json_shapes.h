// JSON texts of about a given length in the shapes that cost a reader the
// most for their size while every reader still takes them: one value in every
// eight bytes, members as short as the bound on a text's tree lets them be.
// For the tests and the bench of what reading outside JSON costs.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <string>
#include <string_view>

namespace orlavine::testing {

// `open` + items made by `item(i)` joined by commas + `close`, about `bytes` long.
template <typename Item>
std::string json_list_of(std::size_t bytes, std::string_view open, std::string_view close, Item&& item) {
  std::string text(open);
  text.reserve(bytes + 256);
  for (std::size_t i = 0; text.size() + close.size() < bytes; ++i) {
    if (i > 0) text += ',';
    text += item(i);
  }
  text += close;
  return text;
}

// Six letters that differ for every i (a key no other member repeats).
inline std::string json_shape_key(std::size_t i) {
  std::string key(6, 'a');
  for (std::size_t k = 6; k-- > 0; i /= 26) key[k] = static_cast<char>('a' + i % 26);
  return key;
}

// [1234567,...]: an item in every eight bytes.
inline std::string json_numbers(std::size_t bytes) {
  return json_list_of(bytes, "[", "]", [](std::size_t i) { return std::to_string(1'000'000 + i % 9'000'000); });
}

// {"abcdef":0,...}: a member in every eleven bytes.
inline std::string json_short_members(std::size_t bytes) {
  return json_list_of(bytes, "{", "}", [](std::size_t i) { return "\"" + json_shape_key(i) + "\":0"; });
}

// ["abcde",...]: a string in every eight bytes.
inline std::string json_short_strings(std::size_t bytes) {
  return json_list_of(bytes, "[", "]", [](std::size_t) { return std::string(R"("abcde")"); });
}

// `item` padded with blanks to `width` bytes (its comma included), as many
// times as fit in `bytes`; with `just_grown`, one more than a power of two of
// them, so that a reader whose array grows as it reads has just grown it.
inline std::string json_padded_items(std::size_t bytes, std::string_view item, std::size_t width,
                                     bool just_grown = false) {
  std::size_t count = bytes / width;
  if (just_grown) count = (std::size_t{1} << (std::bit_width(count - 1) - 1)) + 1;
  const std::string padded = std::string(item) + std::string(width > item.size() + 1 ? width - item.size() - 1 : 0, ' ');
  std::string text = "[";
  text.reserve(count * width + 2);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += padded;
  }
  text += ']';
  return text;
}

// ["",...] and [[],...]: an empty value in every eight bytes, the most the
// bound on values lets a text hold; [{},...]: one in every eleven, the most
// the bound on a text's tree lets it hold of empty objects.
inline std::string json_empty_strings(std::size_t bytes, bool just_grown = false) {
  return json_padded_items(bytes, R"("")", 8, just_grown);
}
inline std::string json_empty_arrays(std::size_t bytes, bool just_grown = false) {
  return json_padded_items(bytes, "[]", 8, just_grown);
}
inline std::string json_empty_objects(std::size_t bytes, bool just_grown = false) {
  return json_padded_items(bytes, "{}", 11, just_grown);
}

// Four letters or digits that differ for every i below 62^4.
inline std::string json_shape_key4(std::size_t i) {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string key(4, 'a');
  for (char& c : key) {
    c = kAlphabet[i % kAlphabet.size()];
    i /= kAlphabet.size();
  }
  return key;
}

// {"abcd":VALUE,...}: members of `value`, each padded to `width` bytes, and
// then `blanks` spaces after the object.
inline std::string json_members_of(std::size_t bytes, std::string_view value, std::size_t width,
                                   std::size_t blanks = 0) {
  return json_list_of(bytes, "{", "}", [&](std::size_t i) {
    std::string member = "\"" + json_shape_key4(i) + "\":" + std::string(value);
    member.resize(std::max(member.size(), width - 1), ' ');
    return member;
  }) + std::string(blanks, ' ');
}

// [[[[0]]]] padded to eight bytes a value, repeated; and, through the same
// list, arrays nested `depth` deep.
inline std::string json_nested_arrays(std::size_t bytes, int depth = 4) {
  const std::string one = std::string(static_cast<std::size_t>(depth), '[') + "0" +
                          std::string(static_cast<std::size_t>(depth), ']');
  const std::size_t width = 8 * (static_cast<std::size_t>(depth) + 1) - 1;  // its values, less the comma
  const std::string item = one + std::string(width > one.size() ? width - one.size() : 0, ' ');
  return json_list_of(bytes, "[", "]", [&](std::size_t) { return item; });
}

// A transcript segment of one word, written without white space.
inline std::string json_segment(std::size_t i) {
  return R"({"start":)" + std::to_string(i) + R"(.0,"end":)" + std::to_string(i) +
         R"(.5,"speaker":"Você","channel":"voce","text":"Sim."})";
}

inline std::string json_segments(std::size_t bytes) { return json_list_of(bytes, "[", "]", json_segment); }

// What the service answers a push of many meetings: one result for each.
inline std::string json_push_reply(std::size_t bytes) {
  return json_list_of(bytes, R"({"items":[)", "]}", [](std::size_t i) {
    return R"({"id":"20240101-)" + std::to_string(100'000 + i) + R"(-000","kind":"meeting","accepted":true,"seq":)" +
           std::to_string(i) + "}";
  });
}

// A pull reply of meetings whose transcripts are long (about `meeting_bytes` each).
inline std::string json_pull_reply(std::size_t bytes, std::size_t meeting_bytes = std::size_t{2} << 20) {
  return json_list_of(bytes, R"({"items":[)", R"(],"next":8,"more":false})", [&](std::size_t i) {
    const std::string id = "20240101-" + std::to_string(100'000 + i) + "-000";
    const std::string head = R"({"id":")" + id + R"(","kind":"meeting","updated_at":1704103200000,"deleted":false,)"
                             R"("payload":{"record":{"id":")" + id + R"(","title":"Reunião","state":"done",)"
                             R"("started_at":1704103200.0},"note_md":"","segments":[)";
    return json_list_of(std::min(meeting_bytes, bytes), head, "]}}", json_segment);
  });
}

// A sync.json of a library of many meetings.
inline std::string json_sync_state(std::size_t bytes) {
  return json_list_of(bytes, R"({"account":"ana@example.com","cursor":1,"meetings":{)", "}}", [](std::size_t i) {
    return "\"2024" + std::to_string(1'000'000 + i) + "-000\":" + std::to_string(1'704'103'200'000 + i);
  });
}

}  // namespace orlavine::testing
