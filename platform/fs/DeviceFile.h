// A device node (a hidraw device and the like) open for reading and writing,
// never as the process's controlling terminal, and not inherited by child
// programs. Closed by the destructor.
//
// One thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace ks::platform {

class DeviceFile {
public:
    // Null (errno set) when the node cannot be opened.
    static std::unique_ptr<DeviceFile> Open(const std::string& path);
    ~DeviceFile();
    DeviceFile(const DeviceFile&) = delete;
    DeviceFile& operator=(const DeviceFile&) = delete;

    // One write of all `size` bytes, retried when a signal cuts it short;
    // false (errno set, EIO for a partial write) otherwise. A device takes a
    // report whole or not at all, so the rest of a partial write is not sent.
    bool Write(const void* data, std::size_t size);

private:
    explicit DeviceFile(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace ks::platform
