// Listening sockets on 127.0.0.1 for the connector and client tests: an
// ordinary one, and one whose accept queue is full, so that a further
// handshake is dropped and a connect to it never completes.
#pragma once

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "tests/support/LoopbackClient.h"

namespace sgtest {

class Listener {
public:
    explicit Listener(int backlog = 5)
    {
        fd_ = kstest::BindLoopback(SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, backlog);
        port_ = kstest::LocalPort(fd_);
    }
    ~Listener() { close(fd_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    unsigned short port() const { return port_; }
    // One pending connection as a non-blocking socket, -1 when none.
    int Accept() { return accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); }

private:
    int fd_ = -1;
    unsigned short port_ = 0;
};

// Backlog 0 holds one queued connection; the one made here fills it.
class SilentListener {
public:
    SilentListener() : listener_(0) { filler_.Connect(listener_.port()); }
    unsigned short port() const { return listener_.port(); }

private:
    Listener listener_;
    kstest::LoopbackClient filler_;
};

}  // namespace sgtest
