// A broadcast stopped beside a share to the group: three receivers of this
// build, each in a namespace of its own, the host sharing one member's
// screen to the group and broadcasting its own at the same time. The host
// stops the broadcast: the share goes on for everyone who saw it (the host
// and the other member keep getting fresh pictures of the sharer's screen),
// and once the share ends nothing of it is left open in any receiver.
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/screengroup_e2e/E2eRig.h"
#include "tests/screengroup_e2e/ScreenProbe.h"
#include "tests/support/GroupNet.h"
#include "tests/support/TestSupport.h"

namespace {

using sge::Answer;
using sge::BackTo;
using sge::AnswerBecomes;
using sge::Identity;
using sge::Receiver;
using sge::Usage;
using sge::UsageOf;


class GroupBroadcastStop : public sge::Room {
protected:
    GroupBroadcastStop() : Room(KS_GROUP_RECEIVER) {}
};

TEST_F(GroupBroadcastStop, AShareToTheGroupGoesOnForEveryoneWhenTheBroadcastBesideItStops)
{
    START_GROUP(3);
    Receiver& host = at(0);
    Receiver& sharer = at(1);
    Receiver& other = at(2);
    const Identity& h = ids[0];
    const Identity& s = ids[1];
    const auto painter = JoinShowing(1, 1, 2);
    ASSERT_FALSE(HasFailure());
    const std::string shareView = s.persistent + ":g";
    const std::string broadcastView = h.session + ":g";

    // A share and a broadcast beside it shown and ended first, the share
    // first: what the programs make on first use and keep (the host's
    // capture, a renderer made ahead for the next view) is there before the
    // counts.
    ASSERT_TRUE(host.peer->Ask("invite-group " + s.persistent));
    ASSERT_TRUE(AnswerBecomes(other, "views", "1 " + shareView)) << Transcripts();
    ASSERT_TRUE(AnswerBecomes(host, "views", "1 " + shareView)) << Transcripts();
    ASSERT_EQ(Answer(host, "broadcast"), "true") << Transcripts();
    ASSERT_TRUE(AnswerBecomes(sharer, "views", "1 " + broadcastView)) << Transcripts();
    ASSERT_TRUE(host.peer->Ask("stop-group " + s.persistent));
    ASSERT_TRUE(AnswerBecomes(other, "views", "1 " + broadcastView)) << Transcripts();
    ASSERT_TRUE(AnswerBecomes(host, "views", "0")) << Transcripts();
    ASSERT_EQ(Answer(host, "stopbroadcast"), "true") << Transcripts();
    ASSERT_TRUE(AnswerBecomes(other, "views", "0")) << Transcripts();
    ASSERT_TRUE(AnswerBecomes(sharer, "views", "0")) << Transcripts();
    const Usage hostBefore = UsageOf(host), sharerBefore = UsageOf(sharer), otherBefore = UsageOf(other);

    // The share to the group, then the broadcast beside it.
    ASSERT_TRUE(host.peer->Ask("invite-group " + s.persistent));
    ASSERT_TRUE(AnswerBecomes(other, "views", "1 " + shareView)) << Transcripts();
    ASSERT_TRUE(AnswerBecomes(host, "views", "1 " + shareView)) << Transcripts();
    ASSERT_EQ(Answer(host, "broadcast"), "true") << Transcripts();
    ASSERT_TRUE(kstest::WaitUntil([&] {
        const std::string views = Answer(other, "views");
        return views == "2 " + broadcastView + " " + shareView || views == "2 " + shareView + " " + broadcastView;
    }, std::chrono::seconds(60))) << Transcripts();
    ASSERT_TRUE(AnswerBecomes(sharer, "views", "1 " + broadcastView)) << Transcripts();

    // The broadcast stops: its views go, the share's stay and stay live.
    ASSERT_EQ(Answer(host, "stopbroadcast"), "true") << Transcripts();
    EXPECT_TRUE(AnswerBecomes(sharer, "views", "0")) << Transcripts();
    EXPECT_TRUE(AnswerBecomes(other, "views", "1 " + shareView)) << Transcripts();
    EXPECT_EQ(Answer(host, "views"), "1 " + shareView);
    EXPECT_EQ(Answer(host, "status"), "2 2 0");
    const auto hostScreen = host.screen.Reader();
    const auto otherScreen = other.screen.Reader();
    for (int value : {2, 3}) {
        SCOPED_TRACE(value);
        painter->ShowCounter(value);
        EXPECT_TRUE(kstest::WaitUntil([&] { return hostScreen->ReadCounter() == value; }, std::chrono::seconds(60)))
            << "the host shows " << hostScreen->ReadCounter() << "\n" << Transcripts();
        EXPECT_TRUE(kstest::WaitUntil([&] { return otherScreen->ReadCounter() == value; }, std::chrono::seconds(60)))
            << "the other member shows " << otherScreen->ReadCounter() << "\n" << Transcripts();
    }

    // The share ends for everyone, and nothing of it is left open.
    ASSERT_TRUE(host.peer->Ask("stop-group " + s.persistent));
    EXPECT_TRUE(AnswerBecomes(other, "views", "0")) << Transcripts();
    EXPECT_TRUE(AnswerBecomes(host, "views", "0")) << Transcripts();
    EXPECT_EQ(Answer(sharer, "views"), "0");
    EXPECT_EQ(Answer(host, "status"), "3 2 0");
    EXPECT_TRUE(BackTo(host, hostBefore)) << "host";
    EXPECT_TRUE(BackTo(sharer, sharerBefore)) << "sharer";
    EXPECT_TRUE(BackTo(other, otherBefore)) << "other member";
}

}  // namespace
