// The session handshake against a sender on 127.0.0.1: the connect answer
// with every key and value, the per-process uuid, the disconnect answer, and
// the family-1 numbers that get no answer.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "command/messages/MessageHeader.h"
#include "common/AppState.h"
#include "common/ConfigSys.h"
#include "tests/core/CommandRig.h"
#include "tests/support/PrivateLoopback.h"
#include "tests/support/TestSupport.h"

namespace {

using coretest::ConnectRequest;
using coretest::Envelope;
using coretest::Rig;
using coretest::TestSender;

std::set<std::string> Keys(const Json::Value& object)
{
    std::set<std::string> keys;
    if (object.isObject())
        for (const auto& name : object.getMemberNames())
            keys.insert(name);
    return keys;
}

class SessionControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (Rig().port == 0)
            GTEST_SKIP() << "every command port is taken on this machine";
    }
};

TEST_F(SessionControllerTest, BindsTheFirstCandidatePort)
{
    if (!kstest::InPrivateNetworkNamespace())
        GTEST_SKIP() << "the ports are shared with the rest of the machine";
    EXPECT_EQ(Rig().port, 7385);
    EXPECT_EQ(AppState::GetInstance()->GetCmdServerPortIndex(), 0);
}

// Every sender, a screen-group member (13) included and also one that
// connects twice, gets the same description of this receiver under the
// sequence of its own request.
TEST_F(SessionControllerTest, ConnectRequestIsAnsweredWithTheReceiversDescription)
{
    struct Case {
        const char* name;
        int deviceType;
        uint32_t sequence;
    };
    const Case cases[] = {
        {"phone", 1, 5},
        {"screen-group member", 13, 4000000000u},
        {"second connect on the same connection", 1, 77},
    };
    AppState* state = AppState::GetInstance();
    const std::string uuid = state->GetUuid();
    ASSERT_FALSE(uuid.empty());
    ASSERT_NE(uuid, ConfigSys::GetUUID()) << "the per-process uuid is not the persistent one";

    TestSender sender;
    ASSERT_TRUE(sender.Connect());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sender.Send(ConnectRequest("session-connect", c.deviceType, c.sequence)));
        const Envelope answer = sender.Next();
        ASSERT_EQ(answer.cmdType, 1);
        EXPECT_EQ(answer.cmdNum, 101);
        EXPECT_EQ(answer.sequence, c.sequence);
        const Json::Value& j = answer.json;
        ASSERT_TRUE(j.isObject()) << answer.payload;
        EXPECT_EQ(Keys(j), (std::set<std::string>{"resultType", "failReason", "receiverType", "receiverName",
                                                "receiverVersion", "deviceUuid", "maxWindowCount", "controlMode",
                                                "functions", "flavor", "touchable", "supportKeyboard",
                                                "isInSameNetwork", "isWindowsSupportAirPlay"}));
        EXPECT_EQ(j["resultType"], 1);
        EXPECT_EQ(j["failReason"], "");
        EXPECT_EQ(j["receiverType"], 1);
        EXPECT_EQ(j["receiverName"], state->GetClientName());
        EXPECT_EQ(j["receiverVersion"], state->GetClientVersion());
        EXPECT_EQ(j["deviceUuid"], uuid);
        EXPECT_EQ(j["maxWindowCount"], 9);
        EXPECT_EQ(j["controlMode"], 0);
        Json::Value functions(Json::arrayValue);
        for (int f : {1, 4, 6, 7, 19, 666, 20})
            functions.append(f);
        EXPECT_EQ(j["functions"], functions);
        EXPECT_EQ(j["flavor"], "");
        EXPECT_EQ(j["touchable"], true);
        EXPECT_EQ(j["supportKeyboard"], false);
        EXPECT_EQ(j["isInSameNetwork"], true);
        EXPECT_EQ(j["isWindowsSupportAirPlay"], false);
    }
}

// A disconnect request gets a header-only 1/102 under its own sequence; the
// other numbers of family 1 get nothing, so the disconnect answer sent after
// them is the next thing on the wire.
TEST_F(SessionControllerTest, DisconnectRequestIsAnsweredAndOtherNumbersAreNot)
{
    TestSender sender;
    ASSERT_TRUE(sender.Connect());
    ASSERT_TRUE(sender.Send(ConnectRequest("session-disconnect", 1, 1)));
    ASSERT_EQ(sender.Next().cmdNum, 101);

    for (int number : {3, 5, 66, 102}) {
        SCOPED_TRACE(number);
        ASSERT_TRUE(sender.Send(1, number, 900 + number, number == 5 ? "{\"fullScreen\":true}" : "{}"));
        ASSERT_TRUE(sender.Send(1, 2, 1000 + number));
        const Envelope answer = sender.Next();
        ASSERT_EQ(answer.cmdType, 1);
        EXPECT_EQ(answer.cmdNum, 102);
        EXPECT_EQ(answer.sequence, static_cast<uint32_t>(1000 + number));
        const std::set<std::string> keys = Keys(answer.json);
        EXPECT_TRUE(keys.empty() || keys == std::set<std::string>{"timestamp"}) << "header only: " << answer.payload;
    }
}

// A connect request that is not of the connect request class is dropped
// with "Recv wrong msg" and answered with nothing.
TEST_F(SessionControllerTest, WrongClassForConnectRequestIsLoggedAndDropped)
{
    TestSender sender;
    ASSERT_TRUE(sender.Connect());
    ASSERT_TRUE(sender.Send(ConnectRequest("session-wrong-class", 1, 1)));
    ASSERT_EQ(sender.Next().cmdNum, 101);

    auto header = std::make_shared<SDK_Message::MessageHeader>();
    header->cmdType = 1;
    header->cmdNum = 1;
    header->sequence = 31;
    Rig().session->ParseCmdMessage("127.0.0.1", "session-wrong-class", 1, 1, header);
    EXPECT_TRUE(kstest::LogContains("Recv wrong msg"));
    ASSERT_TRUE(sender.Send(1, 2, 32));
    const Envelope next = sender.Next();
    EXPECT_EQ(next.cmdNum, 102);
    EXPECT_EQ(next.sequence, 32u) << "no answer for the wrong class came before";
}

}  // namespace
