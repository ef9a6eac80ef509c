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

}  // namespace
}  // namespace orlavine
