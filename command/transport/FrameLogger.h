// The frame log: one line per message received or built, Pings excepted:
//   "Recv " or "Send ", cmd type, "(", family name, ") cmd. Cmd num: ", cmd num,
//   " ", and the message's log text.
// The values of "pinCode" and "token" are masked in these lines (not in the
// message and not on the wire): pin codes and upload tokens admit a peer.
// The log text is a peer's payload, or holds what a peer sent: it is cut
// after kMaxLoggedTextBytes (at a character), the line saying how many bytes
// were left out, and shown as plain text (PlainPeerText: its line breaks and
// other control characters as blanks). Lines written while the receiver
// handles a connection's message are paced with that connection's (PeerLog).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "cmdhub_export.h"
#include "command/messages/MessageHeader.h"

class CMDHUB_EXPORT FrameLogger {
public:
    // Enough for every message of a normal session whole (a connect request
    // or a file share's list of a dozen files). A peer's 512 KiB payload
    // would otherwise fill each line that shows it up to glog's own cut at
    // 30000 bytes.
    static constexpr std::size_t kMaxLoggedTextBytes = 2048;

    // Called by the command server for every decoded message.
    static void LogReceivedFrame(std::shared_ptr<SDK_Message::MessageHeader> message);
};

// Family name printed in frame logs; empty for 2, 10, 12 and above, negatives.
CMDHUB_EXPORT std::string GetCmdTypeName(int cmdType);

// The line after the prefix, secrets masked, plain and cut (internal, shared
// with the builders).
std::string FormatFrameLine(const char* prefix, const SDK_Message::MessageHeader& message);
// Writes the frame line of `message` (none for a Ping or null) as logged
// from `file` and `function`, when the thread's connection's pace admits it
// (internal, shared with the builders).
void WriteFrameLine(const char* file, int line, const char* function, const char* prefix,
                    const std::shared_ptr<SDK_Message::MessageHeader>& message);
// The log text with the values of "pinCode" and "token" replaced by "***".
CMDHUB_EXPORT std::string MaskFrameSecrets(const std::string& text);
