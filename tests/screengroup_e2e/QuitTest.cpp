// Nothing another receiver says ends what a member watches: receivers of
// this build, each in a namespace of its own, and a stranger on the LAN
// that joins the group (anyone with the pin code may) again and again
// under uuids of its choosing and quits the host's desktop (4/3) each time.
// A viewer of the host's group video server is known there by its address
// and connection; the uuids "<member's address>:<n>" spell such keys. The
// member's view goes on and shows each new picture, during the joins and
// after them (a view cut off from its stream shows nothing new at once).
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command/sdk_serialize/ProtocolManager.h"
#include "tests/screengroup_e2e/E2eRig.h"
#include "tests/support/GroupNet.h"

namespace {

using sge::Answer;
using sge::AnswerBecomes;

using Clock = std::chrono::steady_clock;

class StrangersQuit : public sge::Room {
protected:
    StrangersQuit() : Room(KS_GROUP_RECEIVER) {}
};

TEST_F(StrangersQuit, AJoinerUnderChosenUuidsThatQuitsEndsNoMembersView)
{
    constexpr int kFirstGuess = 3;
    constexpr int kLastGuess = 140;
    START_GROUP(3);
    int value = 1;
    const auto painter = JoinShowing(0, value, 1);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(Answer(at(0), "broadcast"), "true") << Transcripts();
    const std::string view = "1 " + ids[0].session + ":g";
    ASSERT_TRUE(AnswerBecomes(at(1), "views", view)) << Transcripts();
    ASSERT_TRUE(Show({1}, value, Clock::now(), "the broadcast"));

    // A new picture reaches the member within 5 s (a person would call a
    // change seconds later broken), and its view is the broadcast's still.
    const auto viewGoesOn = [&](const std::string& when) {
        const auto painted = Clock::now();
        painter->ShowCounter(++value);
        std::vector<double> took;
        EXPECT_TRUE(Show({1}, value, painted, "a new picture on the member " + when, &took));
        EXPECT_LE(took[0], 5.0) << "the member shows the new picture " << when << " " << took[0] << " s late";
        EXPECT_EQ(Answer(at(1), "views"), view) << when;
    };

    const unsigned short hostPort = static_cast<unsigned short>(std::stoi(ids[0].port));
    const std::string memberAddress = net->Address(1);
    const std::string strangerAddress = net->Address(2);
    int answered = 0;
    const auto started = Clock::now();
    for (int n = kFirstGuess; n <= kLastGuess; ++n) {
        const std::string uuid = memberAddress + ":" + std::to_string(n);
        sge::CommandPeer stranger(*net, 2, at(0).address, hostPort);
        if (!stranger.connected())
            continue;
        stranger.Send(ProtocolManager::SessionConnectRequest(1, "room-x", 13, "000000", 0, "66",
                                                             {1, 4, 6, 7, 19, 666}, uuid, strangerAddress));
        if (stranger.WaitFor(1, 101))
            ++answered;
        stranger.Send(ProtocolManager::DesktopQuitRequest(2));
        if (n % 40 == 0)
            viewGoesOn("during the joins (" + std::to_string(n) + ")");
    }
    sge::Measured("the stranger's joins and quits", started);
    std::cout << "[ measured ] joins answered: " << answered << " of " << (kLastGuess - kFirstGuess + 1) << std::endl;
    EXPECT_GT(answered, 0) << Transcripts();
    // The host heard the stranger's quits as a member's: the path was taken.
    EXPECT_GT(sge::LogLines(at(0), "screen group screen quit"), 0) << Transcripts();

    viewGoesOn("right after the joins");
}

}  // namespace
