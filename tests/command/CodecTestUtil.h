// Helpers shared by the command codec tests: real protobuf and jsoncpp on the
// bytes our codec produces, a captured stdout, and the family round-trip case
// every family's table is made of.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "command/messages/DataBuffer.h"
#include "command/messages/MessageHeader.h"
#include "command/sdk_serialize/DifferentProtocol.h"
#include "tests/support/CommandRecords.h"

namespace codectest {

inline std::string Bytes(const std::shared_ptr<DataBuffer>& b)
{
    return b && b->data && b->length > 0 ? std::string(b->data, static_cast<size_t>(b->length)) : std::string();
}

inline std::shared_ptr<DataBuffer> Buffer(const std::string& bytes)
{
    return std::make_shared<DataBuffer>(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Splits a delimited record into its varint length and body with our own
// varint reader, so that protobuf only ever sees the envelope itself.
inline bool SplitDelimited(const std::string& bytes, std::string* body)
{
    std::string rest = bytes;
    return kstest::TakeRecord(&rest, body) && rest.empty();
}

inline bool ParseEnvelope(const std::string& bytes, bool delimited, KavroMessage* envelope)
{
    std::string body = bytes;
    if (delimited && !SplitDelimited(bytes, &body))
        return false;
    return envelope->ParseFromString(body);
}

inline Json::Value ParseJson(const std::string& text)
{
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors)) << text;
    return root;
}

inline std::set<std::string> Keys(const Json::Value& object)
{
    std::set<std::string> keys;
    if (object.isObject())
        for (const auto& name : object.getMemberNames())
            keys.insert(name);
    return keys;
}

// Decodes one delimited chunk with a key of its own.
inline std::list<std::shared_ptr<SDK_Message::MessageHeader>> DecodeOnce(const std::string& bytes, bool delimited = true)
{
    static int counter = 0;
    const std::string key = "decode-once-" + std::to_string(++counter);
    auto buffer = Buffer(bytes);
    auto messages = DifferentProtocol::Deserialize(key, buffer, delimited);
    DifferentProtocol::DropKey(key);
    return messages;
}

// Runs f with stdout captured and returns what it printed.
inline std::string Stdout(const std::function<void()>& f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// One row of a family's round-trip table: a filled message, the key set its
// payload must carry, and a check of the decoded message against the sent one
// (fields written but not read come back at their defaults).
struct RoundTripCase {
    std::string name;
    std::function<std::shared_ptr<SDK_Message::MessageHeader>()> make;
    std::set<std::string> written;
    std::function<void(const SDK_Message::MessageHeader& sent, const SDK_Message::MessageHeader& got)> check;
};

// Serialises the case's message, checks the envelope fields and the payload's
// key set, decodes it again and hands both to the case's check.
inline void RunRoundTrip(const RoundTripCase& c)
{
    SCOPED_TRACE(c.name);
    auto message = c.make();
    ASSERT_TRUE(message);
    std::string printed;
    std::shared_ptr<DataBuffer> bytes;
    printed = Stdout([&] { bytes = DifferentProtocol::Serialize(message, true); });
    EXPECT_EQ(printed, "");
    ASSERT_TRUE(bytes) << "nothing written";

    KavroMessage envelope;
    ASSERT_TRUE(ParseEnvelope(Bytes(bytes), true, &envelope));
    EXPECT_EQ(envelope.version(), 69);
    EXPECT_EQ(envelope.cmdtype(), message->cmdType);
    EXPECT_EQ(envelope.cmdnum(), message->cmdNum);
    EXPECT_EQ(static_cast<uint32_t>(envelope.sequence()), message->sequence);
    EXPECT_EQ(envelope.timestamp(), message->timestamp);
    EXPECT_EQ(envelope.payload(), message->text) << "the log text is the payload";
    EXPECT_EQ(Keys(ParseJson(envelope.payload())), c.written);

    auto decoded = DecodeOnce(Bytes(bytes));
    ASSERT_EQ(decoded.size(), 1u);
    const auto& got = *decoded.front();
    EXPECT_EQ(got.version, 69);
    EXPECT_EQ(got.cmdType, message->cmdType);
    EXPECT_EQ(got.cmdNum, message->cmdNum);
    EXPECT_EQ(got.sequence, message->sequence);
    EXPECT_EQ(got.text, envelope.payload());
    c.check(*message, got);
}

// Downcast for checks; fails the test when the decoded class is wrong.
template <class T>
const T& As(const SDK_Message::MessageHeader& m)
{
    const T* t = dynamic_cast<const T*>(&m);
    if (!t) {
        ADD_FAILURE() << "decoded message has the wrong class";
        static const T empty;
        return empty;
    }
    return *t;
}

// A filled header: every round-trip row starts from one.
template <class T>
std::shared_ptr<T> Filled(int cmdType, int cmdNum, uint32_t sequence = 4242)
{
    auto m = std::make_shared<T>();
    SDK_Message::MessageHeader& header = *m;  // some classes hide timestamp
    header.cmdType = static_cast<char>(cmdType);
    header.cmdNum = static_cast<char>(cmdNum);
    header.sequence = sequence;
    header.timestamp = 1700000000123;
    return m;
}

}  // namespace codectest
