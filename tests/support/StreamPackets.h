// The projection stream's packets as a sender writes them: a video packet is
// its length, sequence number and timestamp (32-bit big-endian each) and then
// the payload; an audio packet its length and timestamp and then the payload.
// The length is given apart from the payload, so that a case can announce
// another length than it sends. Bytes is any vector of 8-bit values.
#pragma once

#include <cstdint>
#include <vector>

namespace kstest {

template <class Bytes>
void PutBe32(Bytes& b, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        b.push_back(static_cast<typename Bytes::value_type>(static_cast<uint8_t>(v >> (8 * i))));
}

template <class Bytes = std::vector<char>>
Bytes VideoPacket(int32_t length, uint32_t sequence, uint32_t timestamp, const Bytes& payload)
{
    Bytes b;
    PutBe32(b, static_cast<uint32_t>(length));
    PutBe32(b, sequence);
    PutBe32(b, timestamp);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

template <class Bytes = std::vector<char>>
Bytes AudioPacket(int32_t length, uint32_t timestamp, const Bytes& payload)
{
    Bytes b;
    PutBe32(b, static_cast<uint32_t>(length));
    PutBe32(b, timestamp);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

}  // namespace kstest
