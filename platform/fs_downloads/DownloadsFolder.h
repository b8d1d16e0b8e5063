// The current user's Downloads folder and the file operations the file share
// receiver needs to store files there without touching what is already there.
#pragma once

#include <string>

namespace ks::platform {

// The user's Downloads folder, absolute, without a trailing separator: the
// XDG_DOWNLOAD_DIR environment value, else the XDG_DOWNLOAD_DIR entry of
// user-dirs.dirs in $XDG_CONFIG_HOME (else ~/.config), else ~/Downloads.
// The folder is created when missing, as the known-folder lookup with its
// create flag does. Empty when there is no home, the value is not absolute or
// the folder cannot be created.
std::string DownloadsFolder();

enum class RenameResult { kDone, kTargetExists, kFailed };

// Moves `from` to `to` only when nothing exists at `to`; an existing file is
// never replaced, and the check and the move are one step.
RenameResult RenameNoReplace(const std::string& from, const std::string& to);

// True when `path` names a real folder: an existing directory that is not a
// symbolic link. Used before descending into a folder the sender named.
bool IsRealFolder(const std::string& path);

}  // namespace ks::platform
