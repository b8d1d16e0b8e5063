// What the single-instance support needs of the system: a private folder of
// the user for the lock file and the local socket, a per-user suffix for the
// socket name, a kernel-held write lock on an open file, and who is at the
// other end of a local socket.
#pragma once

#include <sys/types.h>

#include <string>

namespace ks::platform {

// $XDG_RUNTIME_DIR when it is set, is a folder of ours and no one else may
// enter it; else "<temp folder>/ks-runtime-<uid>" ($TMPDIR, else /tmp),
// created with mode 0700 and refused when it exists but is a link, someone
// else's, or open to others: another local user could create that name first.
// Empty when no such folder can be had, and `whyNot` (when given) then says
// which folder was refused and why. No trailing slash.
std::string UserRuntimeFolder(std::string* whyNot = nullptr);

// The part of a single-instance socket name that keeps two users' instances
// apart: the user id in lower-case hexadecimal.
std::string UserSessionSuffix();

enum class FileLockMode { None = 0, Read = 1, Write = 2 };

// Takes, changes or drops (None) a lock on the whole file behind `fd`. The
// lock belongs to the open file, not the process, so two opens of one file in
// one process exclude each other as two processes do; the kernel releases it
// when the file is closed or the process ends, also by a crash. With `block`
// false a lock held elsewhere fails at once. False on failure, with errno.
bool LockWholeFile(int fd, FileLockMode mode, bool block);

// The single-instance check over a named lock file: opens `path` (made with
// mode 0600 when missing, never through a link) and takes its write lock
// without waiting. Ours: the lock is now this process's, and the file stays
// open until the process ends. HeldElsewhere: another open holds it.
// Unavailable: the file cannot be opened or locked for another reason.
enum class LockFileState { Ours, HeldElsewhere, Unavailable };
LockFileState HoldLockFile(const std::string& path);

// The user the process at the other end of the connected local socket `fd`
// ran as when it connected (or, for a listening peer, when it began to
// listen). False when the system cannot tell.
bool LocalPeerUser(int fd, uid_t* uid);

// True when the process at the other end of the connected local socket `fd`
// runs as the same user as this one.
bool LocalPeerIsSameUser(int fd);

}  // namespace ks::platform
