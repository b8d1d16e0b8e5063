#pragma once

namespace kstest {
// True when this test program runs in a network namespace of its own (the
// command server's fixed ports are then certainly free).
bool InPrivateNetworkNamespace();
}  // namespace kstest
