// A private System V shared-memory segment: the kind the X server's MIT-SHM
// extension attaches by its id (POSIX shared memory has no id it could use).
// Detached by the destructor, which also removes the segment unless
// RemoveWhenDetached already did.
//
// One thread at a time.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/sys/CallError.h"

namespace ks::platform {

class SysvSegment {
public:
    // A new segment of `bytes`, readable and writable by this user only,
    // attached to this process; null (`error` filled) when it cannot be
    // made or attached.
    static std::unique_ptr<SysvSegment> Create(std::size_t bytes, CallError* error);
    ~SysvSegment();
    SysvSegment(const SysvSegment&) = delete;
    SysvSegment& operator=(const SysvSegment&) = delete;

    int Id() const { return id_; }
    char* Address() const { return address_; }

    // Takes the segment's id out of the system now: the memory stays while
    // any process has it attached and goes with the last one, so it cannot
    // outlive the processes that use it. Call once every other party (the X
    // server) has attached it.
    void RemoveWhenDetached();

private:
    SysvSegment(int id, char* address) : id_(id), address_(address) {}
    int id_;
    char* address_;
    bool removed_ = false;
};

}  // namespace ks::platform
