// Which system call failed and why, for the caller to log in its own words.
#pragma once

#include <string>

namespace ks::platform {

struct CallError {
    int error = 0;     // errno of the failure; 0 when nothing failed
    std::string call;  // the call as the log shows it, "socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE)"
};

}  // namespace ks::platform
