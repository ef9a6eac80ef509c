// The folders the program keeps beside its data folder (the web engine's
// data and cache, the window state's, the installed versions', the session's
// autostart entries'): its user's, whatever the umask it was started under or
// an earlier version was.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace orlavine::platform {

// The user's base folders, as the XDG base directory rules name them:
// XDG_DATA_HOME, XDG_CONFIG_HOME or XDG_CACHE_HOME when it is an absolute
// path (a relative one is ignored, as the rules say), else ".local/share",
// ".config" or ".cache" in the home folder when HOME is an absolute path.
// Empty when there is none.
enum class UserBase { Data, Config, Cache };
std::filesystem::path user_base_dir(UserBase base);

// Whose a folder is.
enum class FolderUse {
  Own,     // the program's: 0700
  Shared,  // the session's, shared with other programs (autostart): others may look, never change
  // One the user's other programs share too, in the user's cache (the media
  // stack's): kept as a shared one, but whatever stands at its name that is
  // not the user's is set aside as for one of the program's own (make_own_dir).
  SharedCache,
};

// Makes `dir` (and its missing ancestors) 0700. The folders between it and
// the home folder that others could change (they could put a folder or a
// link of their own in its place) are narrowed first; a link of another
// user's among them is an error. Then `dir`: one of the program's own is
// never a link or another user's folder (whatever stands there is set aside
// and a new folder made, make_own_dir), nor is a shared one of the cache; a
// shared one must be the user's (make_private_dir). When an earlier run left one open it is narrowed as its
// use asks, each with one line: "[{area}] a pasta {dir} estava aberta a outros
// usuários ({mode}); agora só o dono a acessa (0700)", or "[{area}] a pasta
// {dir} podia ser alterada por outros usuários ({mode}); agora não pode mais".
Status keep_dir_private(const std::filesystem::path& dir, std::string_view area, FolderUse use = FolderUse::Own);

}  // namespace orlavine::platform
