#include "command/legacy/TQSTProtocol.h"

#include "platform/log/Logger.h"

std::shared_ptr<DataBuffer> TQSTProtocol::Serialize(const std::shared_ptr<SDK_Message::MessageHeader>& message)
{
    if (message)
        KSLOG(2) << "legacy frame codec not available: " << static_cast<int>(message->cmdType) << "/"
                 << static_cast<int>(message->cmdNum) << " not serialised";
    return {};
}

std::list<std::shared_ptr<SDK_Message::MessageHeader>> TQSTProtocol::Deserialize(
    const std::string& key, const std::shared_ptr<DataBuffer>& buffer)
{
    if (buffer && buffer->length > 0)
        KSLOG(2) << "legacy frame codec not available: " << buffer->length << " bytes of " << key << " not decoded";
    return {};
}
