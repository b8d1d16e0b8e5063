// The frame log: one line per message received or built, Pings excepted:
//   "Recv " or "Send ", cmd type, "(", family name, ") cmd. Cmd num: ", cmd num,
//   " ", and the message's log text.
// The values of "pinCode" and "token" are masked in these lines (not in the
// message and not on the wire): pin codes and upload tokens admit a peer.
#pragma once

#include <memory>
#include <string>

#include "cmdhub_export.h"
#include "command/messages/MessageHeader.h"

class CMDHUB_EXPORT FrameLogger {
public:
    // Called by the command server for every decoded message.
    static void LogReceivedFrame(std::shared_ptr<SDK_Message::MessageHeader> message);
};

// Family name printed in frame logs; empty for 2, 10, 12 and above, negatives.
CMDHUB_EXPORT std::string GetCmdTypeName(int cmdType);

// The line after the prefix, secrets masked (internal, shared with the builders).
std::string FormatFrameLine(const char* prefix, const SDK_Message::MessageHeader& message);
// The log text with the values of "pinCode" and "token" replaced by "***".
CMDHUB_EXPORT std::string MaskFrameSecrets(const std::string& text);
