// A listening TCP socket bound to the first free port of a candidate list.
//
// A server derives from TcpServer and Thread; its thread alone touches the
// sockets: every cycle it resets an FdSet, calls BuildFdSet, waits at most
// Thread::DURATION ms and calls ProcessFdSet, which accepts at most one
// connection and hands it to CreateConnection. Other threads only queue bytes
// on a connection and then cut the wait short through the wake event, which
// BuildFdSet puts into the read set beside the listener.
//
// Copying copies the socket number and the address, not the operating-system
// socket, so the destructor does not close it: the server thread closes the
// listener (CloseSocket) when its loop ends.
#pragma once

#include <memory>

#include "cmdhub_export.h"
#include "command/transport/FdSet.h"
#include "platform/net/Socket.h"

class CMDHUB_EXPORT TcpServer {
public:
    // An accepted connection, as ConfigSocket sets it up: a peer that
    // vanished without a reset (Wi-Fi dropped, power gone) is given up once
    // nothing came from it for about 15 s, by keep-alive while nothing waits
    // for it (the bound below ends it at the first probe past 15 s), by the
    // same bound on unacknowledged data while something does (a message
    // queued to it keeps keep-alive from probing at all). A probe goes out
    // after 1 s without a segment and then every second, and the peer's
    // acknowledgement counts as heard: so what was last heard of a peer is
    // about a second old, not a Ping interval, when its link drops, and an
    // outage of 10 s leaves the connection standing (the first probe after
    // the link's return is answered well within the bound). The probes reach
    // the peer too, which hears this side at least once a second.
    // A server may set its sockets up otherwise: the group video server keeps
    // the keep-alive but clears the bound on its viewers' sockets and judges
    // their links itself, since a viewer that is slow or paused while its
    // link answers is not gone.
    static constexpr int kKeepAliveIdleMs = 1000;
    static constexpr int kKeepAliveIntervalMs = 1000;
    static constexpr int kUnacknowledgedLimitMs = 15000;

    TcpServer();
    TcpServer(const TcpServer& other);
    TcpServer& operator=(const TcpServer& other);
    virtual ~TcpServer();

    // Closes the listener if there is one. Server thread.
    virtual void CloseSocket();
    // False without a listener; otherwise adds the listener (when it is bound)
    // and the wake event to the read set. Server thread.
    virtual bool BuildFdSet(FdSet& fdSet);
    // False without a listener; otherwise drains the wake event and accepts at
    // most one connection when the listener is ready. Server thread.
    virtual bool ProcessFdSet(FdSet& fdSet);
    // No delay, keep-alive and the limit on unacknowledged data (above) on
    // an accepted socket; on failure the socket is closed and set to none.
    virtual bool ConfigSocket(ksnet::SOCKET& socket);
    // Takes ownership of an accepted, configured, non-blocking socket.
    virtual void CreateConnection(ksnet::SOCKET& socket, sockaddr& address) = 0;

protected:
    // Creates, binds (first port of the list that binds) and listens; returns
    // the bound port in host order, or 0. With a listener already there,
    // returns its port and does nothing else.
    unsigned short StartServer(const unsigned short* ports, int count);
    unsigned short StartServer(unsigned short port);
    // The bound port in host order, 0 when there is none.
    unsigned short GetPort() const;
    // One accept (and ConfigSocket, CreateConnection) without looking at the
    // poll set; false when nothing was waiting or accept failed. Server
    // thread.
    bool AcceptOne();

    // The handle that a connection signals when bytes are queued for it, so
    // the server thread writes them without waiting for its time-out. Shared
    // with the connections; any thread may signal it.
    std::shared_ptr<ksnet::WakeEvent> GetWakeEvent() const { return m_wake; }
    void WakeUp();

    ksnet::SOCKET m_socket = ksnet::kInvalidSocket;
    union {
        sockaddr generic;
        sockaddr_in v4;
        sockaddr_in6 v6;
    } m_address;

private:
    bool m_listening = false;
    int m_lastAcceptError = 0;  // logged once per change, not every cycle
    std::shared_ptr<ksnet::WakeEvent> m_wake;
};
