#include "platform/linux/private_dirs.h"

#include <cstdlib>

#include "core/fs.h"
#include "core/log.h"

namespace orlavine::platform {
namespace fs = std::filesystem;

namespace {

constexpr unsigned OTHERS_ANYTHING = 077;
constexpr unsigned OTHERS_CHANGE = 022;

Status narrow(const fs::path& dir, std::string_view area, unsigned taken) {
  const std::optional<unsigned> narrowed = TRY(make_private_dir(dir, taken));
  if (!narrowed) return Ok();
  if (taken == OTHERS_ANYTHING) {
    logf(area, "a pasta {} estava aberta a outros usuários ({:04o}); agora só o dono a acessa (0700)", dir.string(),
         *narrowed);
  } else {
    logf(area, "a pasta {} podia ser alterada por outros usuários ({:04o}); agora não pode mais", dir.string(),
         *narrowed);
  }
  return Ok();
}

}  // namespace

Status keep_dir_private(const fs::path& dir, std::string_view area, FolderUse use) {
  TRY(narrow(dir, area, use == FolderUse::Own ? OTHERS_ANYTHING : OTHERS_CHANGE));
  const char* home_value = std::getenv("HOME");
  if (!home_value || !fs::path(home_value).is_absolute()) return Ok();
  const fs::path home = fs::path(home_value).lexically_normal();
  const fs::path below = dir.lexically_normal().lexically_relative(home);
  if (below.empty() || *below.begin() == "..") return Ok();
  // The folders in between exist now (the first step made any missing ones);
  // those of another user are left to them.
  fs::path at = home;
  for (auto part = below.begin(); part != below.end() && std::next(part) != below.end(); ++part) {
    at /= *part;
    if (auto kept = narrow(at, area, OTHERS_CHANGE); !kept && kept.error().os_code() != EPERM) return kept;
  }
  return Ok();
}

}  // namespace orlavine::platform
