// What reading outside JSON may cost: at most ten times the text beyond the
// first mebibyte, for every reader, on texts of the shapes that cost the most
// while they are still taken.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/json.h"
#include "core/json_read.h"
#include "core/json_tree_budget.h"
#include "support/json_shapes.h"
#include "support/peak_memory.h"

namespace orlavine {
namespace {

using testing::PeakReading;

constexpr std::size_t kSize = 4u << 20;

struct Reader {
  const char* name;
  std::function<bool(const std::string&)> read;  // whether the text was taken
};

// Whether `value` holds what was read; kept, so its reading's peak is measured
// with it held (and the cost of freeing it apart).
template <typename T>
bool held(T value) {
  const bool read = static_cast<bool>(value);
  testing::keep_until_exit(std::move(value));
  return read;
}

const Reader kReaders[] = {
    {"strict tree", [](const std::string& t) { return held(parse_json_document(t)); }},
    {"strict to a value", [](const std::string& t) { return held(parse_json(t)); }},
    {"nlohmann",
     [](const std::string& t) {
       Json value = parse_json_text(t, false);
       const bool read = !value.is_discarded();
       testing::keep_until_exit(std::move(value));
       return read;
     }},
    {"item by item",
     [](const std::string& t) { return for_each_json_item(t, {}, [](const JsonNode&) { return Ok(); }).ok(); }},
};

TEST(JsonReadingMemory, EveryReaderKeepsWithinTenTimesTheTextOnEveryShapeItTakes) {
  if (!testing::kResidentMemoryCounts) GTEST_SKIP() << "a sanitizer's allocator: resident memory is not ours";
  struct Shape {
    const char* name;
    std::function<std::string()> make;
  };
  const Shape shapes[] = {
      {"array of numbers", [] { return testing::json_numbers(kSize); }},
      {"object of short members", [] { return testing::json_short_members(kSize); }},
      {"nested arrays", [] { return testing::json_nested_arrays(kSize); }},
      {"arrays 100 deep", [] { return testing::json_nested_arrays(kSize, 100); }},
      {"short strings", [] { return testing::json_short_strings(kSize); }},
      {"one-word segments", [] { return testing::json_segments(kSize); }},
      {"empty strings", [] { return testing::json_empty_strings(kSize); }},
      {"empty arrays", [] { return testing::json_empty_arrays(kSize); }},
      {"empty objects", [] { return testing::json_empty_objects(kSize); }},
      // One item more than a power of two: an array that grows as it is read
      // has just doubled, and holds its old items beside the new ones.
      {"empty strings, just grown", [] { return testing::json_empty_strings(kSize, true); }},
      {"empty objects, just grown", [] { return testing::json_empty_objects(kSize, true); }},
  };
  for (const Shape& shape : shapes) {
    const std::size_t length = shape.make().size();
    for (const Reader& reader : kReaders) {
      if (std::string(reader.name) == "item by item" && shape.make()[0] != '[') continue;
      const PeakReading reading =
          testing::peak_growth_apart(shape.make, [&](const std::string& t) { return reader.read(t) ? "taken" : "refused"; });
      if (reading.kb < 0) GTEST_SKIP() << "the peak of a process cannot be reset here";
      EXPECT_EQ(reading.answer, "taken") << shape.name << ", " << reader.name;
      EXPECT_LE(static_cast<std::size_t>(reading.kb) * 1024, json_tree_budget(length))
          << shape.name << ", " << reader.name << ": " << reading.kb << " kB for " << length / 1024 << " kB of text";
    }
  }
}

// Texts at the edge of the bound, large enough that the free mebibyte hides
// nothing: what reading them would cost at its peak decides whether they are
// taken, so one a little denser than a taken one is refused before anything
// is built, and every reader keeps a taken one within the bound.
TEST(JsonReadingMemory, TextsAtTheEdgeOfTheBoundAreTakenOnlyWhenTheirReadingStaysWithinIt) {
  if (!testing::kResidentMemoryCounts) GTEST_SKIP() << "a sanitizer's allocator: resident memory is not ours";
  constexpr std::size_t kLarge = 16u << 20;
  struct Edge {
    const char* name;
    std::function<std::string()> make;
    bool taken;
  };
  const Edge edges[] = {
      // A member whose value is an empty array: its map node, the array's
      // own block and the count kept for it while the text is read.
      {"members of empty arrays, 13 bytes each", [] { return testing::json_members_of(kLarge, "[]", 13); }, false},
      {"members of empty arrays, 14 bytes each", [] { return testing::json_members_of(kLarge, "[]", 14); }, true},
      // Blanks after a tree as dense as the bound allows: a lexer keeps
      // them all, in a buffer that doubles as it grows.
      {"dense members, then a mebibyte of blanks",
       [] { return testing::json_members_of(kLarge, "0", 9, (std::size_t{1} << 20) + 1); }, false},
      {"members, then half a mebibyte of blanks",
       [] { return testing::json_members_of(kLarge, "0", 10, (std::size_t{1} << 19) + 1); }, true},
      // 2,097,153 empty objects in 20 MiB: a text of nothing a lexer lets go of.
      {"empty objects every ten bytes, just grown",
       [] { return testing::json_padded_items(20u << 20, "{}", 10, true); }, false},
      {"empty objects every eleven bytes, just grown", [] { return testing::json_empty_objects(kLarge, true); },
       true},
      // Items as dense as the bound allows beside what they hold, in an array
      // that grows as it is read and has just doubled.
      {"one-member objects every eighteen bytes, just grown",
       [] { return testing::json_padded_items(kLarge, R"({"abcd":0})", 18, true); }, true},
  };
  for (const Edge& edge : edges) {
    const std::size_t length = edge.make().size();
    for (const Reader& reader : kReaders) {
      if (std::string(reader.name) == "item by item") continue;
      const PeakReading reading =
          testing::peak_growth_apart(edge.make, [&](const std::string& t) { return reader.read(t) ? "taken" : "refused"; });
      if (reading.kb < 0) GTEST_SKIP() << "the peak of a process cannot be reset here";
      EXPECT_EQ(reading.answer, edge.taken ? "taken" : "refused") << edge.name << ", " << reader.name;
      EXPECT_LE(static_cast<std::size_t>(reading.kb) * 1024, json_tree_budget(length))
          << edge.name << ", " << reader.name << ": " << reading.kb << " kB for " << length / 1024 << " kB of text";
    }
  }
}

}  // namespace
}  // namespace orlavine
