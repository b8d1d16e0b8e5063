// What the kernel knows of a TCP connection's link apart from the data it
// carries: whether the peer's end still answers. A receiver that never
// sends data hears from its peer's kernel only through keep-alive probes
// (ksnet::SetKeepAlive), which that kernel answers whatever its program
// does; their answers refresh the time read here.
#pragma once

#include <chrono>

#include "platform/net/Socket.h"

namespace ksnet {

// How long ago the last acknowledgement came on the connection (an answer
// to a keep-alive probe included). False when the kernel does not tell.
bool SinceLastAcknowledgement(SOCKET s, std::chrono::milliseconds* age);

}  // namespace ksnet
