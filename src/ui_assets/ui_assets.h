// The web interface's files, compiled into the program Brotli-compressed and
// decompressed when served.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orlavine::ui_assets {

struct Asset {
  std::string mime;
  std::string bytes;
};

// The file under `key` ("/index.html"), decompressed; none for an unknown key.
std::optional<Asset> find_asset(std::string_view key);
std::vector<std::string_view> asset_keys();

}  // namespace orlavine::ui_assets
