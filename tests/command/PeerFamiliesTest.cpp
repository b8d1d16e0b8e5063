// Desktop (4) and ScreenGroup (19): the messages between receivers of a
// screen group and of a sender's desktop sync.
#include <gtest/gtest.h>

#include "FamilyTestUtil.h"
#include "command/messages/DesktopMessages.h"
#include "command/messages/ScreenGroupMessages.h"

using namespace codectest;
using namespace SDK_Desktop;
using namespace SDK_ScreenGroup;

namespace {

// Builds the table for command type 4. A row gives the number, the JSON keys expected in the
// payload, a lambda that fills a message and a lambda that checks the decoded copy g. The check
// ignores its first argument and repeats the literals, so changing a value in the fill lambda
// means changing the check as well.
std::vector<RoundTripCase> DesktopCases()
{
    std::vector<RoundTripCase> c;
    c.push_back(HeaderOnlyRow(4, 3));
    c.push_back(HeaderOnlyRow(4, 4));
    c.push_back(CloseResponseRow(4, 103));
    c.push_back(Row<RDRequestMessage>(
        4, 1, {"screenWidth", "screenHeight"},
        [](auto& m) {
            m.screenWidth = 1920;
            // A negative height shows that the value travels as given and is not clamped to zero.
            m.screenHeight = -1080;
        },
        [](const auto&, const auto& g) {
            EXPECT_EQ(g.screenWidth, 1920);
            EXPECT_EQ(g.screenHeight, -1080);
        }));
    c.push_back(Row<RDResponseMessage>(
        4, 101, {"videoIp", "videoPort", "resultType", "failReason", "screenWidth", "screenHeight"},
        [](auto& m) {
            // The result has to be 1 here: the reader keeps videoIp only from an accepting answer,
            // so with -100 the address check below would get an empty string. failReason is not
            // filled, yet its key is listed, so it is expected in the payload even at its default.
            m.resultType = 1;
            m.videoIp = "10.0.0.2";
            m.videoPort = 49425;
            m.screenWidth = 1920;
            m.screenHeight = 1080;
        },
        [](const auto&, const auto& g) {
            EXPECT_EQ(g.resultType, 1);
            EXPECT_EQ(g.videoIp, "10.0.0.2");
            EXPECT_EQ(g.videoPort, 49425);
            EXPECT_EQ(g.screenWidth, 1920);
            EXPECT_EQ(g.screenHeight, 1080);
        }));
    c.push_back(Row<CastStartMessage>(
        4, 2, {"port", "clientIp"},
        [](auto& m) {
            m.port = 5;
            m.clientIp = "10.0.0.3";
        },
        [](const auto&, const auto& g) {
            EXPECT_EQ(g.port, 5);
            EXPECT_EQ(g.clientIp, "10.0.0.3");
        }));
    c.push_back(Row<MarkStateMessage>(
        4, 5, {"state"}, [](auto& m) { m.state = -1; }, [](const auto&, const auto& g) { EXPECT_EQ(g.state, -1); }));
    c.push_back(Row<MarkModeMessage>(
        4, 6, {"mode", "penColor"},
        [](auto& m) {
            m.mode = 1;
            // 0xff00ff is 16711935, which needs 24 bits, so a field or read of 16 bits would lose
            // the upper part.
            m.penColor = 0xff00ff;
        },
        [](const auto&, const auto& g) {
            EXPECT_EQ(g.mode, 1);
            EXPECT_EQ(g.penColor, 0xff00ff);
        }));
    c.push_back(Row<ScreenGroupStartDeskTopSyncMessage>(
        4, 7, {"clientIp", "port", "deviceId"},
        [](auto& m) {
            m.clientIp = "10.0.0.4";
            // 49426 is above 32767; squeezed into a signed 16-bit field it would come back as
            // -16110.
            m.port = 49426;
            m.deviceId = "rx-uuid";
        },
        [](const auto&, const auto& g) {
            EXPECT_EQ(g.clientIp, "10.0.0.4");
            EXPECT_EQ(g.port, 49426);
            EXPECT_EQ(g.deviceId, "rx-uuid");
        }));
    // isOnlyToMain is in the key list but the fill lambda leaves it alone. The check looks for it
    // in the payload text, where it must be the boolean false.
    c.push_back(Row<ScreenGroupNotifyStartMessage>(
        4, 107, {"videoIp", "videoPort", "deviceIdentifier", "deviceName", "isOnlyToMain"},
        [](auto& m) {
            m.videoIp = "10.0.0.5";
            m.videoPort = 49427;
            m.deviceIdentifier = "host";
            m.deviceName = "Main";
        },
        [](const auto&, const auto& g) {
            EXPECT_EQ(g.videoIp, "10.0.0.5");
            EXPECT_EQ(g.videoPort, 49427);
            EXPECT_EQ(g.deviceIdentifier, "host");
            EXPECT_EQ(g.deviceName, "Main");
            EXPECT_EQ(ParseJson(g.text)["isOnlyToMain"], Json::Value(false));
        }));
    return c;
}

// Same row layout as DesktopCases, for command type 19.
std::vector<RoundTripCase> ScreenGroupCases()
{
    std::vector<RoundTripCase> c;
    c.push_back(HeaderOnlyRow(19, 1));
    c.push_back(HeaderOnlyRow(19, 104));
    c.push_back(Row<SGCloseShareRequestMessage>(
        19, 2, {"sessionId", "audioDeviceId", "videoDeviceId"},
        [](auto& m) {
            m.sessionId = "s";
            m.audioDeviceId = "a";
            m.videoDeviceId = "v";
        },
        [](const auto&, const auto& g) {
            // One comparison covers three fields: the letters differ, so a swap of two ids would
            // give another string, such as "asv".
            EXPECT_EQ(g.sessionId + g.audioDeviceId + g.videoDeviceId, "sav");
        }));
    c.push_back(Row<SGStartShareResponseMessage>(
        19, 101, {"resultType", "videoPort", "failReason"},
        [](auto& m) {
            m.resultType = 1;
            m.failReason = "x";
            m.videoPort = 49425;
        },
        [](const auto&, const auto& g) {
            EXPECT_EQ(g.resultType, 1);
            EXPECT_EQ(g.failReason, "x");
            EXPECT_EQ(g.videoPort, 49425);
            // The message class declares its own resultType and failReason, which hide the
            // inherited ones of the same names. The cast reaches the inherited pair, which must
            // stay at 0 and empty because the values land in the derived fields. Code that handles
            // this message through ResponseMessage therefore sees no result.
            const auto& inherited = static_cast<const SDK_Message::ResponseMessage&>(g);
            EXPECT_EQ(inherited.resultType, 0);
            EXPECT_EQ(inherited.failReason, "");
        }));
    c.push_back(Row<SGCloseShareResponseMessage>(
        19, 102, {"type"},
        [](auto& m) {
            m.type = 3;
            // Puts a 9 in the inherited field to prove it is not carried: the key list holds just
            // type, and the decoded copy must show 0.
            m.SDK_Message::ResponseMessage::resultType = 9;
        },
        [](const auto&, const auto& g) {
            EXPECT_EQ(g.type, 3);
            EXPECT_EQ(g.resultType, 0) << "neither written nor read";
        }));
    c.push_back(Row<SGStartRemoteRequestMessage>(
        19, 103, {"port"}, [](auto& m) { m.port = 49400; }, [](const auto&, const auto& g) { EXPECT_EQ(g.port, 49400); }));
    return c;
}

// One payload to decode, with the type and number that select its message class. The payload is
// raw text, so it can hold shapes that the encoder would not produce.
struct ReadCase {
    int type;
    int num;
    std::string payload;
    // Takes the header base so that one table can serve several message classes; each check names
    // the class it expects through As.
    std::function<void(const SDK_Message::MessageHeader&)> check;
};

}  // namespace

TEST(PeerFamilies, EveryNumberRoundTripsWithItsKeySet)
{
    for (const auto& c : DesktopCases())
        RunRoundTrip(c);
    for (const auto& c : ScreenGroupCases())
        RunRoundTrip(c);
}

TEST(PeerFamilies, UnknownNumbersAndWrongClassesGiveNothing)
{
    // The two flags ask for refusal on encoding and on decoding. 8 follows the last request number
    // in the table, while 102 and 104 lie on either side of the defined 103.
    for (int num : {8, 102, 104})
        ExpectUnknownNumber(4, num, true, true);
    for (int num : {3, 105})
        ExpectUnknownNumber(19, num, true, true);
    // The number is known here but the class does not belong to it: 4/1 is written from an
    // RDRequestMessage. In the next line the bare header is not enough for 19/2, which needs its
    // three ids.
    EXPECT_FALSE(DifferentProtocol::Serialize(Filled<CastStartMessage>(4, 1), true));
    EXPECT_FALSE(DifferentProtocol::Serialize(Filled<SDK_Message::MessageHeader>(19, 2), true));
}

TEST(PeerFamilies, ReceivedValuesFollowTheReadRules)
{
    // The doubled backslash leaves a JSON escape in the text, so the payload itself contains no
    // zero byte; the parser creates it. The value then is a, b, zero, c, d, and the decoded
    // deviceId ends before the zero, as "ab".
    const std::string nul = std::string("{\"deviceId\": \"ab\\u0000cd\", \"clientIp\": \"1.2.3.4\"}");
    // Conversion depends on the field. A number in videoIp gives an empty string, while the number
    // 12 in the clientIp of 4/2 becomes "12". state keeps the low eight bits as a signed value:
    // 257 is 256 + 1 and gives 1, and 255 gives -1.
    const std::vector<ReadCase> cases = {
        {4, 101, R"({"resultType": -100, "videoIp": "10.0.0.2", "videoPort": 7, "failReason": "no", "screenWidth": 8})",
         [](const auto& m) {
             const auto& r = As<RDResponseMessage>(m);
             EXPECT_EQ(r.videoIp, "") << "taken only from an accepting answer";
             // Port, reason and width are still read from a refusing answer; among the fields
             // checked here just the address is dropped.
             EXPECT_EQ(r.videoPort, 7);
             EXPECT_EQ(r.resultType, -100);
             EXPECT_EQ(r.failReason, "no");
             EXPECT_EQ(r.screenWidth, 8);
         }},
        {4, 101, R"({"resultType": 1, "videoPort": 7})",
         [](const auto& m) {
             EXPECT_EQ(As<RDResponseMessage>(m).videoIp, "");
             EXPECT_EQ(As<RDResponseMessage>(m).videoPort, 7);
         }},
        {4, 101, "no json",
         [](const auto& m) {
             const auto& r = As<RDResponseMessage>(m);
             // A payload that is not JSON still yields a message, with its fields at their
             // defaults, so callers cannot take delivery as proof of a valid payload.
             EXPECT_EQ(r.resultType + r.videoPort + r.screenWidth + r.screenHeight, 0);
             EXPECT_EQ(r.videoIp + r.failReason, "");
         }},
        {4, 101, R"({"resultType": 1, "videoIp": 5})",
         [](const auto& m) { EXPECT_EQ(As<RDResponseMessage>(m).videoIp, "") << "a text key of the wrong kind"; }},
        {4, 107, R"({"isOnlyToMain": true, "videoPort": 3})",
         [](const auto& m) { EXPECT_EQ(As<ScreenGroupNotifyStartMessage>(m).videoPort, 3); }},
        {4, 7, nul,
         [](const auto& m) {
             EXPECT_EQ(As<ScreenGroupStartDeskTopSyncMessage>(m).deviceId, "ab");
             EXPECT_EQ(As<ScreenGroupStartDeskTopSyncMessage>(m).port, 0);
         }},
        {4, 5, R"({"state": 257})", [](const auto& m) { EXPECT_EQ(As<MarkStateMessage>(m).state, 1); }},
        {4, 5, R"({"state": 255})", [](const auto& m) { EXPECT_EQ(As<MarkStateMessage>(m).state, -1); }},
        {4, 2, R"({"clientIp": 12})", [](const auto& m) { EXPECT_EQ(As<CastStartMessage>(m).clientIp, "12"); }},
        {19, 101, R"({"resultType": 1, "failReason": "x", "videoPort": 49425})",
         [](const auto& m) {
             EXPECT_EQ(As<SGStartShareResponseMessage>(m).videoPort, 49425);
             // m is known here only as a header, so the cast goes down to ResponseMessage, a base
             // of the decoded class. Its resultType stays 0 although the payload says 1.
             EXPECT_EQ(static_cast<const SDK_Message::ResponseMessage&>(m).resultType, 0);
         }},
        {19, 102, R"({"type": 2, "resultType": 5, "failReason": "y"})",
         [](const auto& m) {
             EXPECT_EQ(As<SGCloseShareResponseMessage>(m).type, 2);
             // The payload carries 5 and "y" under these keys, but 19/102 reads type and leaves
             // the inherited fields untouched.
             EXPECT_EQ(As<SGCloseShareResponseMessage>(m).resultType, 0);
             EXPECT_EQ(As<SGCloseShareResponseMessage>(m).failReason, "");
         }},
        {19, 2, R"({"sessionId": "s"})",
         [](const auto& m) { EXPECT_EQ(As<SGCloseShareRequestMessage>(m).audioDeviceId, ""); }},
    };
    for (const auto& c : cases) {
        // The checks run inside lambdas, so without this trace a failure would not tell which
        // payload caused it.
        SCOPED_TRACE(c.payload);
        auto got = DecodeOnce(Bytes(BuildEnvelope(c.type, c.num, 1, 0, c.payload, true)));
        // Must stop the test rather than just record a failure, since front() on an empty vector
        // is undefined. Later cases are then not run.
        ASSERT_EQ(got.size(), 1u);
        c.check(*got.front());
    }
}
