// Wire bytes written by hand from the schema (field tags 08 10 18 20 28 32), so
// that the format is pinned independently of our own codec.
#include <string>

#include <gtest/gtest.h>

#include "CodecTestUtil.h"
#include "command/messages/SessionMessages.h"
#include "command/sdk_serialize/ProtocolManager.h"

using namespace codectest;

namespace {
std::string Hex(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes)
        s.push_back(static_cast<char>(b));
    return s;
}

// The Ping answer at 1700000000123 ms: version 69, cmd type, num and sequence 0
// (zero fields are not written), timestamp, and the header-only payload.
// jsoncpp's styled text indents with one tab.
const std::string kPingPayload = "{\n\t\"timestamp\" : 1700000000123\n}\n";
const std::string kPingBytes = Hex({0x2c,                                    // length 44
                                    0x08, 0x45,                              // version 69
                                    0x28, 0xfb, 0xd0, 0x95, 0xff, 0xbc, 0x31,  // timestamp
                                    0x32, 0x21}) +                           // payload, 33 bytes
                               kPingPayload;

// 1/106 with sequence 0x80000000 (a negative int32: ten-byte varint).
const std::string kCountPayload = "{\n\t\"numOfWindows\" : 3\n}\n";
const std::string kCountBody = Hex({0x08, 0x45, 0x10, 0x01, 0x18, 0x6a,                        //
                                    0x20, 0x80, 0x80, 0x80, 0x80, 0xf8, 0xff, 0xff, 0xff, 0xff, 0x01,  //
                                    0x28, 0x05, 0x32, 0x18}) +
                               kCountPayload;
}  // namespace

TEST(EnvelopeGolden, PingAnswerMatchesTheHandBuiltBytes)
{
    auto ping = std::make_shared<SDK_Message::MessageHeader>();
    ping->timestamp = 1700000000123;
    EXPECT_EQ(Bytes(DifferentProtocol::Serialize(ping, true)), kPingBytes);
    EXPECT_EQ(ping->text, kPingPayload);
    EXPECT_EQ(Bytes(DifferentProtocol::Serialize(ping, false)), kPingBytes.substr(1));

    auto got = DecodeOnce(kPingBytes);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got.front()->version, 69);
    EXPECT_EQ(got.front()->cmdType, 0);
    EXPECT_EQ(got.front()->timestamp, 1700000000123);
}

TEST(EnvelopeGolden, PingBuilderWritesTheSameLayoutWithTheCurrentTime)
{
    const std::string bytes = Bytes(ProtocolManager::Ping());
    KavroMessage envelope;
    ASSERT_TRUE(ParseEnvelope(bytes, true, &envelope));
    // 08 45 then straight to 28: no cmd type, num or sequence on the wire.
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes.substr(1, 3), Hex({0x08, 0x45, 0x28}));
    EXPECT_GT(envelope.timestamp(), int64_t(1) << 32) << "milliseconds, not seconds";
    EXPECT_EQ(ParseJson(envelope.payload())["timestamp"].asInt64(), envelope.timestamp());
}

TEST(EnvelopeGolden, NegativeSequenceTravelsAsTheTenByteVarintOfItsBitPattern)
{
    auto m = std::make_shared<SDK_Session::DisplayCountMessage>();
    m->cmdType = 1;
    m->cmdNum = 106;
    m->sequence = 0x80000000u;
    m->timestamp = 5;
    m->numOfWindows = 3;
    const std::string bare = Bytes(DifferentProtocol::Serialize(m, false));
    EXPECT_EQ(bare, kCountBody);
    const std::string delimited = Bytes(DifferentProtocol::Serialize(m, true));
    EXPECT_EQ(delimited, Hex({static_cast<int>(kCountBody.size())}) + kCountBody);

    auto got = DecodeOnce(delimited);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got.front()->sequence, 0x80000000u);
    EXPECT_EQ(As<SDK_Session::DisplayCountMessage>(*got.front()).numOfWindows, 3);
}
