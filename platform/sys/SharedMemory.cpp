/*
 * Opens or creates a per-user POSIX shared memory object, puts a shared lock on it and maps it.
 * OpenExisting demands a block that is large enough and locked by another process; Create accepts
 * whatever it finds and grows it if needed. Map then takes over the locked descriptor, which the
 * object keeps open as long as the mapping, since closing it gives up the lock.
 */
#include "platform/sys/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ks::platform {
namespace {

std::string ObjectName(const std::string& name)
{
    // The name "state" for user 1000 becomes "/state-1000".
    return "/" + name + "-" + std::to_string(static_cast<unsigned long>(::getuid()));
}

bool ValidName(const std::string& name)
{
    // Slashes are refused because the leading one is added by ObjectName; the length limit leaves
    // room for the user id.
    return !name.empty() && name.size() < 200 && name.find('/') == std::string::npos;
}

bool HoldShared(int fd)
{
    struct flock lk {};
    // Read locks coexist, so many processes can hold the block; the zeroed l_len extends the lock
    // over the whole object.
    lk.l_type = F_RDLCK;
    lk.l_whence = SEEK_SET;
    return ::fcntl(fd, F_SETLK, &lk) == 0;
}

// True when another process holds the block (our own locks do not show here).
bool HeldByOthers(int fd)
{
    struct flock lk {};
    // Asks about a write lock because that would conflict with any other process's read lock;
    // F_UNLCK comes back when nothing is in the way.
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    if (::fcntl(fd, F_GETLK, &lk) != 0)
        return false;
    return lk.l_type != F_UNLCK;
}

}  // namespace

std::unique_ptr<SharedMemory> SharedMemory::Map(int fd, size_t size)
{
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<SharedMemory>(new SharedMemory(fd, p, size));
}

std::unique_ptr<SharedMemory> SharedMemory::OpenExisting(const std::string& name, size_t size)
{
    if (!ValidName(name) || size == 0)
        return nullptr;
    const int fd = ::shm_open(ObjectName(name).c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(size) || !HeldByOthers(fd) || !HoldShared(fd)) {
        ::close(fd);
        return nullptr;
    }
    return Map(fd, size);
}

std::unique_ptr<SharedMemory> SharedMemory::Create(const std::string& name, size_t size)
{
    if (!ValidName(name) || size == 0)
        return nullptr;
    const int fd = ::shm_open(ObjectName(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    // The object only ever grows, so mappings that others have of a larger block stay valid.
    // Existing contents are kept, not cleared.
    if (::fstat(fd, &st) != 0 || (st.st_size < static_cast<off_t>(size) && ::ftruncate(fd, static_cast<off_t>(size)) != 0) ||
        !HoldShared(fd)) {
        ::close(fd);
        return nullptr;
    }
    return Map(fd, size);
}

SharedMemory::~SharedMemory()
{
    ::munmap(data_, size_);
    ::close(fd_);  // closing drops our lock
}

}  // namespace ks::platform
