// A receiver that hangs for a while (its process stopped, its link up) loses
// nothing, and shows the present once it runs again: receivers of this
// build, each in a namespace of its own, a moving desktop with a counter
// read back from every screen.
// - The sharer stopped 20 s during a share to the group, or the host
//   stopped 20 s during a broadcast: no view ends (each viewer lists it all
//   along), and the next picture is on every screen soon after the sender
//   runs again.
// - A member stopped 30 s while the host's counter ticks: after it runs
//   again it never draws a picture from before or during its pause (the
//   stream that waited for it), and shows the present soon.
// The seconds are printed; only what a person would call broken is
// asserted, with margin for a busy machine.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/screengroup_e2e/E2eRig.h"
#include "tests/support/GroupNet.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using sge::Answer;
using sge::AnswerBecomes;

using Clock = std::chrono::steady_clock;

class Pause : public sge::Room {
protected:
    Pause() : Room(KS_GROUP_RECEIVER) {}

    // Stops node `node` for `lasts`, asking the others in `viewers` each
    // second what they view: each answer must be `view` (a failure tells
    // when a viewer's answer first was another).
    void StopFor(int node, std::chrono::seconds lasts, const std::vector<int>& viewers, const std::string& view)
    {
        at(node).peer->Signal(SIGSTOP);
        const auto stopped = Clock::now();
        std::vector<bool> ended(viewers.size(), false);
        while (Clock::now() - stopped < lasts) {
            for (size_t i = 0; i < viewers.size(); ++i) {
                const std::string now = Answer(at(viewers[i]), "views");
                if (now != view && !ended[i]) {
                    ended[i] = true;
                    ADD_FAILURE() << "node " << viewers[i] << " views \"" << now << "\", not \"" << view << "\", "
                                  << std::chrono::duration<double>(Clock::now() - stopped).count() << " s into node "
                                  << node << "'s pause";
                }
            }
            std::this_thread::sleep_for(1s);
        }
        at(node).peer->Signal(SIGCONT);
    }
};

// Who sends the stream, and so who hangs: the sharer of a share to the group
// (host 0, sharer 1, member 2 viewing), or the host of a broadcast (members
// 1 and 2 viewing).
struct StoppedSenderCase {
    const char* name;
    bool share;
    int sender;
    std::vector<int> viewers;
};

void PrintTo(const StoppedSenderCase& c, std::ostream* out) { *out << c.name; }

class StoppedSender : public Pause, public ::testing::WithParamInterface<StoppedSenderCase> {};

// The sender stopped 20 s: every viewer lists the view all along (no end
// told to anyone), the host's status is as it was, and a new picture
// painted once the sender runs again is on every screen within about 2 s
// (asserted: 5 s).
TEST_P(StoppedSender, For20sEndsNoViewAndItsNextPictureShowsSoon)
{
    const StoppedSenderCase& c = GetParam();
    START_GROUP(3);
    int value = 1;
    std::string view, status;
    const std::unique_ptr<sge::MovingDesktop> desktop = StartStream(c.share, value, c.viewers, &view, &status);
    ASSERT_FALSE(HasFailure());

    StopFor(c.sender, 20s, c.viewers, view);
    const auto running = Clock::now();
    // A view that ended may come back by itself, soon; one that does not
    // shows nothing more.
    for (int viewer : c.viewers)
        ASSERT_TRUE(AnswerBecomes(at(viewer), "views", view, 5s)) << "node " << viewer << "\n" << Transcripts();
    desktop->ShowCounter(++value);
    std::vector<double> took;
    EXPECT_TRUE(Show(c.viewers, value, running, "the new picture after the sender stopped 20 s", &took));
    for (size_t i = 0; i < c.viewers.size(); ++i)
        EXPECT_LE(took[i], 5.0) << "node " << c.viewers[i] << " shows the new picture " << took[i] << " s late";
    for (int viewer : c.viewers)
        EXPECT_EQ(Answer(at(viewer), "views"), view) << "node " << viewer;
    EXPECT_EQ(Answer(at(0), "status"), status);
    if (c.share)
        ShareGoesOn(*desktop, view, status, &value);
}

INSTANTIATE_TEST_SUITE_P(Pause, StoppedSender,
                         ::testing::Values(StoppedSenderCase{"TheSharerOfAShareToTheGroup", true, 1, {0, 2}},
                                           StoppedSenderCase{"TheHostOfABroadcast", false, 0, {1, 2}}),
                         [](const ::testing::TestParamInfo<StoppedSenderCase>& info) { return info.param.name; });

// The host broadcasts a moving desktop whose counter ticks 10 a second to
// member 1, which is stopped 30 s. Once it runs again, its screen never
// shows a value the host painted more than 2 s before that (the stream that
// waited for it: 20-30 s old), and it shows the present (a value painted
// after it ran again) within about 2 s (asserted: 5 s).
TEST_F(Pause, AMemberStopped30sShowsNoPictureOlderThanItsPause)
{
    START_GROUP(2);
    int value = 1;
    const auto desktop = JoinMoving(0, value, 1);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(Answer(at(0), "broadcast"), "true") << Transcripts();
    const std::string view = "1 " + ids[0].session + ":g";
    ASSERT_TRUE(AnswerBecomes(at(1), "views", view)) << Transcripts();
    ASSERT_TRUE(Show({1}, value, Clock::now(), "the broadcast"));

    sge::MovingDesktop& shown = *desktop;
    sge::Ticker ticker([&shown](int v) { shown.ShowCounter(v); }, value + 1, 100ms);
    std::this_thread::sleep_for(3s);
    sge::ScreenWatch watch(at(1).screen);
    StopFor(1, 30s, {}, view);
    const auto running = Clock::now();
    const int present = ticker.Last() + 1;
    std::this_thread::sleep_for(8s);
    watch.Stop();
    ticker.Stop();

    // What the member drew after it ran again: its screen held the picture
    // of before its pause until then.
    int old = 0, firstPresent = -1;
    double oldest = 0, presentAfter = -1;
    for (const sge::ScreenWatch::Seen& seen : watch.Changes()) {
        if (seen.at < running)
            continue;
        Clock::time_point painted;
        if (!ticker.ShownAt(seen.value, &painted))
            continue;
        const double age = std::chrono::duration<double>(seen.at - painted).count();
        if (painted < running - 2s) {
            ++old;
            oldest = std::max(oldest, age);
        }
        if (seen.value >= present && presentAfter < 0) {
            firstPresent = seen.value;
            presentAfter = std::chrono::duration<double>(seen.at - running).count();
        }
    }
    char text[96];
    std::snprintf(text, sizeof text, "%d, the oldest %.1f s old", old, oldest);
    std::cout << "[ measured ] pictures older than the pause drawn after it: " << text << std::endl;
    RecordProperty("pictures older than the pause drawn after it", old);
    EXPECT_EQ(old, 0) << "the member replayed pictures of its pause, up to " << oldest << " s old";
    ASSERT_GE(presentAfter, 0) << "the member never showed a picture painted after it ran again\n" << Transcripts();
    std::snprintf(text, sizeof text, "%.1f", presentAfter);
    std::cout << "[ measured ] the present (" << firstPresent << ") on the member after its pause: " << text << " s"
              << std::endl;
    RecordProperty("the present on the member after its 30 s pause, s", text);
    EXPECT_LE(presentAfter, 5.0);
    EXPECT_EQ(Answer(at(1), "views"), view);
}

}  // namespace
