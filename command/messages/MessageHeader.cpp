/*
 * Turns a legacy frame into the header and log text that the message classes inherit. The response
 * bases delegate to MessageHeader and leave their own fields at the defaults, because the payload
 * is copied as text and not parsed.
 */
#include "command/messages/MessageHeader.h"

#include <cstdio>

namespace SDK_Message {

MessageHeader::MessageHeader(const std::shared_ptr<MessageFrame>& frame)
{
    if (!frame)
        return;
    version = frame->version;
    cmdType = frame->cmdType;
    cmdNum = frame->cmdNum;
    sequence = frame->sequence;
    char prefix[32];
    // The casts make %d print the codes as numbers: type 11 and num 1 give "(11, 1)". Even "(-128,
    // -128)" needs only 13 bytes with its terminator.
    std::snprintf(prefix, sizeof prefix, "(%d, %d)", static_cast<int>(cmdType), static_cast<int>(cmdNum));
    text = prefix;
    // A negative length (a corrupt frame) appends nothing rather than reading
    // past the payload.
    if (frame->payload && frame->length > 0)
        text.append(frame->payload.get(), static_cast<size_t>(frame->length));
}

MessageHeader::~MessageHeader() = default;

ResponseMessage::ResponseMessage(const std::shared_ptr<MessageFrame>& frame) : MessageHeader(frame) {}
ResponseMessage::~ResponseMessage() = default;

CloseResponseMessage::CloseResponseMessage(const std::shared_ptr<MessageFrame>& frame) : MessageHeader(frame) {}
CloseResponseMessage::~CloseResponseMessage() = default;

LcxServerResponseMessage::LcxServerResponseMessage(const std::shared_ptr<MessageFrame>& frame)
    : MessageHeader(frame)
{
}
LcxServerResponseMessage::~LcxServerResponseMessage() = default;

}  // namespace SDK_Message
