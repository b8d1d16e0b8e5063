/*
 * Picks a folder private to the user, takes whole-file locks and identifies the user behind a
 * local socket. UserRuntimeFolder puts its candidates through PrivateFolderProblem, whose empty
 * answer means the folder will do. HoldLockFile locks through LockWholeFile and on success keeps
 * the descriptor open without returning it, because closing it would drop the lock.
 * LocalPeerIsSameUser compares the user from LocalPeerUser with this process's real user.
 */
#include "platform/instance/InstanceLock.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ks::platform {
namespace {

// A folder we may keep a socket in: a real folder (no link), ours, and closed
// to group and others. Empty when it is one, else why not.
std::string PrivateFolderProblem(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return path + ": " + std::strerror(errno);
    if (S_ISLNK(st.st_mode))
        return path + " is a symbolic link";
    if (!S_ISDIR(st.st_mode))
        return path + " is not a folder";
    if (st.st_uid != ::getuid())
        return path + " belongs to user " + std::to_string(st.st_uid);
    // The mask covers the group and other bits: 0700 passes, while 0750 leaves 050 and is refused.
    // Four octal digits and the closing zero fit in mode.
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return path + " is open to group or others (mode " + mode + ")";
    }
    return {};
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

std::string UserRuntimeFolder(std::string* whyNot)
{
    std::string refusedRuntime;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        std::string folder = runtime;
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        // A refusal is kept, not returned: the folder under TempFolder is tried next, and the
        // reason is told only if that fails as well.
        refusedRuntime = PrivateFolderProblem(folder);
        if (refusedRuntime.empty())
            return folder;
    }
    const std::string folder = TempFolder() + "/ks-runtime-" + std::to_string(::getuid());
    std::string problem;
    // An existing folder is no error here, but this mkdir has then set neither its owner nor its
    // mode, so it goes through the same check.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        problem = "cannot create " + folder + ": " + std::strerror(errno);
    else
        problem = PrivateFolderProblem(folder);
    if (problem.empty())
        return folder;
    if (whyNot) {
        *whyNot = "no private runtime folder: " + problem;
        if (!refusedRuntime.empty())
            *whyNot += "; XDG_RUNTIME_DIR refused: " + refusedRuntime;
    }
    return {};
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
    // F_OFD locks belong to the open file description, not to the process: closing another
    // descriptor from a separate open of the file does not release them, and a second open in this
    // process can conflict too.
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
    // errno is read before close(), which may change it.
    const bool held = errno == EAGAIN || errno == EACCES || errno == EWOULDBLOCK;
    ::close(fd);
    return held ? LockFileState::HeldElsewhere : LockFileState::Unavailable;
}

bool LocalPeerUser(int fd, uid_t* uid)
{
    struct ucred cred {};
    socklen_t len = sizeof cred;
    // The length is checked too, since a shorter answer could leave the uid at its initial zero,
    // which is root.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    *uid = cred.uid;
    return true;
}

bool LocalPeerIsSameUser(int fd)
{
    uid_t uid = 0;
    return LocalPeerUser(fd, &uid) && uid == ::getuid();
}

}  // namespace ks::platform
