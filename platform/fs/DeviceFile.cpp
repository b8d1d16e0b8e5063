/*
 * Owns one file descriptor per object: Open makes the object only after open() has succeeded, so
 * Write and the destructor can use fd_ without checking it.
 */
#include "platform/fs/DeviceFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ks::platform {

std::unique_ptr<DeviceFile> DeviceFile::Open(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<DeviceFile>(new DeviceFile(fd));
}

DeviceFile::~DeviceFile() { ::close(fd_); }

bool DeviceFile::Write(const void* data, std::size_t size)
{
    ssize_t n;
    do {
        n = ::write(fd_, data, size);
    } while (n < 0 && errno == EINTR);
    // A short write() does not set errno, so it is filled in here.
    if (n >= 0 && static_cast<std::size_t>(n) != size)
        errno = EIO;
    return n == static_cast<ssize_t>(size);
}

}  // namespace ks::platform
