// The legacy frame codec: an 11-byte big-endian frame header (payload length,
// version, sequence, cmd type, cmd num) followed by a JSON payload whose keys
// are the legacy column of each family's field table.
//
// DifferentProtocol hands messages and received bytes to it only while
// DifferentProtocol::m_IsNewVersion is false, which nothing in the system sets.
//
// Threads: Serialize and the converters run on any thread and keep no state
// (Serialize appends to the message's text, so one message is serialised by
// one thread at a time). Deserialize keeps one decoder per key in a registry
// under one lock; the calls for one key come from one thread at a time.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "cmdhub_export.h"
#include "command/messages/DataBuffer.h"
#include "command/messages/MessageHeader.h"

class CMDHUB_EXPORT TQSTProtocol {
public:
    // The message as one frame, or an empty pointer: an empty message, a
    // family or num without a legacy converter, a message of another class
    // than its num calls for, or a payload longer than a frame can carry
    // (printed "frame payload too long: %d" with a line end).
    static std::shared_ptr<DataBuffer> Serialize(const std::shared_ptr<SDK_Message::MessageHeader>& message);

    // The messages whose frames these bytes complete, in order of arrival.
    // The key's decoder is created on first use. A frame length that cannot
    // be resynchronised (negative, or above the skip cap) resets the key's
    // decoder and sets *streamBroken: the caller should close the connection.
    static std::list<std::shared_ptr<SDK_Message::MessageHeader>> Deserialize(const std::string& key,
                                                                              const std::shared_ptr<DataBuffer>& buffer,
                                                                              bool* streamBroken = nullptr);

    // Forgets the key's decoder, with any partly received frame.
    static void Release(const std::string& key);

    // Frame and message, by cmd type (printed "unkonwn cmd type %d" for a type
    // without legacy family).
    static std::shared_ptr<SDK_Message::MessageHeader> FrameToMsg(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
    static std::shared_ptr<SDK_Message::MessageFrame> MsgToFrame(const std::shared_ptr<SDK_Message::MessageHeader>& message);

protected:
    TQSTProtocol() = default;
    ~TQSTProtocol() = default;
};
