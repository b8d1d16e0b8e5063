/*
 * Turns a received byte stream into message frames, turns frames back into bytes, and keeps one
 * decoder per stream key in a shared map. Decoding is a state machine fed byte by byte; the
 * unfinished frame and the position in it stay in the processor between calls, so a frame may be
 * split over many buffers. Buffers of one stream must therefore reach the same processor in
 * arrival order, one call at a time, because the map's mutex covers lookup and not decoding.
 * Encoding writes the same 11-byte header and needs no shared state.
 */
#include "command/legacy/ProtocolProcessor.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "command/transport/PeerLog.h"
#include "platform/log/Logger.h"

namespace SDK_Message {
namespace {

std::mutex g_processorsMutex;
// The map shares ownership, so a processor that a caller still holds outlives its removal from
// here.
std::map<std::string, std::shared_ptr<ProtocolProcessor>> g_processors;

// Writing single bytes keeps the result independent of the host's byte order and of alignment,
// which matters at offset 5. For example, 258 becomes 00 00 01 02.
void PutBigEndian32(char* p, uint32_t v)
{
    p[0] = static_cast<char>(v >> 24);
    p[1] = static_cast<char>(v >> 16);
    p[2] = static_cast<char>(v >> 8);
    p[3] = static_cast<char>(v);
}

}  // namespace

ProtocolProcessor::ProtocolProcessor(std::string k) : key(std::move(k)) {}

// Consumes the buffer and returns the frames it completed, possibly none. When broken is set,
// frames finished earlier in the same buffer are still returned and the bytes after the bad header
// are dropped.
std::list<std::shared_ptr<MessageFrame>> ProtocolProcessor::Decode(const std::shared_ptr<DataBuffer>& buffer,
                                                                    bool* broken)
{
    std::list<std::shared_ptr<MessageFrame>> out;
    if (broken)
        *broken = false;
    // Empty input leaves a half-read frame untouched, so the stream can go on with the next
    // buffer.
    if (!buffer || !buffer->data || buffer->length <= 0)
        return out;
    // Read as unsigned: with a signed char, a byte of 0x80 or more would sign-extend and overwrite
    // the higher bits when it is combined below.
    const auto* p = reinterpret_cast<const uint8_t*>(buffer->data);
    const int32_t n = buffer->length;
    int32_t pos = 0;
    while (pos < n) {
        switch (state) {
        case 0:
            // Each header gets a new frame, since the sequence bytes are combined with OR and
            // leftover bits would corrupt them.
            frame = std::make_shared<MessageFrame>();
            frame->length = static_cast<int32_t>(static_cast<uint32_t>(p[pos++]) << 24);
            state = 1;
            break;
        case 1:
        case 2:
        case 3:
            // States 1, 2 and 3 shift by 16, 8 and 0 bits, so the bytes 00 00 01 02 give 258. A
            // first byte of 0x80 or more makes the length negative, which state 10 checks for.
            frame->length = static_cast<int32_t>(static_cast<uint32_t>(frame->length) |
                                                 static_cast<uint32_t>(p[pos++]) << (8 * (3 - state)));
            ++state;
            break;
        case 4:
            frame->version = static_cast<char>(p[pos++]);
            state = 5;
            break;
        case 5:
        case 6:
        case 7:
        case 8:
            // States 5 to 8 shift by 24, 16, 8 and 0 bits, the byte order that PutBigEndian32
            // writes.
            frame->sequence |= static_cast<uint32_t>(p[pos++]) << (8 * (8 - state));
            ++state;
            break;
        case 9:
            frame->cmdType = static_cast<char>(p[pos++]);
            state = 10;
            break;
        case 10: {
            // The length is judged only after this last header byte, so a frame that goes out
            // without its payload still carries its type and number.
            frame->cmdNum = static_cast<char>(p[pos++]);
            const int32_t length = frame->length;
            if (length > 0 && length <= kMaxFramePayloadBytes) {
                // The size check comes first, so the length field cannot ask for more than
                // kMaxFramePayloadBytes. The array is exactly length bytes with no terminator, so
                // readers have to go by the length.
                frame->payload.reset(new char[static_cast<size_t>(length)]());
                payloadOffset = 0;
                state = 11;
                break;
            }
            // With such a length the start of the next header cannot be found. The state goes back
            // to 0, so a caller that keeps feeding this stream would have its next byte read as
            // the start of a header.
            if (length < 0 || length > kMaxSkippedFrameBytes) {
                KSLOG(3) << "legacy stream " << key << " broken: frame length " << length;
                frame.reset();
                state = 0;
                if (broken)
                    *broken = true;
                return out;
            }
            // The frame goes out without its payload; an oversized payload is
            // stepped over, so the next header is read where it really starts.
            frame->length = 0;
            out.push_back(std::move(frame));
            frame.reset();
            if (length > 0) {
                KSLOG_PEER(2) << "legacy stream " << key << ": skipping a payload of " << length << " bytes";
                // The payload may reach past this buffer: with 5000 bytes to skip and 1200 left
                // here, 3800 carry over to later calls.
                m_skipLeft = length;
                state = 12;
            } else {
                state = 0;
            }
            break;
        }
        case 11: {
            // Copies what both the buffer and the payload allow. A 10-byte payload with 4 bytes
            // here copies 4, and the next buffer supplies the other 6.
            const int32_t take = std::min(n - pos, frame->length - payloadOffset);
            std::memcpy(frame->payload.get() + payloadOffset, p + pos, static_cast<size_t>(take));
            payloadOffset += take;
            pos += take;
            if (payloadOffset == frame->length) {
                out.push_back(std::move(frame));
                frame.reset();
                state = 0;
            }
            break;
        }
        case 12: {
            const int32_t take = std::min(n - pos, m_skipLeft);
            m_skipLeft -= take;
            pos += take;
            if (m_skipLeft == 0)
                state = 0;
            break;
        }
        // Consumes no byte, so the current one is read again as the first byte of a header.
        default:
            std::printf("%s: reset decode status", key.c_str());
            std::fflush(stdout);
            state = 0;
            break;
        }
    }
    return out;
}

std::shared_ptr<ProtocolProcessor> GetProtocolProcessor(const std::string& key)
{
    std::lock_guard<std::mutex> lock(g_processorsMutex);
    // The lookup inserts an empty pointer for a new key and it is filled under the same lock, so
    // two threads asking at once get the same processor.
    auto& processor = g_processors[key];
    if (!processor)
        processor = std::make_shared<ProtocolProcessor>(key);
    return processor;
}

// The next lookup of this key creates a processor in state 0, so a half-read frame does not leak
// into a new stream with the same key. An unknown key is ignored.
void ReleaseProtocolProcessor(const std::string& key)
{
    std::lock_guard<std::mutex> lock(g_processorsMutex);
    g_processors.erase(key);
}

bool HasProtocolProcessor(const std::string& key)
{
    std::lock_guard<std::mutex> lock(g_processorsMutex);
    // count does not insert, unlike the [] lookup, so asking leaves the map unchanged.
    return g_processors.count(key) != 0;
}

std::shared_ptr<DataBuffer> EncodeMessageFrame(const std::shared_ptr<MessageFrame>& frame)
{
    if (!frame)
        return {};
    // A missing payload or a negative length is sent as zero, so the length field matches the
    // bytes that follow. Otherwise the payload must hold at least length bytes. Decode passes
    // frames longer than kMaxFramePayloadBytes on without their payload.
    const int32_t length = frame->payload ? std::max<int32_t>(frame->length, 0) : 0;
    auto buffer = std::make_shared<DataBuffer>(kFrameHeaderBytes + length);
    char* p = buffer->data;
    PutBigEndian32(p, static_cast<uint32_t>(length));
    p[4] = frame->version;
    PutBigEndian32(p + 5, frame->sequence);
    p[9] = frame->cmdType;
    p[10] = frame->cmdNum;
    if (length > 0)
        std::memcpy(p + kFrameHeaderBytes, frame->payload.get(), static_cast<size_t>(length));
    // Header plus payload: a 3-byte payload gives 14.
    buffer->length = kFrameHeaderBytes + length;
    return buffer;
}

}  // namespace SDK_Message
