// Kernel change messages for links, addresses and routes over rtnetlink.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "device/DeviceLog.h"
#include "device/network/AdapterMonitor.h"

namespace ks::device {

namespace {

constexpr unsigned kGroups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                             RTMGRP_IPV6_ROUTE;

void LogError(int error, const char* call)
{
    KS_DEVICE_LOG(Logi, "AdapterMonitor", fmt::format("Error({}) when {}: {}", error, call, std::strerror(error)));
}

}  // namespace

InterfaceWatch::InterfaceWatch(std::function<void()> onChange) : onChange_(std::move(onChange))
{
    socket_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (socket_ < 0) {
        LogError(errno, "socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE)");
        return;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = kGroups;
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        LogError(errno, "bind(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE)");
        ::close(socket_);
        socket_ = -1;
        return;
    }
    stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_ < 0) {
        LogError(errno, "eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)");
        ::close(socket_);
        socket_ = -1;
        return;
    }
    thread_ = std::thread([this] { Loop(); });
}

InterfaceWatch::~InterfaceWatch()
{
    if (thread_.joinable()) {
        const uint64_t one = 1;
        (void)!::write(stop_, &one, sizeof one);
        thread_.join();
    }
    if (socket_ >= 0)
        ::close(socket_);
    if (stop_ >= 0)
        ::close(stop_);
}

void InterfaceWatch::Loop()
{
    std::vector<char> buffer(16 * 1024);
    for (;;) {
        pollfd fds[2] = {{socket_, POLLIN, 0}, {stop_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            LogError(errno, "poll(netlink)");
            return;
        }
        if (fds[1].revents)
            return;
        // One change comes as several messages (link, addresses, routes):
        // everything waiting now makes one refresh.
        bool changed = false;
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
        if (changed) {
            try {
                onChange_();
            } catch (...) {
                KS_DEVICE_LOG(Loge, "OnInterfaceChange", "Adapter refresh failed");
            }
        }
    }
}

}  // namespace ks::device
