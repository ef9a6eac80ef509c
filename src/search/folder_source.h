// How the search reads the user's folders: a function the caller hands in, so
// the search does not depend on where folders are kept.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace orlavine::search {

struct FolderRef {
  std::string id;
  std::string title;
  std::vector<std::string> session_ids;
};

// The folders in stored order; a missing or unreadable folder file gives none.
using FolderSource = std::function<std::vector<FolderRef>()>;

}  // namespace orlavine::search
