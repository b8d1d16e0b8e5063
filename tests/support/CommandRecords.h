// A sender's command records as they travel: the protobuf envelope behind
// its varint length. Built and taken apart here with our own varint code, so
// that protobuf only ever sees the envelope itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "proto/KavroMessage.pb.h"

namespace kstest {

inline std::string Varint(uint64_t value)
{
    std::string out;
    do {
        uint8_t byte = value & 0x7f;
        value >>= 7;
        if (value)
            byte |= 0x80;
        out.push_back(static_cast<char>(byte));
    } while (value);
    return out;
}

// One record as senders write it: version 69 and a fixed timestamp.
inline std::string CommandRecord(int type, int num, uint32_t sequence, const std::string& json)
{
    KavroMessage envelope;
    envelope.set_version(69);
    envelope.set_cmdtype(type);
    envelope.set_cmdnum(num);
    envelope.set_sequence(static_cast<int32_t>(sequence));
    envelope.set_timestamp(1700000000000);
    envelope.set_payload(json);
    const std::string body = envelope.SerializeAsString();
    return Varint(body.size()) + body;
}

// Takes the first whole record off the front of `buffer` into `body`; false
// (and nothing taken) while it is not all there.
inline bool TakeRecord(std::string* buffer, std::string* body)
{
    uint64_t length = 0;
    size_t i = 0;
    for (; i < buffer->size() && i < 10; ++i) {
        length |= static_cast<uint64_t>(static_cast<uint8_t>((*buffer)[i]) & 0x7f) << (7 * i);
        if ((static_cast<uint8_t>((*buffer)[i]) & 0x80) == 0)
            break;
    }
    if (i >= buffer->size() || buffer->size() - i - 1 < length)
        return false;
    *body = buffer->substr(i + 1, length);
    buffer->erase(0, i + 1 + length);
    return true;
}

}  // namespace kstest
