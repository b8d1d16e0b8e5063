/*
 * Takes an outgoing message through its last steps: the header is stamped, the message serialised
 * and then logged, and the bytes go back to the caller.
 */
#include "command/sdk_serialize/BuilderSupport.h"

#include <chrono>

#include "command/sdk_serialize/DifferentProtocol.h"
#include "command/transport/FrameLogger.h"

namespace builder {

int64_t NowMilliseconds()
{
    using namespace std::chrono;
    // Wall-clock time, which can jump back when the system clock is set.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::shared_ptr<DataBuffer> Finish(const std::shared_ptr<SDK_Message::MessageHeader>& message, bool delimited)
{
    auto bytes = DifferentProtocol::Serialize(message, delimited);
    // Must follow Serialize: the envelope writer fills the message's text, which NewMessage left
    // empty.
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
    WriteFrameLine("Common\\sdk_serialize\\ProtocolManager", __LINE__, "LogSendedFrame", "Send ", message);
}
