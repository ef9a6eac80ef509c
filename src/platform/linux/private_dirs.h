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

// Takes out of the environment every one of those variables that holds a
// relative path, by the same rule, so that the libraries the program loads
// (GLib, and through it the web engine and its media stack, in this process
// and the ones it starts) use the folders user_base_dir names and never one
// below the folder the program was started in. While the program has one thread.
void ignore_relative_base_dirs();

// Whose a folder is.
enum class FolderUse {
  Own,     // the program's: 0700
  Shared,  // the session's, shared with other programs (autostart): others may look, never change
  // One the user's other programs share too, in the user's cache (the media
  // stack's): kept as a shared one, but whatever stands at its name that is
  // not the user's is set aside as for one of the program's own (make_own_dir).
  SharedCache,
};

// Makes `dir` (and its missing ancestors) 0700. The base folder it is in
// (data, configuration or cache, else the home folder) is the user's: left
// as it is, whatever its mode (made 0700 only when missing), and it and the
// way to it must be the user's or the system's; the folders below it on the
// way to `dir` are the program's, and those others could change (they could
// put a folder or a link of their own in its place) are narrowed first; a
// link of another user's among them is an error. Then `dir`: one of the
// program's own is never a link or another user's folder (whatever stands
// there is set aside and a new folder made, make_own_dir), nor is a shared
// one of the cache; a shared one must be the user's (make_private_dir). A
// shared one is made 0700 when missing and otherwise left as it is; a shared
// one of the cache that others could change is an error ("a pasta {dir} pode
// ser alterada por outros usuários ({mode})"), as the program keeps nothing
// there. One of the program's own that an earlier run left open is narrowed,
// and so is a folder below the base on the way to it that others could
// change, each with one line: "[{area}] a pasta {dir} estava aberta a outros
// usuários ({mode}); agora só o dono a acessa (0700)", or "[{area}] a pasta
// {dir} podia ser alterada por outros usuários ({mode}); agora não pode mais".
Status keep_dir_private(const std::filesystem::path& dir, std::string_view area, FolderUse use = FolderUse::Own);

}  // namespace orlavine::platform
