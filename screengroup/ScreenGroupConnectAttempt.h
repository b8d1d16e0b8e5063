// One outgoing connection of the screen group controller: the member's
// command connection to its host, or the host's video connection to an
// invited member's group video server. The controller is every connector's
// observer and hands each report to the role that owns the attempt.
//
// Threads: made and started by its role under the role's lock (its report
// waits for that lock and then finds the attempt in place); destroyed without
// any controller lock and never on its own connector's thread, since
// destroying the connector joins that thread.
#pragma once

#include <memory>
#include <string>

#include "screengroup/SocketBuilder.h"

namespace screengroup {

enum class ConnectPurpose { HostCommand, MemberVideo };

// The user data a connector hands back; owned by its attempt, so it is
// freed whether or not the connector ever reports.
struct ConnectTag {
    ConnectPurpose purpose;
    std::string uuid;  // the invited member's (MemberVideo)
};

// The connector is declared last so that it is destroyed first, joining the
// worker that may still read the tag.
struct ConnectAttempt {
    std::unique_ptr<ConnectTag> tag;
    std::unique_ptr<SocketBuilder> builder;
};

// An attempt at `ip`:`port`, reporting to `observer`; not started.
std::unique_ptr<ConnectAttempt> MakeConnectAttempt(const std::string& ip, unsigned short port, ConnectPurpose purpose,
                                                   std::string uuid, ISocketBuilder* observer);

}  // namespace screengroup
