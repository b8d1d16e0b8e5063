// A named, page-backed memory block shared between the processes of one user,
// standing in for a named file mapping: POSIX shared memory "/<name>-<uid>".
//
// A mapping lives as long as a process holds it: every holder keeps a shared
// fcntl lock on it (the kernel drops it when the process ends), and a block
// that nobody holds any more counts as absent, so a stale block left by an
// ended process never looks published.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace ks::platform {

class SharedMemory {
public:
    // An existing mapping of at least `size` bytes that some process holds; null otherwise.
    static std::unique_ptr<SharedMemory> OpenExisting(const std::string& name, size_t size);
    // Creates the mapping (or takes over a stale or existing one) with `size` bytes; null on failure.
    static std::unique_ptr<SharedMemory> Create(const std::string& name, size_t size);

    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    unsigned char* data() const { return static_cast<unsigned char*>(data_); }
    size_t size() const { return size_; }

private:
    SharedMemory(int fd, void* data, size_t size) : fd_(fd), data_(data), size_(size) {}
    // Maps `size` bytes of the held object `fd`; closes it and gives null on failure.
    static std::unique_ptr<SharedMemory> Map(int fd, size_t size);
    int fd_;
    void* data_;
    size_t size_;
};

}  // namespace ks::platform
