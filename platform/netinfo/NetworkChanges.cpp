/*
 * Turns rtnetlink multicast messages into a blocking wait that another thread can end. The
 * constructor subscribes, WaitForChanges polls the netlink socket together with an eventfd, and
 * Stop writes to that eventfd. Message contents are not parsed, so a caller told of a change has
 * to read the new state itself.
 */
#include "platform/netinfo/NetworkChanges.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace ks::platform {

namespace {

constexpr unsigned kGroups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                             RTMGRP_IPV6_ROUTE;

}  // namespace

NetworkChangeListener::NetworkChangeListener(CallError* error)
{
    const int sock = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (sock < 0) {
        *error = {errno, "socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE)"};
        return;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = kGroups;
    if (::bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        *error = {errno, "bind(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE)"};
        ::close(sock);
        return;
    }
    stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_ < 0) {
        *error = {errno, "eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)"};
        ::close(sock);
        return;
    }
    // Set last, so Valid() means that both the subscription and the stop eventfd exist.
    socket_ = sock;
}

NetworkChangeListener::~NetworkChangeListener()
{
    if (socket_ >= 0)
        ::close(socket_);
    if (stop_ >= 0)
        ::close(stop_);
}

void NetworkChangeListener::Stop()
{
    if (stop_ < 0)
        return;
    // The counter is never read back, so it stays above zero and each later poll sees it.
    const uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
}

NetworkChangeListener::Wait NetworkChangeListener::WaitForChanges(CallError* error)
{
    // Without a subscription the answer is Stopped at once, with `error` untouched.
    if (socket_ < 0)
        return Wait::Stopped;
    std::vector<char> buffer(16 * 1024);
    for (;;) {
        pollfd fds[2] = {{socket_, POLLIN, 0}, {stop_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            *error = {errno, "poll(netlink)"};
            return Wait::Failed;
        }
        // Looked at first, so a stop wins over changes that arrived together with it.
        if (fds[1].revents)
            return Wait::Stopped;
        bool changed = false;
        // The socket is nonblocking: reading until nothing is left folds a burst of messages into
        // one Changed.
        for (;;) {
            const ssize_t n = ::recv(socket_, buffer.data(), buffer.size(), 0);
            if (n > 0) {
                changed = true;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // ENOBUFS: messages were lost, which is a change all the same.
            if (n < 0 && errno == ENOBUFS) {
                changed = true;
                continue;
            }
            break;
        }
        if (changed)
            return Wait::Changed;
    }
}

}  // namespace ks::platform
