// RemoteControl (3): input messages, the port exchange, and the class's own
// 32-bit timestamp beside the header's.
#include <gtest/gtest.h>

#include "FamilyTestUtil.h"
#include "command/messages/RemoteControlMessages.h"

using namespace codectest;
using namespace SDK_Control;

namespace {

// Table for command type 3. Several numbers may share one class, so the loops add a row per number
// with the same fill and check lambdas.
std::vector<RoundTripCase> Cases()
{
    std::vector<RoundTripCase> c;
    for (int num : {2, 4, 81})
        c.push_back(HeaderOnlyRow(3, num));
    c.push_back(CloseResponseRow(3, 102));
    c.push_back(Row<ControlRequestMessage>(
        3, 1, {"requestType"}, [](auto& m) { m.requestType = 7; },
        [](const auto&, const auto& g) { EXPECT_EQ(g.requestType, 7); }));
    c.push_back(Row<SocketPortMessage>(
        3, 101, {"port", "resultType", "failReason", "touchState"},
        [](auto& m) {
            m.port = 49325;
            m.resultType = -100;
            m.failReason = "off";
            // Differs from the 1 expected after decoding, so the row can tell a value that was
            // read from one left at its default.
            m.touchState = 2;
        },
        [](const auto&, const auto& g) {
            EXPECT_EQ(g.port, 49325);
            EXPECT_EQ(g.resultType, -100);
            EXPECT_EQ(g.failReason, "off");
            EXPECT_EQ(g.touchState, 1) << "written, never read";
        }));
    // The two escapes are the UTF-8 bytes of one accented letter, so the text is checked beyond
    // ASCII. A hex escape runs on over following hex digits; it ends properly here because l is
    // not one.
    c.push_back(Row<KeyBoardTextMessage>(
        3, 3, {"content"}, [](auto& m) { m.content = "h\xc3\xa9llo"; },
        [](const auto&, const auto& g) { EXPECT_EQ(g.content, "h\xc3\xa9llo"); }));
    for (int num = 21; num <= 29; ++num)
        c.push_back(Row<CoordinateMessage>(
            3, num, {"timestamp", "enable", "x", "y"},
            [](auto& m) {
                // Sets the class's own timestamp, which hides the header's field of the same name.
                // The envelope time 1700000000123 would not fit it, as a signed 32-bit value ends
                // at 2147483647.
                m.timestamp = 1000;
                m.enable = true;
                m.x = 32767.5;
                m.y = 100;
            },
            [](const auto&, const auto& g) {
                EXPECT_EQ(g.timestamp, 1000);
                EXPECT_EQ(static_cast<const SDK_Message::MessageHeader&>(g).timestamp, 1700000000123)
                    << "the header keeps the envelope's time";
                EXPECT_TRUE(g.enable);
                EXPECT_EQ(g.x, 32767.5);
                EXPECT_EQ(g.y, 100.0);
                // enable is a bool in the class but goes out as the number 1. jsoncpp treats 1 and
                // true as different values, so writing a boolean would fail here.
                EXPECT_EQ(ParseJson(g.text)["enable"], Json::Value(1));
            }));
    c.push_back(Row<TouchMessage>(
        3, 31, {"Action", "TouchX", "TouchY"},
        [](auto& m) {
            // Action keeps one signed byte, so -56 is also what a received 200 turns into: 200 -
            // 256.
            m.Action = -56;
            m.TouchX = 5;
            m.TouchY = -6;
        },
        [](const auto&, const auto& g) {
            EXPECT_EQ(g.Action, -56);
            EXPECT_EQ(g.TouchX, 5);
            EXPECT_EQ(g.TouchY, -6);
        }));
    c.push_back(Row<CursorMoveMessage>(
        3, 61, {"timestamp", "direction"},
        [](auto& m) {
            m.timestamp = 9;
            m.direction = 2;
        },
        [](const auto&, const auto& g) {
            EXPECT_EQ(g.timestamp, 9);
            EXPECT_EQ(g.direction, 2);
        }));
    c.push_back(Row<VolumeControlMessage>(
        3, 62, {"timestamp", "increment"},
        [](auto& m) {
            m.timestamp = 9;
            // Negative on purpose, to show that the sign of a step survives.
            m.increment = -1;
        },
        [](const auto&, const auto& g) { EXPECT_EQ(g.increment, -1); }));
    c.push_back(Row<FunctionKeyMessage>(
        3, 63, {"timestamp", "function"},
        [](auto& m) {
            m.timestamp = 9;
            m.function = 3;
        },
        [](const auto&, const auto& g) { EXPECT_EQ(g.function, 3); }));
    return c;
}

}  // namespace

TEST(RemoteControlFamily, EveryNumberRoundTripsWithItsKeySet)
{
    for (const auto& c : Cases())
        RunRoundTrip(c);
}

TEST(RemoteControlFamily, KeyPressesAreDecodeOnlyAndUnknownNumbersGiveNothing)
{
    // The flags ask for refusal on encoding but not on decoding. The message passed in has the
    // right class for 30, so it is the number and not the class that the encoder turns down.
    ExpectUnknownNumber(3, 30, true, false, Filled<KeyBoardPressMessage>(3, 30));
    // Numbers just outside the defined ones: 5 after 4, 20 before 21, 32 after 31, and 100 before
    // 101.
    for (int num : {5, 100, 20, 32})
        ExpectUnknownNumber(3, num, true, true);
    // 3/102 needs a close response and 3/25 a CoordinateMessage, so both are refused. 81 writes no
    // class fields, which is why the mismatched class further down is accepted.
    EXPECT_FALSE(DifferentProtocol::Serialize(Filled<ControlRequestMessage>(3, 102), true));
    EXPECT_FALSE(DifferentProtocol::Serialize(Filled<SDK_Message::MessageHeader>(3, 25), true));
    EXPECT_TRUE(DifferentProtocol::Serialize(Filled<CoordinateMessage>(3, 81), true)) << "header-only takes any class";
}

TEST(RemoteControlFamily, ReceivedValuesFollowTheReadRules)
{
    // Needs no type field, since the loop below builds each envelope with type 3.
    struct Case {
        int num;
        std::string payload;
        std::function<void(const SDK_Message::MessageHeader&)> check;
    };
    // Fixes the conversions on input. For enable, true and 5 both count as set, and 0 as not set.
    // Action wraps to a signed byte: 200 gives -56, and 300 - 256 gives 44.
    const std::vector<Case> cases = {
        {25, R"({"enable": true, "x": 100})",
         [](const auto& m) {
             EXPECT_TRUE(As<CoordinateMessage>(m).enable);
             EXPECT_EQ(As<CoordinateMessage>(m).x, 100.0);
         }},
        {25, R"({"enable": 5})", [](const auto& m) { EXPECT_TRUE(As<CoordinateMessage>(m).enable); }},
        {25, R"({"enable": 0})", [](const auto& m) { EXPECT_FALSE(As<CoordinateMessage>(m).enable); }},
        {25, R"({"timestamp": 1000})",
         [](const auto& m) {
             EXPECT_EQ(As<CoordinateMessage>(m).timestamp, 1000);
             // Through the header type the same name reaches the envelope's time, while the line
             // above reads the payload's 1000 from the derived class.
             EXPECT_EQ(m.timestamp, 1700000000123);
         }},
        {101, R"({"touchState": 2, "port": 1})",
         [](const auto& m) { EXPECT_EQ(As<SocketPortMessage>(m).touchState, 1); }},
        {30, R"({"timestamp": 1, "action": 2, "keyCode": 3, "metaState": 4})",
         [](const auto& m) {
             const auto& k = As<KeyBoardPressMessage>(m);
             // 1 + 2 + 3 + 4 is 10, so a field left at 0 would lower the sum.
             EXPECT_EQ(k.timestamp + k.action + k.keyCode + k.metaState, 10);
             EXPECT_EQ(k.mPort, 0);
         }},
        {30, R"({"mPort": 49325})", [](const auto& m) { EXPECT_EQ(As<KeyBoardPressMessage>(m).mPort, 49325); }},
        {30, "garbage",
         [](const auto& m) {
             EXPECT_EQ(As<KeyBoardPressMessage>(m).keyCode, 0);
             EXPECT_EQ(m.text, "garbage");
         }},
        {31, R"({"Action": 200})", [](const auto& m) { EXPECT_EQ(As<TouchMessage>(m).Action, -56); }},
        {31, R"({"Action": 300})", [](const auto& m) { EXPECT_EQ(As<TouchMessage>(m).Action, 44); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        // The fixed time goes into the envelope, not the payload, which lets the timestamp case
        // tell the two sources apart.
        auto got = DecodeOnce(Bytes(BuildEnvelope(3, c.num, 0, 1700000000123, c.payload, false)), false);
        ASSERT_EQ(got.size(), 1u);
        c.check(*got.front());
    }
}
