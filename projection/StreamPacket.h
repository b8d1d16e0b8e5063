// Packets of a sender's video and audio stream connections and the framer
// that cuts the byte stream into them.
//
// Video connection: packets of a 12-byte header (length, sequence, timestamp)
// and `length` payload bytes, one compressed frame each. Audio connection:
// an 8-byte header (length, timestamp) and one AAC packet. All header fields
// are 32-bit big-endian; length is read as signed. The receiver never writes
// to these connections.
//
// A framer belongs to one connection and is used by that connection's
// server thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "viewdeck_export.h"

// The largest video frame a connection accepts. A 4K access unit of a
// screen stream stays well below it; a larger length is a broken or hostile
// sender, and its connection is dropped rather than allowed to size an
// allocation.
constexpr int kMaxVideoPacketBytes = 16 * 1024 * 1024;
// The largest audio packet delivered. A longer announced packet is skipped
// by its length, so the next header is read where it really starts.
constexpr int kMaxAudioPacketBytes = 65535;
// Zeroed bytes after every payload (decoders read a little past the end).
constexpr int kPacketPadding = 32;

// A video packet being reassembled.
struct VIEWDECK_EXPORT HighVerionStreamPacket {
    // `length` is between 1 and kMaxVideoPacketBytes; the buffer is
    // length + kPacketPadding zero-filled bytes.
    HighVerionStreamPacket(int length, uint32_t sequence, uint32_t timestamp);
    int length;
    uint32_t sequence;
    uint32_t timestamp;
    int received = 0;
    std::unique_ptr<char[]> data;
};

// An audio packet being reassembled.
struct VIEWDECK_EXPORT StreamPacket {
    // `length` is between 1 and kMaxAudioPacketBytes.
    StreamPacket(int length, uint32_t timestamp);
    int length;
    uint32_t timestamp;
    int received = 0;
    std::unique_ptr<char[]> data;
};

class VIEWDECK_EXPORT StreamFramer {
public:
    // One complete packet: payload is null and length 0 for an empty packet
    // (a header announcing 0 or a negative length). `sequence` is 0 for audio.
    // The payload is valid only during the call.
    using PacketSink = std::function<void(uint32_t sequence, uint32_t timestamp, char* payload, int length)>;

    explicit StreamFramer(bool isVideo);

    // Consumes bytes in order, calling `sink` for every packet they complete.
    // Returns false, and consumes nothing more, when the stream cannot go on
    // (a video length above kMaxVideoPacketBytes, or a packet buffer that
    // cannot be allocated); the caller drops the connection.
    bool Consume(const char* bytes, size_t count, const PacketSink& sink);

    // For the caller's log line after a false Consume.
    int RejectedLength() const { return m_rejectedLength; }

private:
    enum class State { Header, Payload, Skip, Failed };

    bool HeaderComplete(const PacketSink& sink);

    const bool m_isVideo;
    const size_t m_headerSize;
    State m_state = State::Header;
    unsigned char m_header[12] = {};
    size_t m_headerFill = 0;
    // The packet being filled; released after delivery.
    std::shared_ptr<HighVerionStreamPacket> m_video;
    std::shared_ptr<StreamPacket> m_audio;
    // Payload bytes still to skip of an oversized audio packet.
    int64_t m_skipLeft = 0;
    int m_rejectedLength = 0;
};
