/*
 * Settles on a Downloads folder that exists when it is returned, and moves files without
 * overwriting. DownloadsFolder tries the environment, then FromUserDirsFile, then the home folder,
 * and checks the result once at the end whatever its source. RenameNoReplace and IsRealFolder work
 * on the paths they are given and share no state with it.
 */
#include "platform/fs_downloads/DownloadsFolder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace ks::platform {
namespace {

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Reads XDG_DOWNLOAD_DIR="..." from user-dirs.dirs. The file is written by
// xdg-user-dirs-update for a shell to source: values are quoted, start with
// "$HOME/" or "/", and nothing else is expanded.
std::string FromUserDirsFile(const std::string& home)
{
    std::string config = Env("XDG_CONFIG_HOME");
    if (config.empty()) {
        if (home.empty())
            return {};
        config = home + "/.config";
    }
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOWNLOAD_DIR=";
    while (std::getline(in, line)) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0)
            continue;
        std::string value = line.substr(start + key.size());
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.pop_back();
        // A value without both quotes is passed over, and a later entry may still match. The size
        // test stops a lone quote from counting as both ends.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"')
            continue;
        value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) {
            // Without a home, "$HOME/x" would turn into "/x", a different folder that passes for
            // an absolute path.
            if (home.empty())
                return {};
            value = home + value.substr(5);
        }
        return value;
    }
    return {};
}

}  // namespace

std::string DownloadsFolder()
{
    const std::string home = Env("HOME");
    std::string folder = Env("XDG_DOWNLOAD_DIR");
    if (folder.empty())
        folder = FromUserDirsFile(home);
    if (folder.empty() && !home.empty())
        folder = home + "/Downloads";
    if (folder.empty() || folder.front() != '/')
        return {};
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The folder's existence decides, not the error from the creation: a folder that was already
    // there is fine, while a plain file of that name is refused.
    if (!std::filesystem::is_directory(folder, ec))
        return {};
    return folder;
}

RenameResult RenameNoReplace(const std::string& from, const std::string& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return RenameResult::kDone;
    if (errno == EEXIST)
        return RenameResult::kTargetExists;
    // EINVAL and ENOSYS mean that the flag or the call itself is not supported, so the move is
    // tried another way; other errors are final.
    if (errno != EINVAL && errno != ENOSYS)
        return RenameResult::kFailed;
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing
    // target just the same.
    if (link(from.c_str(), to.c_str()) != 0)
        return errno == EEXIST ? RenameResult::kTargetExists : RenameResult::kFailed;
    unlink(from.c_str());
    return RenameResult::kDone;
}

bool IsRealFolder(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace ks::platform
