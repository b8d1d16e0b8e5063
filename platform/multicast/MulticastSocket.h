// The discovery service's UDP socket. The service was written against Windows
// sockets, where a datagram socket bound to an adapter's address receives the
// groups it joined on that adapter and its multicasts leave through the
// default interface. Linux delivers group datagrams only to sockets bound to
// the group or to any address, so binding "to the adapter" here binds any
// address on the port and makes the adapter the interface multicasts leave
// through (IP_MULTICAST_IF). A Linux socket bound to any address would also
// receive every group that any socket of the host joined on any adapter
// (IP_MULTICAST_ALL); that is turned off so the socket hears only its own
// groups on its own adapter, as a Windows socket does.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/udp/DatagramSocket.h"

namespace ksmcast {

class MulticastSocket {
public:
    // Opens an IPv4 datagram socket (close-on-exec); Valid() tells whether it
    // worked, and Error() gives the reason when it did not.
    MulticastSocket();
    ~MulticastSocket();
    MulticastSocket(const MulticastSocket&) = delete;
    MulticastSocket& operator=(const MulticastSocket&) = delete;

    bool Valid() const { return m_fd >= 0; }
    // The system error code of the last call that failed.
    int Error() const { return m_error; }

    // A receive waits at most this long for a datagram.
    bool SetReceiveTimeout(int milliseconds);
    // Several discovery sockets of one host share the port.
    bool SetReuseAddress();
    // Whether this socket's multicasts are also delivered to sockets of this host.
    bool SetMulticastLoopback(bool on);
    // Joins `group` (dotted IPv4) on the adapter whose address is `adapterIp`.
    bool JoinGroup(const std::string& group, const std::string& adapterIp);
    // Binds the socket to the adapter `adapterIp` on `port` (see above).
    bool BindAdapter(const std::string& adapterIp, uint16_t port);

    // One datagram; the result of sendto (-1 on failure, also for an invalid
    // endpoint or socket).
    int SendTo(const ksudp::Endpoint& to, const void* data, size_t length);
    // Receives one datagram into `buffer`; a longer one is cut to `size`
    // bytes. Returns the bytes received, 0 when the wait timed out or the
    // socket was shut down, -1 on error. `from` is the sender's address.
    int ReceiveFrom(void* buffer, size_t size, ksudp::Endpoint* from);
    // Ends a receive that another thread waits in and every later one.
    // Any thread.
    void Shutdown();

private:
    int m_fd = -1;
    std::atomic<int> m_error{0};  // written by whichever thread saw the failure
};

}  // namespace ksmcast
