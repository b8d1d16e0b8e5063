// The sender list against senders on 127.0.0.1 through the real command
// server and dispatcher: what the device list hears for every transition,
// screen-group members left out, touch control remembered across
// reconnects, database failures, and a connect request whose sender left
// before a worker got to it.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "common/ConfigSys.h"
#include "core/SqliteClient.h"
#include "platform/touch/TouchGrants.h"
#include "tests/core/CommandRig.h"
#include "tests/support/TestSupport.h"

namespace {

using coretest::ConnectRequest;
using coretest::Envelope;
using coretest::Rig;
using coretest::TestSender;
using coretest::WorkerGate;
using Calls = std::vector<std::string>;

class DeviceControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (Rig().port == 0)
            GTEST_SKIP() << "every command port is taken on this machine";
    }

    // Connects, announces the uuid and waits for the session answer.
    static void Join(TestSender& sender, const std::string& uuid, int deviceType = 1)
    {
        ASSERT_TRUE(sender.Connect());
        ASSERT_TRUE(sender.Send(ConnectRequest(uuid, deviceType, 1)));
        ASSERT_EQ(sender.Next().cmdNum, 101);
    }

    static Calls Observed(const std::string& uuid) { return Rig().observed->Of(uuid); }
};

// Expected touch answer: resultType, port and touchState of a 3/101.
void ExpectTouchAnswer(const Envelope& e, int resultType, int port, int touchState)
{
    ASSERT_EQ(e.cmdType, 3) << e.payload;
    EXPECT_EQ(e.cmdNum, 101);
    EXPECT_EQ(e.json["resultType"], resultType);
    EXPECT_EQ(e.json["failReason"], "");
    EXPECT_EQ(e.json["port"], port);
    EXPECT_EQ(e.json["touchState"], touchState);
}

// Every cause of a report, in one sender's life, with what the device list
// hears and what the sender receives. Rows whose message causes no report
// cannot be waited for; the whole sequence compared at the end shows any
// report they made.
TEST_F(DeviceControllerTest, TransitionsReachTheObserverInOrder)
{
    const std::string uuid = "dev-transitions";
    DeviceController& devices = *Rig().devices;
    struct Row {
        const char* name;
        std::function<void(TestSender&)> act;
        Calls reports;
        int wireType;  // -1: nothing is sent to the sender
        int wireNum;
        std::function<void(const Envelope&)> check;
    };
    auto send = [](int type, int num, const char* payload = "{}") {
        return [=](TestSender& s) { ASSERT_TRUE(s.Send(type, num, 40, payload)); };
    };
    auto closeType1 = [](const Envelope& e) { EXPECT_EQ(e.json["type"], 1) << e.payload; };
    const Row rows[] = {
        {"connect", [&](TestSender& s) { ASSERT_TRUE(s.Send(ConnectRequest(uuid, 1, 1, "phone"))); },
         {"add phone 1 0", "state 0"}, 1, 101, nullptr},
        {"remote desktop request 4/1", send(4, 1), {"state 2"}, -1, 0, nullptr},
        {"desktop cast start 4/2, not remembered", send(4, 2), {"state 2"}, -1, 0, nullptr},
        {"desktop quit 4/3", send(4, 3), {"state 0"}, -1, 0, nullptr},
        {"screen start 6/2", send(6, 2, "{\"displayMode\":1}"), {"state 1"}, -1, 0, nullptr},
        {"screen touch switch 6/6", send(6, 6, "{\"toggle\":true}"), {}, -1, 0, nullptr},
        {"screen quit 6/3", send(6, 3), {"state 0"}, -1, 0, nullptr},
        {"camera start 7/2", send(7, 2, "{\"displayMode\":1}"), {"state 6"}, -1, 0, nullptr},
        {"camera ratio 7/7, no start", send(7, 7, "{\"fill\":true}"), {"state 6"}, -1, 0, nullptr},
        {"camera quit 7/3", send(7, 3), {"state 0"}, -1, 0, nullptr},
        {"session full screen 1/5", send(1, 5, "{\"fullScreen\":true}"), {}, -1, 0, nullptr},
        {"invite a sender of type 1", [&](TestSender&) { devices.SendInviteScreenCommand(uuid, 1); }, {"state 7"}, 6,
         101, [](const Envelope& e) { EXPECT_EQ(e.json["bitrate"], 512) << e.payload; }},
        {"invite a sender of type 2", [&](TestSender&) { devices.SendInviteScreenCommand(uuid, 2); }, {}, 5, 105,
         nullptr},
        {"invite a sender of type 7", [&](TestSender&) { devices.SendInviteScreenCommand(uuid, 7); }, {}, 5, 105,
         nullptr},
        {"stop screen", [&](TestSender&) { devices.SendTerminateScreenCommand(uuid); }, {"state 0"}, 6, 103,
         closeType1},
        {"stop camera", [&](TestSender&) { devices.SendTerminateCameraCommand(uuid); }, {"state 0"}, 7, 103,
         closeType1},
        {"stop desktop sync", [&](TestSender&) { devices.SendTerminateDesktopSyncCommand(uuid); }, {"state 0"}, 4, 103,
         closeType1},
        {"play window closed the projection",
         [&](TestSender&) { devices.ChangeItem(uuid, DeviceItem::Idle); }, {"state 0"}, -1, 0, nullptr},
        {"disconnect command", [&](TestSender&) { devices.SendDisconnectCommand(uuid); }, {"remove"}, 1, 102, nullptr},
        {"the sender then closes", [](TestSender& s) { s.Close(); }, {"remove"}, -1, 0, nullptr},
    };

    TestSender sender;
    ASSERT_TRUE(sender.Connect());
    Calls expected;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.act(sender);
        expected.insert(expected.end(), row.reports.begin(), row.reports.end());
        ASSERT_TRUE(Rig().observed->WaitFor(uuid, expected.size())) << testing::PrintToString(Observed(uuid));
        EXPECT_EQ(Observed(uuid), expected);
        if (row.wireType >= 0) {
            const Envelope e = sender.Next();
            ASSERT_EQ(e.cmdType, row.wireType) << e.payload;
            EXPECT_EQ(e.cmdNum, row.wireNum);
            if (row.check)
                row.check(e);
        }
    }
    EXPECT_EQ(Observed(uuid), expected);
}

// A screen-group member is answered by the session but never listed; its
// departure is still told to the device list, which ignores unknown rows.
TEST_F(DeviceControllerTest, ScreenGroupMemberIsKeptOutOfTheList)
{
    const std::string uuid = "dev-group-member";
    TestSender member;
    Join(member, uuid, 13);
    member.Close();
    ASSERT_TRUE(Rig().observed->WaitFor(uuid, 1));
    EXPECT_EQ(Observed(uuid), Calls{"remove"});
}

// Touch control granted once comes back unasked after a reconnect, with the
// daemon's port, until it is withdrawn; a withdrawal for a sender never
// granted is still answered.
TEST_F(DeviceControllerTest, RememberedSenderIsGrantedTouchAgainOnReconnect)
{
    const std::string uuid = "dev-remembered-'quote";
    const int daemonPort = 47123;
    ConfigSys::SetRemoteControlServicePort(daemonPort);
    DeviceController& devices = *Rig().devices;
    {
        TestSender sender;
        Join(sender, uuid);
        devices.SendTouchStatusCommand(uuid, true);
        ExpectTouchAnswer(sender.Next(), 1, daemonPort, 1);
        devices.SendTouchStatusCommand(uuid, true);  // granted twice, stored once
        ExpectTouchAnswer(sender.Next(), 1, daemonPort, 1);
    }
    ASSERT_TRUE(Rig().observed->WaitFor(uuid, 3));
    {
        TestSender again;
        Join(again, uuid);
        ASSERT_TRUE(again.Send(4, 2, 41));
        ExpectTouchAnswer(again.Next(), 1, daemonPort, 1);
        ASSERT_TRUE(Rig().observed->WaitFor(uuid, 6));
        devices.SendTouchStatusCommand(uuid, false);
        ExpectTouchAnswer(again.Next(), -100, 0, 2);
    }
    ASSERT_TRUE(Rig().observed->WaitFor(uuid, 7));
    {
        TestSender third;
        Join(third, uuid);
        ASSERT_TRUE(Rig().observed->WaitFor(uuid, 9));
    }
    ASSERT_TRUE(Rig().observed->WaitFor(uuid, 10));
    EXPECT_EQ(Observed(uuid), (Calls{"add tester 1 0", "state 0", "remove",  //
                                     "add tester 1 1", "state 0", "state 2", "remove", "add tester 1 0", "state 0",
                                     "remove"}));

    const std::string never = "dev-never-granted";
    TestSender other;
    Join(other, never);
    devices.SendTouchStatusCommand(never, false);
    ExpectTouchAnswer(other.Next(), -100, 0, 2);
}

// The mouse-control daemon hears only the senders granted touch control: the
// published list holds a sender's address from the grant until its
// withdrawal or its disconnect.
TEST_F(DeviceControllerTest, TouchGrantsArePublishedForTheDaemon)
{
    const std::string uuid = "dev-touch-published";
    DeviceController& devices = *Rig().devices;
    ks::platform::TouchGrantReader grants;
    {
        TestSender sender;
        Join(sender, uuid);
        EXPECT_FALSE(grants.IsGranted("127.0.0.1"));
        devices.SendTouchStatusCommand(uuid, true);
        ExpectTouchAnswer(sender.Next(), 1, ConfigSys::GetRemoteControlServicePort(), 1);
        EXPECT_TRUE(grants.IsGranted("127.0.0.1"));
        EXPECT_FALSE(grants.IsGranted("127.0.0.2"));
        devices.SendTouchStatusCommand(uuid, false);
        ExpectTouchAnswer(sender.Next(), -100, 0, 2);
        EXPECT_FALSE(grants.IsGranted("127.0.0.1"));
        devices.SendTouchStatusCommand(uuid, true);
        ExpectTouchAnswer(sender.Next(), 1, ConfigSys::GetRemoteControlServicePort(), 1);
        EXPECT_TRUE(grants.IsGranted("127.0.0.1"));
    }
    EXPECT_TRUE(kstest::WaitUntil([&] { return !grants.IsGranted("127.0.0.1"); }));
    devices.SendTouchStatusCommand(uuid, false);  // forget it again for the other tests
}

// A second connection that holds the database's exclusive lock makes every
// statement of the controller fail. The failures are logged, the sender
// still gets its answers, nobody counts as remembered, and a withdrawal the
// database could not store still keeps the sender from touch control.
TEST_F(DeviceControllerTest, DatabaseFailureIsLoggedAndControllerKeepsWorking)
{
    const std::string uuid = "dev-database-failure";
    DeviceController& devices = *Rig().devices;
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(SqliteClient::DatabasePath().c_str(), &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> locker(raw, sqlite3_close);
    auto lock = [&] { ASSERT_EQ(sqlite3_exec(raw, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK); };
    auto unlock = [&] { ASSERT_EQ(sqlite3_exec(raw, "ROLLBACK;", nullptr, nullptr, nullptr), SQLITE_OK); };

    {
        TestSender sender;
        Join(sender, uuid);
        devices.SendTouchStatusCommand(uuid, true);  // stored while the database works
        ExpectTouchAnswer(sender.Next(), 1, ConfigSys::GetRemoteControlServicePort(), 1);
        lock();
        devices.SendTouchStatusCommand(uuid, false);
        ExpectTouchAnswer(sender.Next(), -100, 0, 2);
        EXPECT_TRUE(kstest::LogContains("SQL error: "));
    }
    ASSERT_TRUE(Rig().observed->WaitFor(uuid, 3));
    unlock();
    {
        // The row is still in the database, yet the sender is not remembered.
        ASSERT_TRUE(Rig().observed->WaitFor(uuid, 3));
        TestSender again;
        Join(again, uuid);
        ASSERT_TRUE(Rig().observed->WaitFor(uuid, 5));
        EXPECT_EQ(Observed(uuid)[3], "add tester 1 0");

        lock();
        devices.SendTouchStatusCommand(uuid, true);  // granted, but cannot be remembered
        ExpectTouchAnswer(again.Next(), 1, ConfigSys::GetRemoteControlServicePort(), 1);
    }
    ASSERT_TRUE(Rig().observed->WaitFor(uuid, 6));
    {
        TestSender third;  // the list cannot be read: nobody is remembered
        Join(third, uuid);
        ASSERT_TRUE(Rig().observed->WaitFor(uuid, 8));
        EXPECT_EQ(Observed(uuid)[6], "add tester 1 0");
    }
    unlock();
    ASSERT_TRUE(Rig().observed->WaitFor(uuid, 9));
    {
        TestSender fourth;  // the database works again and still holds the grant
        Join(fourth, uuid);
        ASSERT_TRUE(Rig().observed->WaitFor(uuid, 11));
        EXPECT_EQ(Observed(uuid)[9], "add tester 1 1");
        devices.SendTouchStatusCommand(uuid, false);
        ExpectTouchAnswer(fourth.Next(), -100, 0, 2);
    }
}

// The sender's connect request waits in the worker pool while the sender
// leaves: its departure is handled first, and the late request must not
// list a sender that has no connection. A real reconnect is listed again.
TEST_F(DeviceControllerTest, ConnectHandledAfterTheDisconnectLeavesNoEntry)
{
    const std::string uuid = "dev-race";
    WorkerGate& gate = WorkerGate::Instance();
    gate.Close();
    TestSender filler;
    ASSERT_TRUE(filler.Connect());
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(filler.Send(3, 1, 50 + i, "{\"requestType\":1}"));
    const bool held = kstest::WaitUntil([&] { return gate.Waiting() == 4; });
    if (!held)
        gate.Open();
    ASSERT_TRUE(held) << "the four workers were not held";

    {
        TestSender leaving;
        ASSERT_TRUE(leaving.Connect());
        ASSERT_TRUE(leaving.Send(ConnectRequest(uuid, 1, 1)));
        leaving.Close();
        const bool removed = Rig().observed->WaitFor(uuid, 1);
        gate.Open();
        ASSERT_TRUE(removed);
    }
    ASSERT_TRUE(kstest::WaitUntil([] { return kstest::LogContains("left before its connect request was handled"); }));
    EXPECT_EQ(Observed(uuid), Calls{"remove"});

    {
        TestSender back;
        Join(back, uuid);
        ASSERT_TRUE(Rig().observed->WaitFor(uuid, 3));
    }
    ASSERT_TRUE(Rig().observed->WaitFor(uuid, 4));
    EXPECT_EQ(Observed(uuid), (Calls{"remove", "add tester 1 0", "state 0", "remove"}));
}

}  // namespace
