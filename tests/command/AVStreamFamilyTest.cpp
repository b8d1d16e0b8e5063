// AVStream (6) and Camera (7): one set of classes, the cmd type kept as built
// or received.
#include <gtest/gtest.h>

#include "FamilyTestUtil.h"
#include "command/messages/AVStreamMessages.h"
#include "command/sdk_serialize/AVStreamConverter.h"

using namespace codectest;
using namespace SDK_AVStream;

namespace {

// Runs the same message classes under both cmd types and checks what is written and what is read
// back. Cases builds one row per number: the keys of the payload, a function that fills the
// message and one that checks the decoded copy g. The first test runs those rows for 6 and for 7,
// the second covers numbers, types and classes that must be refused, and the third decodes
// payloads written by hand. Some fields are sent but keep their default on reading, so a check may
// differ from what the fill set.
std::vector<RoundTripCase> Cases(int t)
{
    std::vector<RoundTripCase> c;
    for (int num : {1, 3, 10, 108, 112, 113})
        c.push_back(HeaderOnlyRow(t, num));
    c.push_back(Row<DisplayModeMessage>(
        t, 2, {"displayMode", "authorizeMode"},
        [](auto& m) {
            m.displayMode = 2;
            m.authorizeMode = -3;
        },
        [](const auto&, const auto& g) {
            EXPECT_EQ(g.displayMode, 2);
            EXPECT_EQ(g.authorizeMode, -3);
        }));
    c.push_back(Row<DisplayDirectionMessage>(
        t, 4, {"orientation", "screenWidth", "screenHeight"},
        [](auto& m) {
            m.orientation = 1;
            m.screenWidth = 1080;
            // Width and height differ in size and sign, so neither a swap nor a lost sign would
            // pass.
            m.screenHeight = -2400;
        },
        [](const auto&, const auto& g) {
            EXPECT_EQ(g.orientation, 1);
            EXPECT_EQ(g.screenWidth, 1080);
            EXPECT_EQ(g.screenHeight, -2400);
        }));
    c.push_back(Row<TouchRequestMessage>(
        t, 6, {"toggle"}, [](auto& m) { m.toggle = true; },
        [](const auto&, const auto& g) {
            EXPECT_TRUE(g.toggle);
            // jsoncpp values of different types are never equal, so 1 does not match true. The
            // bool field alone could not show which of the two was written.
            EXPECT_EQ(ParseJson(g.text)["toggle"], Json::Value(1)) << "a number, not a boolean";
        }));
    c.push_back(Row<RatioRequestMessage>(
        t, 7, {"fill"}, [](auto& m) { m.fill = true; },
        [](const auto&, const auto& g) {
            EXPECT_TRUE(g.fill);
            EXPECT_EQ(ParseJson(g.text)["fill"], Json::Value(1));
        }));
    c.push_back(Row<PptStatusMessage>(
        t, 9, {"pptMode"}, [](auto& m) { m.pptMode = true; },
        [](const auto&, const auto& g) {
            EXPECT_TRUE(g.pptMode);
            // Written as a JSON boolean, unlike toggle and fill; the number 1 would fail here.
            EXPECT_EQ(ParseJson(g.text)["pptMode"], Json::Value(true));
        }));
    // One class serves both numbers. Its five values are all different, so two fields exchanged on
    // one side would show.
    for (int num : {11, 111})
        c.push_back(Row<PreviewDisplayModeMessage>(
            t, num, {"videoPort", "previewWidth", "previewHeight", "rotation", "bitrate"},
            [](auto& m) {
                m.videoPort = 49200;
                m.previewWidth = 320;
                m.previewHeight = 180;
                m.rotation = 90;
                m.bitrate = 256;
            },
            [](const auto&, const auto& g) {
                EXPECT_EQ(g.videoPort, 49200);
                EXPECT_EQ(g.previewWidth, 320);
                EXPECT_EQ(g.previewHeight, 180);
                EXPECT_EQ(g.rotation, 90);
                EXPECT_EQ(g.bitrate, 256);
            }));
    c.push_back(Row<ViewClientMessage>(
        t, 101, {"bitrate"}, [](auto& m) { m.bitrate = 512; },
        [](const auto&, const auto& g) { EXPECT_EQ(g.bitrate, 512); }));
    c.push_back(Row<MediaPortMessage>(
        t, 102, {"videoPort", "audioPort", "resultType", "failReason", "bitrate", "ctcpPort"},
        [](auto& m) {
            m.videoPort = 49200;
            m.audioPort = 49300;
            m.resultType = -101;
            m.failReason = "Max Screen Count";
            m.bitrate = 512;
            m.ctcpPort = 49201;
        },
        [](const auto&, const auto& g) {
            EXPECT_EQ(g.videoPort, 49200);
            EXPECT_EQ(g.audioPort, 49300);
            EXPECT_EQ(g.resultType, -101);
            EXPECT_EQ(g.failReason, "Max Screen Count");
            EXPECT_EQ(g.bitrate, 512);
            EXPECT_EQ(g.ctcpPort, 0) << "written, never read";
        }));
    c.push_back(CloseResponseRow(t, 103));
    c.push_back(Row<DisplaySizeMessage>(
        t, 105, {"screenWidth", "screenHeight", "keepSending", "desireFps"},
        [](auto& m) {
            m.screenWidth = 960;
            m.screenHeight = 540;
            // This value and the 60 below differ from what the check expects, true and 30: had the
            // reader taken them from the payload, the row would fail.
            m.keepSending = false;
            m.desireFps = 60;
        },
        [](const auto&, const auto& g) {
            EXPECT_EQ(g.screenWidth, 960);
            EXPECT_EQ(g.screenHeight, 540);
            EXPECT_TRUE(g.keepSending) << "written, never read";
            EXPECT_EQ(g.desireFps, 30) << "written, never read";
        }));
    c.push_back(Row<TouchbackPortMessage>(
        t, 106, {"resultType", "failReason", "udpServerPort"},
        [](auto& m) {
            m.resultType = 1;
            m.failReason = "ok";
            m.udpServerPort = 49400;
        },
        [](const auto&, const auto& g) {
            EXPECT_EQ(g.resultType, 1);
            EXPECT_EQ(g.failReason, "ok");
            EXPECT_EQ(g.udpServerPort, 49400);
        }));
    c.push_back(Row<PptOperateMessage>(
        t, 110, {"operate"}, [](auto& m) { m.operate = 4; },
        [](const auto&, const auto& g) { EXPECT_EQ(g.operate, 4); }));
    return c;
}

}  // namespace

TEST(AVStreamFamily, EveryNumberOfBothCmdTypesRoundTripsWithItsKeySet)
{
    // The rows are built afresh for each type because t is fixed in them.
    for (int type : {6, 7})
        for (const auto& c : Cases(type))
            RunRoundTrip(c);
}

TEST(AVStreamFamily, UnknownNumbersWrongClassesAndWrongFamilies)
{
    // 5, 8, 104, 107 and 109 are gaps between numbers in use; 12, 100 and 114 lie just beyond the
    // ends of a run.
    for (int type : {6, 7})
        for (int num : {5, 8, 12, 100, 104, 107, 109, 114})
            ExpectUnknownNumber(type, num, true, true);
    // 357 = 101 + 256: compared as a whole integer.
    std::list<std::shared_ptr<SDK_Message::MessageHeader>> got;
    EXPECT_EQ(Stdout([&] { got = DecodeOnce(Bytes(BuildEnvelope(6, 357, 1, 0, "{}", true))); }),
              "unkonwn cmd num: 357\n");
    EXPECT_TRUE(got.empty());
    // 262 is 6 + 256, so a type cut to one byte would pass as 6.
    EXPECT_EQ(Stdout([&] { got = DecodeOnce(Bytes(BuildEnvelope(262, 101, 1, 0, "{}", true))); }),
              "unkonwn cmd type 262\n");

    // Wrong class: nothing, silently. Header-only numbers take any class.
    std::shared_ptr<DataBuffer> bytes;
    // 102 needs a MediaPortMessage. A plain header gives a null buffer and prints nothing, so a
    // caller learns of the refusal only by testing the result.
    EXPECT_EQ(Stdout([&] { bytes = DifferentProtocol::Serialize(Filled<SDK_Message::MessageHeader>(6, 102), true); }),
              "");
    EXPECT_FALSE(bytes);
    EXPECT_FALSE(DifferentProtocol::Serialize(Filled<DisplayModeMessage>(6, 105), true));
    EXPECT_TRUE(DifferentProtocol::Serialize(Filled<DisplayModeMessage>(6, 113), true));
    // Called on the converter directly, with the class that 101 wants, so the type 1 is all that
    // can be refused.
    EXPECT_EQ(Stdout([&] { EXPECT_FALSE(AVStreamMsgToEnvelope(Filled<ViewClientMessage>(1, 101), true)); }),
              "cmd type error: 1\n");
}

TEST(AVStreamFamily, ReceivedValuesFollowTheReadRules)
{
    struct Case {
        int num;
        std::string payload;
        std::function<void(const SDK_Message::MessageHeader&)> check;
    };
    // The reader is looser than the writer: toggle goes out as 1, but 2 and true both read as
    // true, and 0 or a missing key as false. In the 105 row, keepSending and desireFps are
    // well-formed and still ignored.
    const std::vector<Case> cases = {
        {6, R"({"toggle": 2})", [](const auto& m) { EXPECT_TRUE(As<TouchRequestMessage>(m).toggle); }},
        {6, R"({"toggle": true})", [](const auto& m) { EXPECT_TRUE(As<TouchRequestMessage>(m).toggle); }},
        {6, R"({"toggle": 0})", [](const auto& m) { EXPECT_FALSE(As<TouchRequestMessage>(m).toggle); }},
        {6, R"({})", [](const auto& m) { EXPECT_FALSE(As<TouchRequestMessage>(m).toggle); }},
        {105, R"({"keepSending": false, "desireFps": 60, "screenWidth": 1})",
         [](const auto& m) {
             EXPECT_TRUE(As<DisplaySizeMessage>(m).keepSending);
             EXPECT_EQ(As<DisplaySizeMessage>(m).desireFps, 30);
         }},
        {4, "not json",
         [](const auto& m) {
             const auto& d = As<DisplayDirectionMessage>(m);
             EXPECT_EQ(d.orientation + d.screenWidth + d.screenHeight, 0);
             EXPECT_EQ(m.text, "not json");
         }},
        {102, R"({"ctcpPort": 49201, "videoPort": 1.9})",
         [](const auto& m) {
             EXPECT_EQ(As<MediaPortMessage>(m).ctcpPort, 0);
             // 1.9 is cut to 1, not rounded to 2.
             EXPECT_EQ(As<MediaPortMessage>(m).videoPort, 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        // Sent as type 7, which has to come back unchanged although the classes are shared with 6.
        auto got = DecodeOnce(Bytes(BuildEnvelope(7, c.num, 1, 0, c.payload, true)));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got.front()->cmdType, 7);
        c.check(*got.front());
    }
    // A default display size written unchanged carries the class defaults.
    auto size = Filled<DisplaySizeMessage>(6, 105);
    // Has to come first: serialising is what puts the payload into size->text, which the next two
    // checks parse.
    ASSERT_TRUE(DifferentProtocol::Serialize(size, true));
    EXPECT_EQ(ParseJson(size->text)["keepSending"], Json::Value(true));
    EXPECT_EQ(ParseJson(size->text)["desireFps"], Json::Value(30));
}
