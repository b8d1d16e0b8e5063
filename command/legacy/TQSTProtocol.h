// The legacy frame codec: an 11-byte big-endian frame header (payload length,
// version, sequence, cmd type, cmd num) followed by a JSON payload.
//
// DifferentProtocol hands messages and received bytes to it only while
// DifferentProtocol::m_IsNewVersion is false, which nothing in the system sets.
// Until its frame decoder and per-family converters are built, both calls log
// that and give nothing: Serialize an empty pointer, Deserialize an empty list.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "cmdhub_export.h"
#include "command/messages/DataBuffer.h"
#include "command/messages/MessageHeader.h"

class CMDHUB_EXPORT TQSTProtocol {
public:
    static std::shared_ptr<DataBuffer> Serialize(const std::shared_ptr<SDK_Message::MessageHeader>& message);
    static std::list<std::shared_ptr<SDK_Message::MessageHeader>> Deserialize(const std::string& key,
                                                                              const std::shared_ptr<DataBuffer>& buffer);
};
