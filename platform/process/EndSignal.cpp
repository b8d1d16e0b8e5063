/*
 * Blocks SIGTERM and SIGINT and later takes them synchronously with sigwait; both steps use the
 * same set, so what is blocked is what is waited for.
 */
#include "platform/process/EndSignal.h"

#include <pthread.h>
#include <signal.h>

namespace ks::platform {
namespace {

sigset_t EndSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

bool BlockEndSignals()
{
    const sigset_t set = EndSignals();
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

int WaitForEndSignal()
{
    const sigset_t set = EndSignals();
    int received = 0;
    // sigwait returns its error directly, so a non-zero result means no signal was taken.
    while (sigwait(&set, &received) != 0) {
    }
    return received;
}

}  // namespace ks::platform
