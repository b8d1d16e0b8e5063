// Nothing a second program on a member's machine does at the host's group
// video port cuts what the room watches: receivers of this build, each in a
// namespace of its own, and connections opened from a member's address.
// - 200 viewer connections held open during a broadcast: past a few for the
//   address they are refused at once (they end without a byte), a sender
//   that connects meanwhile to the command port is admitted as it was
//   before, and the member's view goes on, showing each new picture.
// - Connections opened and closed in a loop against a still desktop end
//   nothing: the member's view stays and shows each change.
// The seconds are printed; only what a person would call broken is
// asserted, with margin for a busy machine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "command/messages/SessionMessages.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "screengroup/ScreenGroupTcpServer.h"
#include "tests/screengroup_e2e/E2eRig.h"
#include "tests/support/GroupNet.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using sge::Answer;
using sge::AnswerBecomes;
using sge::Measured;

using Clock = std::chrono::steady_clock;

class ViewerBound : public sge::Room {
protected:
    ViewerBound() : Room(KS_GROUP_RECEIVER) {}

    // The host broadcasts to member 1, which shows the counter `value`; the
    // member's view as it lists it.
    std::string Broadcast(int value)
    {
        EXPECT_EQ(Answer(at(0), "broadcast"), "true") << Transcripts();
        const std::string view = "1 " + ids[0].session + ":g";
        EXPECT_TRUE(AnswerBecomes(at(1), "views", view)) << Transcripts();
        EXPECT_TRUE(Show({1}, value, Clock::now(), "the broadcast"));
        return view;
    }
    // A new picture (`show` with the next value) reaches member 1 within
    // 5 s, and its view is still `view`.
    void ViewGoesOn(const std::function<void(int)>& show, int* value, const std::string& view, const std::string& when)
    {
        const auto painted = Clock::now();
        show(++*value);
        std::vector<double> took;
        EXPECT_TRUE(Show({1}, *value, painted, "a new picture on the member " + when, &took));
        EXPECT_LE(took[0], 5.0) << "the member shows the new picture " << when << " " << took[0] << " s late";
        EXPECT_EQ(Answer(at(1), "views"), view) << when;
    }
    // A sender's connect request from node `node` to the host's command
    // port: the answer's result, or "no answer".
    std::string SenderConnects(int node, const std::string& uuid)
    {
        sge::CommandPeer sender(*net, node, at(0).address, static_cast<unsigned short>(std::stoi(ids[0].port)));
        if (!sender.connected())
            return "not connected";
        sender.Send(ProtocolManager::SessionConnectRequest(1, "sender " + uuid, 1, "000000", 0, "66",
                                                           {1, 4, 6, 7, 19, 666}, uuid, net->Address(node)));
        const auto answer = std::dynamic_pointer_cast<SDK_Session::ConnectResponseMessage>(sender.Message(1, 101));
        return answer ? "result " + std::to_string(answer->resultType) : "no answer";
    }
};

// The host broadcasts a moving desktop to member 1; a program at the
// member's address opens 200 viewer connections to the host's group video
// server and holds them. All but a few end without a byte, soon; a sender
// connecting meanwhile is answered as one before the flood was; the
// member's view goes on.
TEST_F(ViewerBound, TwoHundredConnectionsFromAMembersAddressAreRefusedPastTheBound)
{
    constexpr int kConnections = 200;
    // Room for the member's own viewer and a re-dial's overlap, and some.
    constexpr int kServedAtMost = 8;
    START_GROUP(3);
    int value = 1;
    const auto desktop = JoinMoving(0, value, 1);
    ASSERT_FALSE(HasFailure());
    const std::string view = Broadcast(value);
    ASSERT_FALSE(HasFailure());
    const std::string admitted = SenderConnects(2, "sge-sender-before");
    ASSERT_NE(admitted.rfind("result ", 0), std::string::npos) << admitted << "\n" << Transcripts();
    std::cout << "[ measured ] a sender's connect before the connections: " << admitted << std::endl;
    const auto show = [&](int v) { desktop->ShowCounter(v); };

    std::vector<std::unique_ptr<sge::StreamProbe>> probes;
    const auto opened = Clock::now();
    for (int i = 0; i < kConnections; ++i)
        probes.push_back(std::make_unique<sge::StreamProbe>(*net, 1, net->Address(0), kGroupVideoFirstPort));
    int unserved = 0, served = 0;
    kstest::WaitUntil([&] {
        unserved = served = 0;
        for (const auto& p : probes) {
            unserved += p->Ended() && p->Bytes() == 0 ? 1 : 0;
            served += p->Bytes() > 0 ? 1 : 0;
        }
        return unserved + served == kConnections;
    }, 30s);
    Measured("200 connections from the member's address answered", opened);
    std::cout << "[ measured ] of " << kConnections << " connections from the member's address: " << served
              << " served, " << unserved << " refused" << std::endl;
    RecordProperty("connections served of 200 from a member's address", served);
    EXPECT_GE(unserved, kConnections - kServedAtMost) << served << " of " << kConnections << " served";

    EXPECT_EQ(SenderConnects(2, "sge-sender-during"), admitted) << "a sender connecting during the flood";
    ViewGoesOn(show, &value, view, "beside the connections held");
    probes.clear();
    ViewGoesOn(show, &value, view, "after they closed");
}

// The host broadcasts a still desktop (only its counter changes) to member
// 1; a program at the member's address connects to the host's group video
// server and closes again, a hundred times a second for 20 s. The member's
// view stays and shows each change of the counter meanwhile and after.
TEST_F(ViewerBound, AConnectAndCloseLoopFromAMembersAddressEndsNothing)
{
    START_GROUP(2);
    int value = 1;
    const auto painter = JoinShowing(0, value, 1);
    ASSERT_FALSE(HasFailure());
    const std::string view = Broadcast(value);
    ASSERT_FALSE(HasFailure());
    const auto show = [&](int v) { painter->ShowCounter(v); };

    std::atomic<bool> stop{false};
    std::atomic<int> connects{0};
    const std::string host = net->Address(0);
    std::thread loop([&] {
        net->Within(1, [&] {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(kGroupVideoFirstPort);
            inet_pton(AF_INET, host.c_str(), &to.sin_addr);
            while (!stop.load()) {
                const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
                    ++connects;
                if (fd >= 0)
                    close(fd);
                std::this_thread::sleep_for(10ms);
            }
        });
    });
    const auto started = Clock::now();
    while (Clock::now() - started < 20s) {
        ViewGoesOn(show, &value, view, "during the connect loop");
        std::this_thread::sleep_for(2s);
    }
    stop.store(true);
    loop.join();
    std::cout << "[ measured ] connections opened and closed from the member's address: " << connects.load()
              << std::endl;
    RecordProperty("connections opened and closed", connects.load());
    std::this_thread::sleep_for(3s);
    ViewGoesOn(show, &value, view, "after the connect loop");
}

}  // namespace
