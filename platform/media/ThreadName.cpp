/*
 * Sets and reads the calling thread's name through pthread.
 */
#include "platform/media/ThreadName.h"

#include <pthread.h>

namespace ks::platform {

void SetCurrentThreadName(const std::string& name)
{
    // A longer name would be refused whole with ERANGE, not shortened.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::string CurrentThreadName()
{
    char buffer[16] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof(buffer)) != 0)
        return {};
    return buffer;
}

}  // namespace ks::platform
