#include "platform/linux/private_dirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/fs.h"
#include "core/log.h"

namespace orlavine::platform {
namespace fs = std::filesystem;

namespace {

constexpr unsigned OTHERS_ANYTHING = 077;
constexpr unsigned OTHERS_CHANGE = 022;

// Logs what make_private_dir or make_own_dir narrowed.
void log_narrowed(const fs::path& dir, std::string_view area, unsigned taken, std::optional<unsigned> narrowed) {
  if (!narrowed) return;
  if (taken == OTHERS_ANYTHING) {
    logf(area, "a pasta {} estava aberta a outros usuários ({:04o}); agora só o dono a acessa (0700)", dir.string(),
         *narrowed);
  } else {
    logf(area, "a pasta {} podia ser alterada por outros usuários ({:04o}); agora não pode mais", dir.string(),
         *narrowed);
  }
}

// A folder between the home folder and one of the program's: the user's own,
// which may be a link of theirs to somewhere else (left as it is). Another
// user's link there would take the program's folder wherever they chose.
Status narrow_between(const fs::path& dir, std::string_view area) {
  auto narrowed = make_private_dir(dir, OTHERS_CHANGE);
  if (narrowed) {
    log_narrowed(dir, area, OTHERS_CHANGE, *narrowed);
    return Ok();
  }
  // Another user's folder is left to them.
  if (narrowed.error().os_code() == EPERM) return Ok();
  struct stat st {};
  if (narrowed.error().os_code() == ELOOP && ::lstat(dir.c_str(), &st) == 0) {
    if (st.st_uid == ::geteuid() || st.st_uid == 0) return Ok();
    return Err(Error(fmt::format("{} é um link simbólico de outro usuário (uid {})", dir.string(), st.st_uid)));
  }
  return Err(std::move(narrowed).error());
}

}  // namespace

Status keep_dir_private(const fs::path& dir, std::string_view area, FolderUse use) {
  // The folders in between first, from the home folder down: once others can
  // change none of them, nothing can be put in the folder's place while it
  // is being made private. Missing ones are made here.
  if (const char* home_value = std::getenv("HOME"); home_value && fs::path(home_value).is_absolute()) {
    const fs::path home = fs::path(home_value).lexically_normal();
    const fs::path below = dir.lexically_normal().lexically_relative(home);
    if (!below.empty() && *below.begin() != "..") {
      fs::path at = home;
      for (auto part = below.begin(); part != below.end() && std::next(part) != below.end(); ++part) {
        at /= *part;
        TRY(narrow_between(at, area));
      }
    }
  }
  if (use == FolderUse::Shared) {
    log_narrowed(dir, area, OTHERS_CHANGE, TRY(make_private_dir(dir, OTHERS_CHANGE)));
  } else {
    log_narrowed(dir, area, OTHERS_ANYTHING, TRY(make_own_dir(dir, area, OTHERS_ANYTHING)));
  }
  return Ok();
}

}  // namespace orlavine::platform
