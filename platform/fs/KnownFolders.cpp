/*
 * Resolves per-user folders by trying sources in a fixed order and taking the first non-empty one.
 * KnownFolderPath picks the chain: FirstOf for the two data folders, which looks at two
 * environment variables and then below the home folder, and UserFolder for the others, which looks
 * at one variable, then user-dirs.dirs, then below home. A set variable is used without looking
 * for a home folder at all. The remaining functions find the program's own path, split a path and
 * name the machine.
 */
#include "platform/fs/KnownFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace ks::platform {
namespace fs = std::filesystem;

namespace {

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string HomeFolder()
{
    std::string home = Env("HOME");
    if (!home.empty())
        return home;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* result = nullptr;
    // getpwuid_r returns 0 with a null result when the user has no entry, so both are checked.
    // pw_dir points into buf and is copied into the returned string before buf goes away.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return std::string();
}

std::string StripTrailingSlashes(std::string p)
{
    // The size test keeps the root folder: "//" becomes "/", not an empty text.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

// One entry of $XDG_CONFIG_HOME/user-dirs.dirs: XDG_DOWNLOAD_DIR="$HOME/Downloads".
std::string UserDirsEntry(const std::string& variable, const std::string& home)
{
    std::string config = Env("XDG_CONFIG_HOME");
    if (config.empty() && !home.empty())
        config = home + "/.config";
    if (config.empty())
        return std::string();
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        // The "=" is part of the comparison, so a longer name that merely starts with the
        // variable's name does not match.
        if (line.compare(start, variable.size() + 1, variable + "=") != 0)
            continue;
        std::string value = line.substr(start + variable.size() + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.compare(0, 5, "$HOME") == 0)
            value = home + value.substr(5);
        // The first entry for the variable decides: if it is not an absolute path the search
        // stops, and UserFolder falls back to its default under home.
        if (value.empty() || value[0] != '/')
            return std::string();
        return StripTrailingSlashes(value);
    }
    return std::string();
}

std::string UserFolder(const char* variable, const char* fallback)
{
    std::string value = Env(variable);
    if (!value.empty())
        return StripTrailingSlashes(value);
    const std::string home = HomeFolder();
    value = UserDirsEntry(variable, home);
    if (!value.empty())
        return value;
    return home.empty() ? std::string() : home + "/" + fallback;
}

std::string FirstOf(const char* primary, const char* secondary, const char* homeRelative)
{
    std::string value = Env(primary);
    if (value.empty())
        value = Env(secondary);
    if (value.empty()) {
        const std::string home = HomeFolder();
        if (home.empty())
            return std::string();
        value = home + "/" + homeRelative;
    }
    return StripTrailingSlashes(value);
}

}  // namespace

std::string KnownFolderPath(KnownFolder which, bool create)
{
    std::string path;
    switch (which) {
    case KnownFolder::RoamingAppData:
        path = FirstOf("APPDATA", "XDG_CONFIG_HOME", ".config");
        break;
    case KnownFolder::ProgramData:
        path = FirstOf("PROGRAMDATA", "XDG_DATA_HOME", ".local/share");
        break;
    case KnownFolder::Desktop:
        path = UserFolder("XDG_DESKTOP_DIR", "Desktop");
        break;
    case KnownFolder::Documents:
        path = UserFolder("XDG_DOCUMENTS_DIR", "Documents");
        break;
    case KnownFolder::Pictures:
        path = UserFolder("XDG_PICTURES_DIR", "Pictures");
        break;
    case KnownFolder::Downloads:
        path = UserFolder("XDG_DOWNLOAD_DIR", "Downloads");
        break;
    }
    if (create && !path.empty()) {
        std::error_code ec;
        fs::create_directories(path, ec);
    }
    return path;
}

std::string ProgramFilePath()
{
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

ProgramPathParts SplitProgramPath(const std::string& path)
{
    ProgramPathParts parts;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        parts.fileName = path;
    } else {
        parts.folder = path.substr(0, slash);
        parts.fileName = path.substr(slash + 1);
    }
    // The point is sought in the file name, not in the path, so one in a folder name does not
    // count: "/opt/ks.d/Prog" gives the name "Prog", and "a.tar.gz" gives "a.tar".
    const size_t dot = parts.fileName.rfind('.');
    parts.name = dot == std::string::npos ? parts.fileName : parts.fileName.substr(0, dot);
    return parts;
}

std::string MachineIdentity()
{
    for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(file);
        std::string id;
        if (std::getline(in, id) && !id.empty())
            return id;
    }
    // The array starts zeroed and its last byte is withheld from gethostname, so a name cut to fit
    // still ends in a zero.
    char host[256] = {};
    if (gethostname(host, sizeof(host) - 1) == 0)
        return host;
    return "localhost";
}

}  // namespace ks::platform
