/*
 * Sets SO_REUSEADDR on the given socket, which has to happen before bind() to count.
 */
#include "platform/http_listener/ListenerSocket.h"

#include <sys/socket.h>

namespace ks::platform {

void ConfigureExclusiveListener(int socket)
{
    int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

}  // namespace ks::platform
