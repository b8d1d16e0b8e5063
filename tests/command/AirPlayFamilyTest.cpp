// AirPlay family (cmd type 5): key tables, refused numbers, decoding edge
// cases and the builders.
#include <gtest/gtest.h>

#include "FamilyCheck.h"
#include "command/messages/AirPlayMessages.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "tests/support/TestSupport.h"

using namespace familycheck;
using namespace SDK_AirPlay;
using SDK_Message::MessageHeader;
using SDK_Message::ResponseMessage;

namespace {
// Checks the codec from four sides: messages encoded and decoded again, messages and numbers it
// must refuse, payloads with missing or oddly typed values, and the ProtocolManager builders.
// Three of the tests fill tables and pass the rows to CheckRoundTrip, CheckReject and
// CheckBuilder; the decoding test calls DecodeBare itself and inspects the fields. The last test
// also reads the captured log, which its own rows have to fill first.
constexpr int kType = 5;
const Json::ValueType I = Json::intValue, S = Json::stringValue;
}  // namespace

TEST(AirPlayFamily, EveryNumberRoundTripsWithItsKeys)
{
    const std::vector<RoundTripCase> cases = {
        {"1 configuration request",
         [] {
             auto m = Make<BonjourRequestMessage>(kType, 1);
             m->authorizeMode = 3;
             return m;
         },
         {{"authorizeMode", I}}},
        {"101 configuration response",
         [] {
             auto m = Make<BonjourResponseMessage>(kType, 101);
             m->resultType = -7;
             m->failReason = "busy";
             m->port = 7000;
             m->airplayName = "Room 4";
             // Colons, spaces and equals signs are plain text here and must come back unchanged.
             m->airplayTxt = "deviceid=58:55:CA:1A:E2:88 features=0x5A7FFFF7";
             m->airtunesName = "5855CA1AE288@Room 4";
             m->airtunesTxt = "txtvers=1 ch=2";
             return m;
         },
         {{"resultType", I}, {"failReason", S}, {"port", I}, {"airplayName", S}, {"airplayTxt", S},
          {"airtunesName", S}, {"airtunesTxt", S}}},
        {"104 connection state",
         [] {
             auto m = Make<ConnectStateMessage>(kType, 104);
             m->type = 2;
             m->state = 1;
             m->additionalInfo = "mirroring";
             return m;
         },
         {{"type", I}, {"state", I}, {"additionalInfo", S}}},
        {"2 close request", [] { return Make<MessageHeader>(kType, 2); }, {{"timestamp", I}}},
        {"105 view request", [] { return Make<MessageHeader>(kType, 105); }, {{"timestamp", I}}},
        {"5 view answer",
         [] {
             // The numbers run the other way round from 1 and 101: the view request is 105 and its
             // answer 5.
             auto m = Make<ResponseMessage>(kType, 5);
             m->resultType = 1;
             m->failReason = "x";
             return m;
         },
         {{"resultType", I}, {"failReason", S}}},
    };
    for (const auto& c : cases)
        CheckRoundTrip(c);
}

TEST(AirPlayFamily, RefusesUnknownNumbersAndWrongClasses)
{
    // 3 and 102 are refused in both directions and named in the text. The other rows pair a known
    // number with a class that does not belong to it and expect no text.
    const std::vector<RejectCase> cases = {
        {"encode 5/3", [] { return Make<MessageHeader>(kType, 3); }, 0, 0, "unkonwn cmd num: 3\n"},
        {"encode 5/102", [] { return Make<ResponseMessage>(kType, 102); }, 0, 0, "unkonwn cmd num: 102\n"},
        {"encode 101 as a plain header", [] { return Make<MessageHeader>(kType, 101); }, 0, 0, ""},
        {"encode 104 as a configuration request", [] { return Make<BonjourRequestMessage>(kType, 104); }, 0, 0, ""},
        {"encode 5 as a plain header", [] { return Make<MessageHeader>(kType, 5); }, 0, 0, ""},
        {"decode 5/3", nullptr, kType, 3, "unkonwn cmd num: 3\n"},
        {"decode 5/102", nullptr, kType, 102, "unkonwn cmd num: 102\n"},
    };
    for (const auto& c : cases)
        CheckReject(c);
}

TEST(AirPlayFamily, DecodesMissingAndConvertibleValues)
{
    // The payload is valid JSON throughout: port is a real, airtunesName a number, and airtunesTxt
    // is left out. The line break inside the raw string is plain JSON whitespace.
    auto m = DecodeBare(kType, 101,
                        R"({"resultType": 1, "failReason": "", "port": 7000.0, "airplayName": "A",
                            "airplayTxt": "t", "airtunesName": 12})");
    ASSERT_EQ(m.size(), 1u);
    auto* r = dynamic_cast<BonjourResponseMessage*>(m.front().get());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->resultType, 1);
    EXPECT_EQ(r->port, 7000) << "a real reads truncated into an int";
    EXPECT_EQ(r->airplayName, "A");
    EXPECT_EQ(r->airplayTxt, "t");
    EXPECT_EQ(r->airtunesName, "12") << "a number read into a text becomes its printed text";
    EXPECT_EQ(r->airtunesTxt, "") << "a missing key reads empty";

    // A payload that is not JSON still yields the message, fields at defaults.
    m = DecodeBare(kType, 104, "state=1");
    ASSERT_EQ(m.size(), 1u);
    auto* s = dynamic_cast<ConnectStateMessage*>(m.front().get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->state, 0);
    EXPECT_EQ(s->text, "state=1");

    for (int num : {2, 105}) {
        m = DecodeBare(kType, num, R"({"timestamp": 1700000000999})");
        ASSERT_EQ(m.size(), 1u);
        // typeid asks for the exact class; a dynamic_cast would also accept a class derived from
        // MessageHeader.
        EXPECT_EQ(typeid(*m.front()), typeid(MessageHeader));
        // The value is past 32 bits, so a read through a 32-bit integer could not give it.
        EXPECT_EQ(m.front()->timestamp, 1700000000999LL) << "header-only reads its timestamp from the payload";
    }
}

TEST(AirPlayFamily, BuildersFillTheirFieldsInArgumentOrder)
{
    // In a row the number comes before the sequence: 104, 103 means number 104 with sequence 103,
    // the builder's first argument. AirplayStatusResponse gets integers for both state and type,
    // which would compile if swapped; 4 and 9 tell them apart. The configuration and view answers
    // are given no failReason, yet the key is expected.
    const std::vector<BuilderCase> cases = {
        {"AirplayConfigRequest", [] { return ProtocolManager::AirplayConfigRequest(100, 2); }, kType, 1, 100,
         R"({"authorizeMode": 2})"},
        {"AirplayConfigResponse",
         [] { return ProtocolManager::AirplayConfigResponse(101, 1, 7000, "ap", "apTxt", "at", "atTxt"); }, kType,
         101, 101,
         R"({"resultType": 1, "failReason": "", "port": 7000, "airplayName": "ap", "airplayTxt": "apTxt",
             "airtunesName": "at", "airtunesTxt": "atTxt"})"},
        {"AirplayCloseRequest", [] { return ProtocolManager::AirplayCloseRequest(102); }, kType, 2, 102, ""},
        {"AirplayStatusResponse takes state, text, then type",
         [] { return ProtocolManager::AirplayStatusResponse(103, 4, "info", 9); }, kType, 104, 103,
         R"({"state": 4, "additionalInfo": "info", "type": 9})"},
        {"AirplayViewRequest", [] { return ProtocolManager::AirplayViewRequest(104); }, kType, 105, 104, ""},
        {"AirplayViewResponse", [] { return ProtocolManager::AirplayViewResponse(105, 1); }, kType, 5, 105,
         R"({"resultType": 1, "failReason": ""})"},
    };
    for (const auto& c : cases)
        CheckBuilder(c);
    // The frame log shows the payload that serialising wrote into the text.
    EXPECT_TRUE(kstest::LogContains("Send 5(Airplay) cmd. Cmd num: 104 {"));
}
