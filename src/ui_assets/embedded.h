// The generated table of embedded files (see tool/embed_assets.cpp).
#pragma once

#include <cstddef>

namespace orlavine::ui_assets {

struct EmbeddedFile {
  const char* key;   // "/index.html", "/assets/..."
  const char* mime;
  std::size_t size;  // decompressed
  std::size_t packed_size;
  const char* packed;  // Brotli
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;

}  // namespace orlavine::ui_assets
