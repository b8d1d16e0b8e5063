// DesktopCast family (cmd type 12): key table, refused numbers, decoding edge
// cases and the builders.
#include <gtest/gtest.h>

#include "FamilyCheck.h"
#include "command/messages/DesktopCastMessages.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "tests/support/TestSupport.h"

using namespace familycheck;
using SDK_DesktopCast::DesktopCastMessage;
using SDK_Message::MessageHeader;

namespace {
constexpr int kType = 12;
}  // namespace

TEST(DesktopCastFamily, RequestAndResponseRoundTripWithTheFiveKeys)
{
    // One filled message and one key table serve both numbers: 101 is the request's and 1 the
    // response's, as the builder rows below show.
    for (int num : {1, 101}) {
        CheckRoundTrip({"desktop cast " + std::to_string(num),
                        [num] {
                            // Each field gets a value other than false, empty or zero, so one lost
                            // on the way can be told from one that was carried.
                            auto m = Make<DesktopCastMessage>(kType, num);
                            m->isCasting = true;
                            m->roomId = "room-42";
                            m->ip = "10.0.0.4";
                            m->port = 8000;
                            m->count = 3;
                            return m;
                        },
                        {{"isCasting", Json::booleanValue},
                         {"roomId", Json::stringValue},
                         {"ip", Json::stringValue},
                         {"port", Json::intValue},
                         {"count", Json::intValue}}});
    }
}

TEST(DesktopCastFamily, RefusesUnknownNumbersAndWrongClasses)
{
    // Encode rows give a maker and leave type and number at 0; decode rows give a null maker and
    // the numbers instead. 257 is 0x101, so cut down to a char it would become 1, a valid number;
    // the expected text still says 257, so the refusal must come before any narrowing.
    const std::vector<RejectCase> cases = {
        {"encode 12/2", [] { return Make<DesktopCastMessage>(kType, 2); }, 0, 0, "unkonwn cmd num: 2\n"},
        {"decode 12/2", nullptr, kType, 2, "unkonwn cmd num: 2\n"},
        {"decode 12/257, whose low byte is 1", nullptr, kType, 257, "unkonwn cmd num: 257\n"},
        {"encode 12/1 as a plain header", [] { return Make<MessageHeader>(kType, 1); }, 0, 0, ""},
    };
    for (const auto& c : cases)
        CheckReject(c);
}

TEST(DesktopCastFamily, ReadsFlagsByJsonConversion)
{
    struct Case {
        const char* payload;
        bool isCasting;
        int port;
    };
    // Numbers and booleans convert into each other: 1 becomes true, 80.7 is cut to 80, and true
    // becomes port 1. An absent key leaves false or 0, and a payload that is not JSON still yields
    // one message with those defaults and its text kept.
    for (const Case& c : {Case{R"({"isCasting": 1, "port": 80.7})", true, 80}, Case{R"({"port": true})", false, 1},
                          Case{R"({"isCasting": 0})", false, 0}, Case{"garbage", false, 0}}) {
        auto m = DecodeBare(kType, 101, c.payload);
        ASSERT_EQ(m.size(), 1u) << c.payload;
        // The reference form throws std::bad_cast on a wrong class, which fails the test; d refers
        // into m, which must outlive it.
        auto& d = dynamic_cast<DesktopCastMessage&>(*m.front());
        EXPECT_EQ(d.isCasting, c.isCasting) << c.payload;
        EXPECT_EQ(d.port, c.port) << c.payload;
        EXPECT_EQ(d.text, c.payload);
    }
}

TEST(DesktopCastFamily, BuildersDifferOnlyInCmdNum)
{
    const char* payload = R"({"isCasting": true, "roomId": "r", "ip": "10.0.0.4", "port": 8000, "count": 3})";
    const std::vector<BuilderCase> cases = {
        {"DesktopCastRequest", [] { return ProtocolManager::DesktopCastRequest(600, true, "r", "10.0.0.4", 8000, 3); },
         kType, 101, 600, payload},
        {"DesktopCastResponse",
         [] { return ProtocolManager::DesktopCastResponse(601, true, "r", "10.0.0.4", 8000, 3); }, kType, 1, 601,
         payload},
    };
    for (const auto& c : cases)
        CheckBuilder(c);
    // Family 12 has no name in the frame log.
    EXPECT_TRUE(kstest::LogContains("Send 12() cmd. Cmd num: 1 {"));
}
