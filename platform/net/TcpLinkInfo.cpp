// Apart from Socket.cpp and TcpInfo.cpp: the kernel's struct tcp_info
// (linux/tcp.h) and glibc's cannot be included together.
#include "platform/net/TcpLinkInfo.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstring>

namespace ksnet {

bool SinceLastAcknowledgement(SOCKET s, std::chrono::milliseconds* age)
{
    tcp_info info;
    std::memset(&info, 0, sizeof(info));
    socklen_t length = sizeof(info);
    if (getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_last_ack_recv) + sizeof(info.tcpi_last_ack_recv))
        return false;
    *age = std::chrono::milliseconds(info.tcpi_last_ack_recv);
    return true;
}

}  // namespace ksnet
