// The kernel's own account of a TCP connection. Apart from Socket.cpp: the
// kernel's struct tcp_info (linux/tcp.h) has fields glibc's copy lacks, and
// the two headers cannot be included together.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/net/Socket.h"

namespace ksnet {

bool LinkState(SOCKET s, TcpLinkState* state)
{
    tcp_info info;
    std::memset(&info, 0, sizeof(info));
    socklen_t length = sizeof(info);
    if (getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof(info.tcpi_bytes_acked) ||
        length < offsetof(tcp_info, tcpi_notsent_bytes) + sizeof(info.tcpi_notsent_bytes) ||
        length < offsetof(tcp_info, tcpi_min_rtt) + sizeof(info.tcpi_min_rtt) ||
        length < offsetof(tcp_info, tcpi_delivery_rate) + sizeof(info.tcpi_delivery_rate))
        return false;
    state->unackedSegments = info.tcpi_unacked;
    state->notSentBytes = info.tcpi_notsent_bytes;
    state->sinceAckMs = info.tcpi_last_ack_recv;
    state->unansweredProbes = info.tcpi_probes;
    state->bytesAcked = info.tcpi_bytes_acked;
    state->rttUs = info.tcpi_rtt;
    state->minRttUs = info.tcpi_min_rtt;
    state->deliveryRate = info.tcpi_delivery_rate;
    state->deliveryAppLimited = info.tcpi_delivery_rate_app_limited != 0;
    state->retransmits = info.tcpi_retransmits;
    state->backoff = info.tcpi_backoff;
    return true;
}

bool SegmentsReceived(SOCKET s, unsigned long long* count)
{
    tcp_info info;
    std::memset(&info, 0, sizeof(info));
    socklen_t length = sizeof(info);
    if (getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_segs_in) + sizeof(info.tcpi_segs_in))
        return false;
    *count = info.tcpi_segs_in;
    return true;
}

}  // namespace ksnet
