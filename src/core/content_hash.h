// Bytes in sixteen bytes, SHA-256 cut to its first half: how the program's
// own files (the derived indexes' pieces, the records' log, the drafts) tell
// that what they read back is what was written. The versions of the user's
// files that derived files keep are hashed apart (file_version.h).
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
