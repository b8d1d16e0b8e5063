// A viewer of the group video stream for the tests: a loopback client whose
// thread reads packets as the wire format says (8-byte header, payload) and
// keeps them, so the test compares bytes, order and timestamps.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LoopbackClient.h"

namespace sgtest {

struct WirePacket {
    uint32_t timestamp = 0;
    std::string payload;
    // When the viewer had read it whole; not part of what it is.
    std::chrono::steady_clock::time_point received{};
    bool operator==(const WirePacket& o) const { return timestamp == o.timestamp && payload == o.payload; }
};

// A packet header of the wire format: length and timestamp, big-endian.
inline std::string Header(uint32_t length, uint32_t timestamp)
{
    std::string h(8, '\0');
    for (int i = 0; i < 4; ++i) {
        h[static_cast<size_t>(i)] = static_cast<char>(length >> (24 - 8 * i));
        h[static_cast<size_t>(4 + i)] = static_cast<char>(timestamp >> (24 - 8 * i));
    }
    return h;
}

// One packet of the wire format, as a group video server writes it.
inline std::string Packet(const std::string& payload, uint32_t timestamp)
{
    return Header(static_cast<uint32_t>(payload.size()), timestamp) + payload;
}

// A frame's bytes as a string (the payloads come back as strings).
inline std::string Text(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class GroupViewer {
public:
    // Connects from `source` (null: any loopback address) and starts reading;
    // receiveBuffer > 0 shrinks the receive buffer first.
    bool Connect(unsigned short port, const char* address = "127.0.0.1", const char* source = nullptr,
                 int receiveBuffer = 0)
    {
        if (!client_.Connect(port, receiveBuffer, address, source))
            return false;
        // A server may send nothing for long (its sender paused): only its
        // close, or this viewer's destructor, ends the reader.
        client_.SetReceiveTimeout(0);
        reader_ = std::thread([this] { Read(); });
        return true;
    }
    ~GroupViewer()
    {
        stop_.store(true);
        ::shutdown(client_.fd(), SHUT_RDWR);
        if (reader_.joinable())
            reader_.join();
    }
    std::vector<WirePacket> Packets()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return packets_;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return packets_.size();
    }
    // The server closed the stream (or it broke).
    bool Ended() const { return ended_.load(); }
    // A reader that pauses: no packet is read after the one under way, until
    // it goes on.
    void Pause(bool paused) { paused_.store(paused); }
    // A slow reader: it reads a KiB at a time and waits this long after each.
    void Throttle(std::chrono::microseconds perKiB) { perKiB_.store(perKiB.count()); }
    // This end's port (the server's view of the viewer is address and port).
    unsigned short LocalPort() const
    {
        sockaddr_in own{};
        socklen_t length = sizeof(own);
        getsockname(client_.fd(), reinterpret_cast<sockaddr*>(&own), &length);
        return ntohs(own.sin_port);
    }

private:
    void Read()
    {
        for (;;) {
            while (paused_.load() && !stop_.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const std::string header = client_.Receive(8);
            if (header.size() < 8)
                break;
            auto field = [&](int at) {
                const auto* b = reinterpret_cast<const unsigned char*>(header.data() + at);
                return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
            };
            WirePacket p;
            const uint32_t length = field(0);
            p.timestamp = field(4);
            const long long perKiB = perKiB_.load();
            if (perKiB == 0) {
                p.payload = client_.Receive(length);
            } else {
                // A KiB at a time, as a narrow link brings them.
                while (p.payload.size() < length) {
                    const std::string piece = client_.Receive(std::min<uint32_t>(1024, length - p.payload.size()));
                    if (piece.empty())
                        break;
                    p.payload += piece;
                    std::this_thread::sleep_for(
                        std::chrono::microseconds(perKiB * static_cast<long long>(piece.size()) / 1024));
                }
            }
            if (p.payload.size() < length)
                break;
            p.received = std::chrono::steady_clock::now();
            std::lock_guard<std::mutex> lock(mutex_);
            packets_.push_back(std::move(p));
        }
        ended_.store(true);
    }

    kstest::LoopbackClient client_;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<WirePacket> packets_;
    std::atomic<bool> ended_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> stop_{false};
    std::atomic<long long> perKiB_{0};
};

}  // namespace sgtest
