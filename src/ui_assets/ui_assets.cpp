/*
 * Finds a table entry by linear scan and inflates it into a fresh string on each call, so nothing
 * is cached between calls.
 */
#include "ui_assets/ui_assets.h"

#include <brotli/decode.h>

#include "ui_assets/embedded.h"

namespace orlavine::ui_assets {

std::optional<Asset> find_asset(std::string_view key) {
  for (std::size_t i = 0; i < kEmbeddedFileCount; ++i) {
    const EmbeddedFile& f = kEmbeddedFiles[i];
    if (key != f.key) continue;
    Asset asset;
    asset.mime = f.mime;
    asset.bytes.resize(f.size);
    // Goes in as the buffer's capacity and comes out as the bytes written, so a stream that
    // unpacks short of the table's size is rejected too.
    size_t decoded = f.size;
    if (BrotliDecoderDecompress(f.packed_size, reinterpret_cast<const uint8_t*>(f.packed), &decoded,
                                reinterpret_cast<uint8_t*>(asset.bytes.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != f.size) {
      return std::nullopt;
    }
    return asset;
  }
  return std::nullopt;
}

std::vector<std::string_view> asset_keys() {
  std::vector<std::string_view> keys;
  // The views borrow the table's key strings instead of copying them.
  for (std::size_t i = 0; i < kEmbeddedFileCount; ++i) keys.emplace_back(kEmbeddedFiles[i].key);
  return keys;
}

}  // namespace orlavine::ui_assets
