// The steps every ProtocolManager builder shares (internal to Cmdhub).
#pragma once

#include <cstdint>
#include <memory>

#include "command/messages/DataBuffer.h"
#include "command/messages/MessageHeader.h"

namespace builder {

// System time in milliseconds since 1970-01-01 UTC.
int64_t NowMilliseconds();

// A default-constructed T with version 69, the builder's cmd type and num, the
// sequence, the millisecond clock and an empty log text.
template <class T>
std::shared_ptr<T> NewMessage(int cmdType, int cmdNum, int sequence)
{
    auto message = std::make_shared<T>();
    // Through the base: some classes hide the header's timestamp with one of
    // their own.
    SDK_Message::MessageHeader& header = *message;
    header.version = 69;
    header.cmdType = static_cast<char>(cmdType);
    header.cmdNum = static_cast<char>(cmdNum);
    header.sequence = static_cast<uint32_t>(sequence);
    header.timestamp = NowMilliseconds();
    header.text.clear();
    return message;
}

// Serialises (length-prefixed for the command channel, bare for a UDP
// datagram), writes the "Send " line and returns the bytes unexamined.
std::shared_ptr<DataBuffer> Finish(const std::shared_ptr<SDK_Message::MessageHeader>& message, bool delimited = true);

// A header-only message (a plain SDK_Message::MessageHeader), built and finished.
std::shared_ptr<DataBuffer> HeaderOnly(int cmdType, int cmdNum, int sequence, bool delimited = true);

}  // namespace builder

// The "Send " line of a built message; nothing for a Ping.
void LogSendedFrame(std::shared_ptr<SDK_Message::MessageHeader> message);
