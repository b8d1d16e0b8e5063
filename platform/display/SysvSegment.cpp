/*
 * Ties a System V segment's mapping and id to one object; removed_ makes sure that the id is
 * removed only once.
 */
#include "platform/display/SysvSegment.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>

namespace ks::platform {

std::unique_ptr<SysvSegment> SysvSegment::Create(std::size_t bytes, CallError* error)
{
    const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) {
        *error = {errno, "shmget"};
        return nullptr;
    }
    void* address = ::shmat(id, nullptr, 0);
    // shmat reports failure as -1, not null. errno is saved before shmctl can change it, and the
    // id is removed because it would otherwise outlive the process.
    if (address == reinterpret_cast<void*>(-1)) {
        *error = {errno, "shmat"};
        ::shmctl(id, IPC_RMID, nullptr);
        return nullptr;
    }
    return std::unique_ptr<SysvSegment>(new SysvSegment(id, static_cast<char*>(address)));
}

SysvSegment::~SysvSegment()
{
    ::shmdt(address_);
    if (!removed_)
        ::shmctl(id_, IPC_RMID, nullptr);
}

void SysvSegment::RemoveWhenDetached()
{
    if (removed_)
        return;
    ::shmctl(id_, IPC_RMID, nullptr);
    removed_ = true;
}

}  // namespace ks::platform
