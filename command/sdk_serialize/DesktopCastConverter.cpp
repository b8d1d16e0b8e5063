// Family 12 converters: one class for the request (101) and the response (1).
#include "command/messages/CmdType.h"
#include "command/messages/DesktopCastMessages.h"
#include "command/sdk_serialize/ConverterSupport.h"
#include "command/sdk_serialize/DesktopCastConverter.h"

using namespace SDK_DesktopCast;
using SDK_Message::MessageHeader;

constexpr int kFamily = static_cast<int>(CmdType::DesktopCast);

std::shared_ptr<DataBuffer> DesktopCastMsgToEnvelope(const std::shared_ptr<MessageHeader>& message, bool delimited)
{
    if (!message)
        return {};
    if (message->cmdType != kFamily) {
        cmdcodec::PrintCmdTypeError(message->cmdType);
        return {};
    }
    if (message->cmdNum != 1 && message->cmdNum != 101) {
        cmdcodec::PrintUnknownCmdNum(message->cmdNum);
        return {};
    }
    return cmdcodec::WriteAs<DesktopCastMessage>(message, delimited, [](const auto& m, Json::Value& j) {
        j["isCasting"] = m.isCasting;
        j["roomId"] = m.roomId;
        j["ip"] = m.ip;
        j["port"] = m.port;
        j["count"] = m.count;
    });
}

std::shared_ptr<MessageHeader> DesktopCastEnvelopeToMsg(const KavroMessage& envelope)
{
    if (envelope.cmdtype() != kFamily) {
        cmdcodec::PrintCmdTypeError(envelope.cmdtype());
        return {};
    }
    // The whole field is compared: 257 is not 1, although its low byte is.
    if (envelope.cmdnum() != 1 && envelope.cmdnum() != 101) {
        cmdcodec::PrintUnknownCmdNum(envelope.cmdnum());
        return {};
    }
    return cmdcodec::ReadAs<DesktopCastMessage>(envelope, [](const Json::Value& j, auto& m) {
        m.isCasting = JsonRead::Bool(j, "isCasting");
        m.roomId = JsonRead::String(j, "roomId");
        m.ip = JsonRead::String(j, "ip");
        m.port = JsonRead::Int(j, "port");
        m.count = JsonRead::Int(j, "count");
    });
}
