// Two ends of a TCP connection on 127.0.0.1: a listener's accepted end and
// the client that dialled it, for tests that read a real socket's state.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/net/Socket.h"

namespace kstest {

struct LoopbackPair {
    LoopbackPair()
    {
        listener = ksnet::OpenTcpSocket();
        sockaddr_in loopback{};
        loopback.sin_family = AF_INET;
        loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sockaddr_in at{};
        if (listener == ksnet::kInvalidSocket || !ksnet::Bind(listener, loopback) || !ksnet::Listen(listener, 1) ||
            !ksnet::GetLocalAddress(listener, &at))
            return;
        client = ksnet::OpenTcpSocket();
        if (connect(client, reinterpret_cast<const sockaddr*>(&at), sizeof(at)) != 0)
            return;
        bool wouldBlock = false;
        sockaddr_in peer{};
        server = ksnet::Accept(listener, &peer, &wouldBlock);
    }
    ~LoopbackPair()
    {
        ksnet::CloseSocket(client);
        ksnet::CloseSocket(server);
        ksnet::CloseSocket(listener);
    }
    LoopbackPair(const LoopbackPair&) = delete;
    LoopbackPair& operator=(const LoopbackPair&) = delete;
    ksnet::SOCKET listener = ksnet::kInvalidSocket;
    ksnet::SOCKET client = ksnet::kInvalidSocket;
    ksnet::SOCKET server = ksnet::kInvalidSocket;
};

}  // namespace kstest
