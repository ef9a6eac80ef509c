#include "platform/linux/private_dirs.h"

#include <cerrno>
#include <cstdlib>
#include <optional>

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

// A folder between the home folder (or the base folder the environment
// names) and one of the program's: the user's own, which may be a link of
// theirs to somewhere else (left as it is), or the system's (check_on_the_way). Another user's
// link there would take the program's folder wherever they chose, and in
// another user's folder they could swap what the program makes for links of
// their own at any time.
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

// The folder the folders between are counted from: the home folder, or the
// folder XDG_DATA_HOME, XDG_CACHE_HOME or XDG_CONFIG_HOME names when `dir`
// is in one of those and it is outside the home folder (that one is then
// checked too). None for a folder in none of them.
struct Base {
  fs::path path;
  bool checked_itself = false;
};

// Whether `path` is below `base` (and not `base` itself).
bool is_below(const fs::path& path, const fs::path& base) {
  const fs::path below = path.lexically_normal().lexically_relative(base);
  return !below.empty() && *below.begin() != ".." && below != ".";
}

// The folder an environment variable names, when it names an absolute one:
// only those count, as the base directory rules say.
std::optional<fs::path> absolute_env_dir(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !fs::path(value).is_absolute()) return std::nullopt;
  return fs::path(value).lexically_normal();
}

std::optional<Base> base_of(const fs::path& dir) {
  const std::optional<fs::path> home = absolute_env_dir("HOME");
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
    const std::optional<fs::path> named = absolute_env_dir(name);
    if (!named) continue;
    const fs::path& base = *named;
    const bool outside_home = !home || (base != *home && !is_below(base, *home));
    if (outside_home && is_below(dir, base)) return Base{base, true};
  }
  if (home && is_below(dir, *home)) return Base{*home, false};
  return std::nullopt;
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

Status keep_dir_private(const fs::path& dir, std::string_view area, FolderUse use) {
  // The folders in between first, from the home folder (or the base folder
  // the environment names) down: once others can change none of them,
  // nothing can be put in the folder's place while it is being made private.
  // Missing ones are made here.
  if (const auto base = base_of(dir)) {
    if (base->checked_itself) TRY(narrow_between(base->path, area));
    const fs::path below = dir.lexically_normal().lexically_relative(base->path);
    fs::path at = base->path;
    for (auto part = below.begin(); part != below.end() && std::next(part) != below.end(); ++part) {
      at /= *part;
      TRY(narrow_between(at, area));
    }
  }
  if (use == FolderUse::Shared) {
    log_narrowed(dir, area, OTHERS_CHANGE, TRY(make_private_dir(dir, OTHERS_CHANGE)));
  } else if (use == FolderUse::SharedCache) {
    log_narrowed(dir, area, OTHERS_CHANGE, TRY(make_own_dir(dir, area, OTHERS_CHANGE)));
  } else {
    log_narrowed(dir, area, OTHERS_ANYTHING, TRY(make_own_dir(dir, area, OTHERS_ANYTHING)));
  }
  return Ok();
}

}  // namespace orlavine::platform
