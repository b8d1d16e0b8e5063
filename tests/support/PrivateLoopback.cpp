// Runs this test program in a network namespace of its own, with just its
// loopback interface up, when it may (root, as in CI). The command server
// binds fixed, well-known ports; in a private namespace they are free whatever
// else runs on the machine, so port choice is deterministic. Without the
// right to make a namespace the tests run on the machine's loopback and
// tolerate ports that others hold.
#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "tests/support/PrivateLoopback.h"

namespace kstest {
namespace {

bool g_private = false;

bool BringLoopbackUp()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq req;
    std::memset(&req, 0, sizeof(req));
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    if (ok) {
        req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP | IFF_RUNNING);
        ok = ioctl(fd, SIOCSIFFLAGS, &req) == 0;
    }
    close(fd);
    return ok;
}

class PrivateLoopbackEnvironment : public ::testing::Environment {
public:
    // Runs on the main thread before any test (and so before any thread of
    // ours exists): threads created later inherit the namespace.
    void SetUp() override
    {
        if (geteuid() != 0)
            return;
        if (unshare(CLONE_NEWNET) != 0) {
            std::perror("unshare(CLONE_NEWNET)");
            return;
        }
        g_private = BringLoopbackUp();
        if (!g_private)
            std::fprintf(stderr, "loopback in the private network namespace did not come up\n");
    }
};

::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new PrivateLoopbackEnvironment);

}  // namespace

bool InPrivateNetworkNamespace()
{
    return g_private;
}

}  // namespace kstest
