#include "command/sdk_serialize/BuilderSupport.h"

#include <chrono>

#include "command/messages/CmdType.h"
#include "command/sdk_serialize/DifferentProtocol.h"
#include "command/transport/FrameLogger.h"
#include "platform/log/Logger.h"

namespace builder {

int64_t NowMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::shared_ptr<DataBuffer> Finish(const std::shared_ptr<SDK_Message::MessageHeader>& message, bool delimited)
{
    auto bytes = DifferentProtocol::Serialize(message, delimited);
    LogSendedFrame(message);
    return bytes;
}

std::shared_ptr<DataBuffer> HeaderOnly(int cmdType, int cmdNum, int sequence, bool delimited)
{
    return Finish(NewMessage<SDK_Message::MessageHeader>(cmdType, cmdNum, sequence), delimited);
}

}  // namespace builder

void LogSendedFrame(std::shared_ptr<SDK_Message::MessageHeader> message)
{
    if (!message || message->cmdType == static_cast<char>(CmdType::Ping))
        return;
    kslog::LogMessage("Common\\sdk_serialize\\ProtocolManager", __LINE__, "LogSendedFrame", kslog::kEvent).stream()
        << FormatFrameLine("Send ", *message);
}
