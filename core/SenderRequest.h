// What the controllers that keep a table of senders read from a session message.
#pragma once

#include <memory>

#include "command/messages/SessionMessages.h"

namespace corelet {

// The connect request (session command 1) of an ordinary sender. Null for
// other commands, for a screen-group member's request (the group pages keep
// those), and for a message of the wrong class, which is logged.
std::shared_ptr<SDK_Session::ConnectRequestMessage> SenderConnectRequest(
    char cmdNum, const std::shared_ptr<SDK_Message::MessageHeader>& message);

}  // namespace corelet
