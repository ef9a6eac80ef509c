// The folders the program keeps beside its data folder (the web engine's
// data and cache, the window state's, the installed versions', the session's
// autostart entries'): its user's, whatever the umask it was started under or
// an earlier version was.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace orlavine::platform {

// Whose a folder is.
enum class FolderUse {
  Own,     // the program's: 0700
  Shared,  // the session's, shared with other programs (autostart): others may look, never change
};

// Makes `dir` (and its missing ancestors) 0700. One already there must be the
// user's (make_private_dir); when an earlier run left it open it is narrowed
// as its use asks, and so are the folders between it and the home folder
// that others could change (they could put a folder of their own in its
// place), each with one line: "[{area}] a pasta {dir} estava aberta a outros
// usuários ({mode}); agora só o dono a acessa (0700)", or "[{area}] a pasta
// {dir} podia ser alterada por outros usuários ({mode}); agora não pode mais".
Status keep_dir_private(const std::filesystem::path& dir, std::string_view area, FolderUse use = FolderUse::Own);

}  // namespace orlavine::platform
