/*
 * Cuts a connection's byte stream into packets with a state machine that keeps its place between
 * calls, so a header or payload may be split anywhere across reads. Consume gathers header bytes,
 * and HeaderComplete turns a full header into a buffer to fill, a stretch to skip, an empty packet
 * or a failure. A finished payload goes to the sink, and the next header follows.
 */
#include "projection/StreamPacket.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/log/Logger.h"

namespace {

uint32_t BigEndian32(const unsigned char* p)
{
    // Bytes 0, 0, 1, 2 give 258. Widening before the shift keeps a first byte of 128 or more from
    // overflowing int.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The caller keeps length within its cap, so length + padding cannot overflow.
std::unique_ptr<char[]> ZeroedBuffer(int length)
{
    // The trailing parentheses zero the buffer, padding included. A failed allocation gives null
    // instead of an exception, and HeaderComplete tests for it.
    return std::unique_ptr<char[]>(new (std::nothrow) char[size_t(length) + kPacketPadding]());
}

}  // namespace

HighVerionStreamPacket::HighVerionStreamPacket(int length, uint32_t sequence, uint32_t timestamp)
    : length(length), sequence(sequence), timestamp(timestamp), data(ZeroedBuffer(length))
{
}

StreamPacket::StreamPacket(int length, uint32_t timestamp)
    : length(length), timestamp(timestamp), data(ZeroedBuffer(length))
{
}

StreamFramer::StreamFramer(bool isVideo) : m_isVideo(isVideo), m_headerSize(isVideo ? 12 : 8) {}

bool StreamFramer::Consume(const char* bytes, size_t count, const PacketSink& sink)
{
    size_t at = 0;
    while (at < count) {
        switch (m_state) {
        case State::Failed:
            return false;
        case State::Header:
            m_header[m_headerFill++] = static_cast<unsigned char>(bytes[at++]);
            if (m_headerFill == m_headerSize && !HeaderComplete(sink))
                return false;
            break;
        case State::Payload: {
            char* buffer = m_isVideo ? m_video->data.get() : m_audio->data.get();
            // A reference, so that the count is kept in the packet for the next call.
            int& received = m_isVideo ? m_video->received : m_audio->received;
            const int length = m_isVideo ? m_video->length : m_audio->length;
            // With 600 of 1000 bytes received and 700 at hand, 400 are taken and 300 are left for
            // the next header.
            const size_t take = std::min(count - at, size_t(length - received));
            std::memcpy(buffer + received, bytes + at, take);
            received += int(take);
            at += take;
            if (received == length) {
                // The state and the packet member are reset before the sink runs, so the framer is
                // ready for the next header whatever the sink does.
                m_state = State::Header;
                if (m_isVideo) {
                    auto packet = std::move(m_video);
                    if (sink)
                        sink(packet->sequence, packet->timestamp, packet->data.get(), packet->length);
                } else {
                    auto packet = std::move(m_audio);
                    if (sink)
                        sink(0, packet->timestamp, packet->data.get(), packet->length);
                }
            }
            break;
        }
        case State::Skip: {
            const size_t take = size_t(std::min<int64_t>(m_skipLeft, int64_t(count - at)));
            m_skipLeft -= int64_t(take);
            at += take;
            if (m_skipLeft == 0)
                m_state = State::Header;
            break;
        }
        }
    }
    return m_state != State::Failed;
}

bool StreamFramer::HeaderComplete(const PacketSink& sink)
{
    m_headerFill = 0;
    // A length field of 0x80000000 or more turns negative here and is delivered as an empty
    // packet; the state stays Header.
    const int length = static_cast<int>(BigEndian32(m_header));
    const uint32_t sequence = m_isVideo ? BigEndian32(m_header + 4) : 0;
    const uint32_t timestamp = BigEndian32(m_header + (m_isVideo ? 8 : 4));
    if (length <= 0) {
        if (sink)
            sink(sequence, timestamp, nullptr, 0);
        return true;
    }
    if (m_isVideo) {
        if (length > kMaxVideoPacketBytes) {
            m_rejectedLength = length;
            m_state = State::Failed;
            return false;
        }
        m_video = std::make_shared<HighVerionStreamPacket>(length, sequence, timestamp);
        if (!m_video->data) {
            m_rejectedLength = length;
            m_state = State::Failed;
            return false;
        }
    } else {
        if (length > kMaxAudioPacketBytes) {
            // Skipping keeps the stream in step: at 65536 bytes the payload is passed over and the
            // next header is read right after it.
            KSLOG(2) << "delete audio data:" << 0 << "," << length;
            m_skipLeft = length;
            m_state = State::Skip;
            return true;
        }
        m_audio = std::make_shared<StreamPacket>(length, timestamp);
        if (!m_audio->data) {
            m_rejectedLength = length;
            m_state = State::Failed;
            return false;
        }
    }
    m_state = State::Payload;
    return true;
}
