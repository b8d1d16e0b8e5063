#include "platform/instance/InstanceLock.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace ks::platform {
namespace {

// A folder we may keep a socket in: a real folder (no link), ours, and closed
// to group and others.
bool IsPrivateFolder(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

std::string TempFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = (tmp && *tmp) ? tmp : "/tmp";
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

}  // namespace

std::string UserRuntimeFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        std::string folder = runtime;
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        if (IsPrivateFolder(folder))
            return folder;
    }
    const std::string folder = TempFolder() + "/ks-runtime-" + std::to_string(::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return IsPrivateFolder(folder) ? folder : std::string();
}

std::string UserSessionSuffix()
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(::getuid()));
    return text;
}

bool LockWholeFile(int fd, FileLockMode mode, bool block)
{
    struct flock lock {};
    lock.l_type = mode == FileLockMode::Write ? F_WRLCK : mode == FileLockMode::Read ? F_RDLCK : F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // the whole file, however long it grows
    const int cmd = block ? F_OFD_SETLKW : F_OFD_SETLK;
    for (;;) {
        if (::fcntl(fd, cmd, &lock) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

LockFileState HoldLockFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return LockFileState::Unavailable;
    if (LockWholeFile(fd, FileLockMode::Write, false))
        return LockFileState::Ours;  // the descriptor stays open until the process ends
    const bool held = errno == EAGAIN || errno == EACCES || errno == EWOULDBLOCK;
    ::close(fd);
    return held ? LockFileState::HeldElsewhere : LockFileState::Unavailable;
}

bool LocalPeerIsSameUser(int fd)
{
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    return cred.uid == ::getuid();
}

}  // namespace ks::platform
