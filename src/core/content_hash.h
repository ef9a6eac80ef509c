// What a file's bytes were, in sixteen bytes: how a derived file tells a
// copy of the file it was made from (same bytes, another inode and change
// time) from a file changed behind the program's back. SHA-256, cut to its
// first half: the files are the user's own, so the hash only has to tell
// their versions apart, and it runs at the speed of a cold read.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orlavine {

struct ContentHash {
  std::array<std::uint8_t, 16> bytes{};
  bool operator==(const ContentHash&) const = default;
  // 32 lower-case hex digits.
  std::string hex() const;
  // None unless `text` is 32 hex digits.
  static std::optional<ContentHash> from_hex(std::string_view text);
};

ContentHash content_hash(std::string_view bytes);

// The same hash of bytes that come in pieces (a file read in blocks).
class ContentHasher {
 public:
  ContentHasher();
  ~ContentHasher();
  ContentHasher(const ContentHasher&) = delete;
  ContentHasher& operator=(const ContentHasher&) = delete;
  void update(std::string_view bytes);
  // The hash of everything given; the hasher is spent.
  ContentHash finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orlavine
