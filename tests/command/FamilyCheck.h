// Shared checks for the family codec tests: every family is tested with the
// same tables, through DifferentProtocol and the real protobuf and jsoncpp.
//
// - RoundTripCase: a message with every field away from its default. The check
//   writes it bare, parses the bytes with protobuf, compares the payload's key
//   set and JSON kinds with the family's table, decodes the bytes again and
//   requires the same class, the same header and, written once more, the very
//   same payload: a key that is written but not read (or read into the wrong
//   field) changes the second payload.
// - RejectCase: a message or envelope the family must refuse, with the exact
//   text the codec prints to stdout for it.
// - BuilderCase: a builder's bytes, with the cmd type, num, sequence and the
//   whole payload object expected.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "command/messages/DataBuffer.h"
#include "command/messages/MessageHeader.h"
#include "command/sdk_serialize/EnvelopeCodec.h"

namespace familycheck {

using MessagePtr = std::shared_ptr<SDK_Message::MessageHeader>;

// A sequence above 2^31 and a millisecond time above 2^32: both must travel
// bit for bit.
constexpr uint32_t kSequence = 0x80000011u;
constexpr int64_t kTimestamp = 1700000000123LL;

// A T with the header every case uses.
template <class T>
std::shared_ptr<T> Make(int cmdType, int cmdNum)
{
    auto m = std::make_shared<T>();
    m->version = 69;
    m->cmdType = static_cast<char>(cmdType);
    m->cmdNum = static_cast<char>(cmdNum);
    m->sequence = kSequence;
    m->timestamp = kTimestamp;
    return m;
}

struct RoundTripCase {
    std::string name;
    std::function<MessagePtr()> make;
    // Every key the payload must hold, with its JSON kind; no other key.
    std::vector<std::pair<std::string, Json::ValueType>> keys;
};
void CheckRoundTrip(const RoundTripCase& c);

struct RejectCase {
    std::string name;
    // Encoding: this message gives no bytes. Decoding (when make is empty): an
    // envelope of cmdType/cmdNum with payload "{}" gives no message.
    std::function<MessagePtr()> make;
    int cmdType = 0;
    int cmdNum = 0;
    std::string printed;  // exact stdout text, "" for silence
};
void CheckReject(const RejectCase& c);

// Decodes one bare envelope built by hand (BuildEnvelope of the framework).
std::list<MessagePtr> DecodeBare(int cmdType, int cmdNum, const std::string& payload, std::string* printed = nullptr);

struct BuilderCase {
    std::string name;
    std::function<std::shared_ptr<DataBuffer>()> build;
    int cmdType;
    int cmdNum;
    uint32_t sequence;
    // The whole payload object; "" for a header-only message, whose payload
    // must be {"timestamp": the envelope's timestamp}.
    std::string payload;
};
void CheckBuilder(const BuilderCase& c);

// Runs fn with stdout redirected into a file and returns what was printed.
std::string CaptureStdout(const std::function<void()>& fn);

}  // namespace familycheck
