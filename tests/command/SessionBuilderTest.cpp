// Builders of the Ping and Session families: constants, argument order and
// framing, checked on the bytes they return.
#include <ctime>

#include <gtest/gtest.h>

#include "BuilderTestUtil.h"
#include "tests/support/TestSupport.h"
#include "command/sdk_serialize/ProtocolManager.h"

using namespace codectest;
using PM = ProtocolManager;

namespace {

// Derives name and version from the id, so "a" gives "na" and "va", and the expected JSON in the
// cases depends on that. type 2 and protoVersion 3 are the same for every device.
PM::DeviceInfo Device(const std::string& id, std::list<PM::DeviceInfo::Function> functions)
{
    PM::DeviceInfo d;
    d.identity = id;
    d.name = "n" + id;
    d.type = 2;
    d.protoVersion = 3;
    d.deviceVersion = "v" + id;
    d.functions = std::move(functions);
    return d;
}

}  // namespace

TEST(SessionBuilders, WriteTheirConstantsAndArgumentsInOrder)
{
    // Expected payload for builders that take no field value beyond an id. The time of the call
    // cannot be known in advance, so no number is given.
    const std::string now = R"({"timestamp": "now"})";
    // A case lists the label, the call, then the expected type, number and id, a flag and the
    // payload. The id is unsigned on the wire: -1 is expected as 0xffffffff. Flags are not written
    // alike: windowsLocked goes out as the number 1, whereas lockMode, fullScreen and isInsert
    // stay booleans.
    const std::vector<BuilderCase> cases = {
        {"Ping", [] { return PM::Ping(); }, 0, 0, 0, true, now},
        {"SessionConnectRequest",
         [] { return PM::SessionConnectRequest(11, "Rx", 13, "PIN123", 1, "3.2", {666}, "uuid", "10.1.1.1"); }, 1, 1, 11,
         true,
         R"({"deviceName":"Rx","deviceType":13,"pinCode":"PIN123","connectType":1,"deviceVersion":"3.2",
             "functions":[666],"deviceUuid":"uuid","originIp":"10.1.1.1"})"},
        {"SessionConnectResponse",
         [] {
             // The 10 does not appear under any key of the expected payload, so passing it has no
             // visible effect there. The four flags do not follow the order of the keys below: the
             // first one passed is false, while touchable is true.
             return PM::SessionConnectResponse(12, 1, "", 4, "Room", "3.2.0.1", "rx-uuid", 9, 0, {1, 2}, "f", false,
                                               true, 10, 4, true, false);
         },
         1, 101, 12, true,
         R"({"resultType":1,"failReason":"","receiverType":4,"receiverName":"Room","receiverVersion":"3.2.0.1",
             "deviceUuid":"rx-uuid","maxWindowCount":9,"controlMode":0,"functions":[1,2],"flavor":"f",
             "touchable":true,"isInSameNetwork":true,"isWindowsSupportAirPlay":false,"supportKeyboard":false})"},
        {"SessionDisconnectRequest", [] { return PM::SessionDisconnectRequest(13); }, 1, 2, 13, true, now},
        {"SessionDisconnectResponse", [] { return PM::SessionDisconnectResponse(14); }, 1, 102, 14, true, now},
        {"SessionFullScreenRequest", [] { return PM::SessionFullScreenRequest(15, true); }, 1, 5, 15, true,
         R"({"fullScreen":true})"},
        {"SessionFullScreenReport", [] { return PM::SessionFullScreenReport(7, true); }, 1, 105, 7, true,
         R"({"fullScreen":true})"},
        {"SessionDisplayCountReport", [] { return PM::SessionDisplayCountReport(16, 3); }, 1, 106, 16, true,
         R"({"numOfWindows":3})"},
        {"SessionPingSwitchOnRequest", [] { return PM::SessionPingSwitchOnRequest(17); }, 1, 7, 17, true, now},
        {"SessionPingSwitchOffRequest", [] { return PM::SessionPingSwitchOffRequest(18); }, 1, 8, 18, true, now},
        {"SessionScreenLockStateReport", [] { return PM::SessionScreenLockStateReport(19, true); }, 1, 110, 19, true,
         R"({"windowsLocked":1})"},
        {"SessionControlGrantReport empty", [] { return PM::SessionControlGrantReport(20, false, {}); }, 1, 112, 20,
         true, R"({"granted":false})"},
        {"SessionControlGrantReport two devices in order",
         [] {
             // Each inner pair is a type and a state, so {2, 1} becomes type 2, state 1. Device
             // "b" has no functions and must lack that key, just as the empty grant above lacks
             // devices. In a state report the device's fields sit directly beside connected
             // instead of in an array.
             return PM::SessionControlGrantReport(21, true, {Device("a", {{1, 0}, {2, 1}}), Device("b", {})});
         },
         1, 112, 21, true,
         R"({"granted":true,"devices":[
             {"identity":"a","name":"na","type":2,"protoVersion":3,"deviceVersion":"va",
              "functions":[{"type":1,"state":0},{"type":2,"state":1}]},
             {"identity":"b","name":"nb","type":2,"protoVersion":3,"deviceVersion":"vb"}]})"},
        {"SessionControlQuitRequest", [] { return PM::SessionControlQuitRequest(22); }, 1, 13, 22, true, now},
        {"SessionDeviceStateReport", [] { return PM::SessionDeviceStateReport(23, true, Device("c", {{9, 9}})); }, 1,
         114, 23, true,
         R"({"connected":true,"identity":"c","name":"nc","type":2,"protoVersion":3,"deviceVersion":"vc",
             "functions":[{"type":9,"state":9}]})"},
        {"SessionDeviceStateRequest", [] { return PM::SessionDeviceStateRequest(24, Device("d", {})); }, 1, 15, 24,
         true, R"({"identity":"d","name":"nd","type":2,"protoVersion":3,"deviceVersion":"vd"})"},
        {"SessionMouseSateReport", [] { return PM::SessionMouseSateReport(25, true); }, 1, 117, 25, true,
         R"({"isInsert":true})"},
        {"SessionLockModeReport", [] { return PM::SessionLockModeReport(26, true); }, 1, 118, 26, true,
         R"({"lockMode":true})"},
        {"SessionLockModeRequest", [] { return PM::SessionLockModeRequest(27, false); }, 1, 18, 27, true,
         R"({"lockMode":false})"},
        {"SessionFlexibleMessageReport", [] { return PM::SessionFlexibleMessageReport(28, "p"); }, 1, 66, 28, true,
         R"({"payload":"p"})"},
        {"SessionFlexibleMessafeResponse", [] { return PM::SessionFlexibleMessafeResponse(-1, "q"); }, 1, 67,
         0xffffffffu, true, R"({"payload":"q"})"},
    };
    for (const auto& c : cases)
        RunBuilderCase(c);
}

TEST(SessionBuilders, UndefinedReportIsStampedInSeconds)
{
    // The clock is read before and after the builders run, so the stamp in between can be bounded
    // without knowing its exact value.
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    KavroMessage undefined, locked;
    // A failed parse must end the test here, because the time checks below would otherwise read
    // messages that were not filled.
    ASSERT_TRUE(ParseEnvelope(Bytes(PM::SessionServerUndefinedMsgReport(1, "?")), true, &undefined));
    ASSERT_TRUE(ParseEnvelope(Bytes(PM::SessionScreenLockStateReport(2, false)), true, &locked));
    const int64_t after = static_cast<int64_t>(std::time(nullptr));
    EXPECT_GE(undefined.timestamp(), before);
    EXPECT_LE(undefined.timestamp(), after);
    // This builder stamps in milliseconds. A stamp in seconds, around 1700000000, would be far
    // below before * 1000. There is no matching upper bound with after * 1000: after is cut to
    // whole seconds, so a stamp taken 500 ms into that second would exceed it.
    EXPECT_GE(locked.timestamp(), before * 1000);
    EXPECT_EQ(ParseJson(undefined.payload())["message"], Json::Value("?"));
}

TEST(SessionBuilders, LogTheSentPayloadButNeverAPing)
{
    PM::Ping();
    // Checked before anything else is built in this test. The search text stops after the bracket,
    // so it matches a logged send of type 0 whatever follows.
    EXPECT_FALSE(kstest::LogContains("Send 0("));
    PM::SessionFullScreenReport(7, true);
    EXPECT_TRUE(kstest::LogContains("Send 1(Session) cmd. Cmd num: 105 {"));
    // The spaces around the colon belong to the indented JSON form used in the log, so a change to
    // compact output would break this match even if the payload were the same.
    EXPECT_TRUE(kstest::LogContains("\"fullScreen\" : true"));
}
