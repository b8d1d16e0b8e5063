// Options for listening sockets of HTTP servers bound by the receiver.
#pragma once

namespace ks::platform {

// A restarted receiver gets its port back out of TIME_WAIT, while a second
// listener on the same port is still refused (no port sharing between
// listeners, so a port that is taken reads as taken).
void ConfigureExclusiveListener(int socket);

}  // namespace ks::platform
