// The kernel's own account of a TCP connection. Apart from Socket.cpp: the
// kernel's struct tcp_info (linux/tcp.h) has fields glibc's copy lacks, and
// the two headers cannot be included together.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/net/Socket.h"

namespace ksnet {

bool LinkState(SOCKET s, TcpLinkState* state) { return LinkState(s, state, sizeof(tcp_info)); }

bool LinkState(SOCKET s, TcpLinkState* state, std::size_t toldBytes)
{
    tcp_info info;
    std::memset(&info, 0, sizeof(info));
    socklen_t length = static_cast<socklen_t>(std::min(toldBytes, sizeof(info)));
    if (getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return false;
    // Older kernels tell a shorter account: each field counts only when the
    // length reaches its end.
    const auto told = [length](std::size_t offset, std::size_t size) { return length >= offset + size; };
    if (!told(offsetof(tcp_info, tcpi_bytes_acked), sizeof(info.tcpi_bytes_acked)) ||
        !told(offsetof(tcp_info, tcpi_notsent_bytes), sizeof(info.tcpi_notsent_bytes)))
        return false;
    *state = TcpLinkState{};
    state->unackedSegments = info.tcpi_unacked;
    state->notSentBytes = info.tcpi_notsent_bytes;
    state->sinceAckMs = info.tcpi_last_ack_recv;
    state->unansweredProbes = info.tcpi_probes;
    state->bytesAcked = info.tcpi_bytes_acked;
    state->rttUs = info.tcpi_rtt;
    state->retransmits = info.tcpi_retransmits;
    state->backoff = info.tcpi_backoff;
    // The app-limited bit came with the delivery rate; before it, that bit
    // was padding.
    state->pathTold = told(offsetof(tcp_info, tcpi_min_rtt), sizeof(info.tcpi_min_rtt)) &&
                      told(offsetof(tcp_info, tcpi_delivery_rate), sizeof(info.tcpi_delivery_rate));
    if (state->pathTold) {
        state->minRttUs = info.tcpi_min_rtt;
        state->deliveryRate = info.tcpi_delivery_rate;
        state->deliveryAppLimited = info.tcpi_delivery_rate_app_limited != 0;
    }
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
