// The discovery tests' network: the receiver's side of the test namespace's
// veth pair stays where the test runs (10.77.0.1), the other end (10.77.0.2)
// moves into a second namespace that plays the rest of the meeting-room
// network. Multicast then really crosses a link: the receiver's socket has
// multicast loopback off, and inside one namespace a datagram from a local
// address arriving on the other veth end is dropped as martian.
//
// Peer sockets are plain UDP sockets made inside the peer namespace; they
// stay in it whichever thread uses them afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace disctest {

class PeerNamespace {
public:
    explicit PeerNamespace(const kstest::NamespaceAddresses& addresses);
    ~PeerNamespace();
    PeerNamespace(const PeerNamespace&) = delete;
    PeerNamespace& operator=(const PeerNamespace&) = delete;

    bool Ready() const { return m_ready; }
    const std::string& Why() const { return m_why; }
    // Runs `body` with the calling thread inside the peer namespace.
    void Within(const std::function<void()>& body);

private:
    int m_home = -1;
    int m_peer = -1;
    bool m_ready = false;
    std::string m_why;
};

struct Datagram {
    std::string text;
    std::string to;      // destination address (a group for multicasts)
    std::string fromIp;
    uint16_t fromPort = 0;
};

class PeerSocket {
public:
    // Bound to any address on `port` (0: any port), joined to both discovery
    // groups on `adapterIp` when `join`, multicasting through `adapterIp`.
    PeerSocket(PeerNamespace& peer, const std::string& adapterIp, uint16_t port, bool join);
    ~PeerSocket();
    PeerSocket(const PeerSocket&) = delete;
    PeerSocket& operator=(const PeerSocket&) = delete;

    bool Valid() const { return m_fd >= 0; }
    bool Send(const std::string& toIp, uint16_t toPort, const std::string& data);
    // The next datagram, waiting at most `bound`.
    bool Receive(Datagram* out, std::chrono::milliseconds bound = std::chrono::milliseconds(10000));
    // A datagram that is already waiting, without waiting.
    bool Pending(Datagram* out) { return Receive(out, std::chrono::milliseconds(0)); }

private:
    int m_fd = -1;
};

// Discovery messages as a sender or another receiver writes them.
std::string Message(const std::vector<std::string>& lines);

}  // namespace disctest
