// A UDP socket of our own for the code above the platform layer, which was
// written against Winsock: the socket layer needs no start-up here, a socket
// is a descriptor owned by this object, sends pass MSG_NOSIGNAL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ksudp {

// An IPv4 address and port, in network byte order; `valid` is false for
// text that is not a dotted IPv4 address or a port outside 1 to 65535.
struct Endpoint {
    uint32_t address = 0;
    uint16_t port = 0;
    bool valid = false;
};
Endpoint MakeEndpoint(const std::string& ipv4, int port);

// The datagram calls every UDP socket of this layer makes on its descriptor.
// Binds to any local address on `port` (host order).
bool BindAnyAddress(int fd, uint16_t port);
// One datagram with MSG_NOSIGNAL: the result of sendto, -1 for an invalid
// descriptor or endpoint (errno is then left alone).
int SendDatagram(int fd, const Endpoint& to, const void* data, size_t length);
// One recvfrom (MSG_DONTWAIT unless `wait`); its result and errno as they
// came. `from`, when given, receives the sender on success.
long ReceiveDatagram(int fd, void* buffer, size_t size, bool wait, Endpoint* from);

class DatagramSocket {
public:
    // Opens an IPv4 datagram socket (close-on-exec); Valid() tells whether it worked.
    DatagramSocket();
    ~DatagramSocket();
    DatagramSocket(const DatagramSocket&) = delete;
    DatagramSocket& operator=(const DatagramSocket&) = delete;

    bool Valid() const { return m_fd >= 0; }
    // Binds to any local address on `port` (0: one the system picks). No
    // SO_REUSEADDR: for UDP it would let a second socket share the port.
    bool BindAny(uint16_t port);
    // The bound port in host order, 0 when not bound.
    uint16_t LocalPort() const;
    // One datagram; the result of sendto (-1 on failure, also for an
    // invalid endpoint or a closed socket).
    int SendTo(const Endpoint& to, const void* data, size_t length);
    // One waiting datagram without blocking: its length (0 is an empty
    // datagram), or -1 when none waits or the socket failed. `from`, when
    // given, receives the sender.
    int ReceiveFrom(void* buffer, size_t size, Endpoint* from);
    // The descriptor, for a poll beside others; -1 when closed.
    int Handle() const { return m_fd; }
    void Close();

private:
    int m_fd = -1;
};

}  // namespace ksudp
