#include "platform/linux/private_dirs.h"

#include <cerrno>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>
#include <sys/stat.h>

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

// A folder between a base folder and one of the program's, which the program
// names (".local/share/orlavine" on the way to its install folder): the
// user's own, which may be a link of theirs to somewhere else (left as it
// is), or the system's (check_on_the_way). Another user's link there would
// take the program's folder wherever they chose, and in another user's
// folder they could swap what the program makes for links of their own at
// any time.
Status narrow_between(const fs::path& dir, std::string_view area) {
  auto narrowed = make_private_dir(dir, OTHERS_CHANGE);
  if (narrowed) {
    log_narrowed(dir, area, OTHERS_CHANGE, *narrowed);
    return Ok();
  }
  const int code = narrowed.error().os_code();
  if (code == ELOOP || code == EPERM) return check_on_the_way(dir);
  return Err(std::move(narrowed).error());
}

// Whether `path` is below `base` (and not `base` itself).
bool is_below(const fs::path& path, const fs::path& base) {
  const fs::path below = path.lexically_normal().lexically_relative(base);
  return !below.empty() && *below.begin() != ".." && below != ".";
}

constexpr const char* BASE_VARIABLES[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};

// The folder an environment variable names, when it names an absolute one:
// only those count, as the base directory rules say. The one rule for every
// such variable the program reads.
std::optional<fs::path> absolute_env_dir(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !fs::path(value).is_absolute()) return std::nullopt;
  return fs::path(value).lexically_normal();
}

// The user's folder that `dir` is in, from which on the folders on the way to
// it are the program's: the base folder (data, configuration or cache) it is
// below, else the home folder. None for a folder in none of them.
std::optional<fs::path> base_of(const fs::path& dir) {
  for (const UserBase base : {UserBase::Data, UserBase::Config, UserBase::Cache}) {
    const fs::path named = user_base_dir(base);
    if (!named.empty() && is_below(dir, named)) return named;
  }
  if (const auto home = absolute_env_dir("HOME"); home && is_below(dir, *home)) return *home;
  return std::nullopt;
}

// The user's base folder (and the way to it) is theirs, as it is, whatever
// its mode: made (0700) only when missing, never changed. It must be the
// user's or the system's, as every folder on the way must.
Status check_base(const fs::path& base) {
  TRY(check_way_to(base));
  struct stat st {};
  if (::lstat(base.c_str(), &st) != 0 && errno == ENOENT) TRY(create_private_dirs(base));
  return check_on_the_way(base);
}

}  // namespace

fs::path user_base_dir(UserBase base) {
  struct Rule {
    const char* name;
    const char* in_home;
  };
  const Rule rule = base == UserBase::Data     ? Rule{"XDG_DATA_HOME", ".local/share"}
                    : base == UserBase::Config ? Rule{"XDG_CONFIG_HOME", ".config"}
                                               : Rule{"XDG_CACHE_HOME", ".cache"};
  if (auto named = absolute_env_dir(rule.name)) return *named;
  if (auto home = absolute_env_dir("HOME")) return *home / rule.in_home;
  return {};
}

void ignore_relative_base_dirs() {
  for (const char* name : BASE_VARIABLES) {
    if (std::getenv(name) != nullptr && !absolute_env_dir(name)) ::unsetenv(name);
  }
}

Status keep_dir_private(const fs::path& dir, std::string_view area, FolderUse use) {
  // From the base folder down: once others can change none of the folders
  // on the way below it, nothing can be put in the folder's place while it
  // is being made private. Missing ones are made here.
  if (const auto base = base_of(dir)) {
    TRY(check_base(*base));
    const fs::path below = dir.lexically_normal().lexically_relative(*base);
    fs::path at = *base;
    for (auto part = below.begin(); part != below.end() && std::next(part) != below.end(); ++part) {
      at /= *part;
      TRY(narrow_between(at, area));
    }
  }
  if (use == FolderUse::Shared) {
    // The session's, made by whichever program came first: only made when missing.
    TRY(make_private_dir(dir, 0));
  } else if (use == FolderUse::SharedCache) {
    TRY(make_own_dir(dir, area, 0));
    // Not the program's to change: one others may change is not used.
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & OTHERS_CHANGE) != 0) {
      return Err(Error(fmt::format("a pasta {} pode ser alterada por outros usuários ({:04o})", dir.string(),
                                   st.st_mode & 07777)));
    }
  } else {
    log_narrowed(dir, area, OTHERS_ANYTHING, TRY(make_own_dir(dir, area, OTHERS_ANYTHING)));
  }
  return Ok();
}

}  // namespace orlavine::platform
