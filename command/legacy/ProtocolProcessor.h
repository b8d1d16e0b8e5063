// The legacy frame decoder of one byte stream, its process-wide registry by
// stream key, and the frame encoder.
//
// Frame: 11-byte big-endian header (payload length as signed 32 bits, version
// byte, sequence as unsigned 32 bits, cmd type byte, cmd num byte), then the
// payload. Only a payload of 1 to kMaxFramePayloadBytes bytes is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "cmdhub_export.h"
#include "command/messages/DataBuffer.h"
#include "command/messages/MessageHeader.h"

namespace SDK_Message {

constexpr int32_t kFrameHeaderBytes = 11;
// Largest payload a frame keeps; peers never send more.
constexpr int32_t kMaxFramePayloadBytes = 32766;
// Largest length the decoder skips over (without allocating) to stay in step
// with the stream; a longer one means the stream is broken.
constexpr int32_t kMaxSkippedFrameBytes = 4 * 1024 * 1024;

// Decoder state of one stream key. Not locked: the calls for one key come
// from one thread at a time (the thread that reads that connection).
class CMDHUB_EXPORT ProtocolProcessor {
public:
    explicit ProtocolProcessor(std::string key);

    // The frames these bytes complete, oldest first. A header of length 0
    // gives a frame without payload at once; one above the payload limit
    // gives a frame without payload at once and its length is then skipped.
    // A negative length, or one above kMaxSkippedFrameBytes, cannot be
    // resynchronised: the state is reset, *broken set, and the bytes after it
    // in this call are not decoded (frames completed before are returned).
    std::list<std::shared_ptr<MessageFrame>> Decode(const std::shared_ptr<DataBuffer>& buffer, bool* broken = nullptr);

    const std::string key;
    int32_t payloadOffset = 0;
    int32_t state = 0;  // 0 to 10 header bytes, 11 payload, 12 skipping
    std::shared_ptr<MessageFrame> frame;

private:
    int32_t m_skipLeft = 0;
};

// The key's processor, created on first use (under the registry lock).
CMDHUB_EXPORT std::shared_ptr<ProtocolProcessor> GetProtocolProcessor(const std::string& key);
// Forgets the key's processor; a call still decoding with it keeps it alive.
CMDHUB_EXPORT void ReleaseProtocolProcessor(const std::string& key);
// Whether the key has a processor.
CMDHUB_EXPORT bool HasProtocolProcessor(const std::string& key);

// The frame's bytes, or an empty pointer for an empty frame.
CMDHUB_EXPORT std::shared_ptr<DataBuffer> EncodeMessageFrame(const std::shared_ptr<MessageFrame>& frame);

}  // namespace SDK_Message
