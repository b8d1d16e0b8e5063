// The rules of a viewer's link as tables of the numbers the kernel tells
// and the server estimates: when a link is gone, when a viewer is behind,
// when a frame is the past, and the rate and round trip those rules read;
// the kernel's reading of a link; and whom an address over its count loses.
#include <arpa/inet.h>
#include <linux/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "screengroup/ViewerAddressBounds.h"
#include "screengroup/ViewerLinkRules.h"
#include "tests/support/LoopbackPair.h"
#include "tests/support/TestSupport.h"

namespace {

// The link numbers the kernel tells, as the lateness rule reads them: a
// viewer is behind when what waits unsent would take over a second to cross
// at the rate its link delivers; what is in flight is on its way, however
// long its round trip.
TEST(ViewerLinkRules, BehindIsWhatWaitsBeyondWhatIsInFlightAtTheLinksRate)
{
    struct Case {
        const char* what;
        unsigned long long rate;  // bytes/s
        bool appLimited;
        unsigned long long waiting, inFlight;
        bool behind;
        bool untimed = false;  // the kernel does not tell its figures of the path
    };
    const Case cases[] = {
        // 500 ms each way: a round trip's worth of the stream in flight is
        // on its way, not late.
        {"a wide link with a 1 s round trip", 1000000, false, 1050000, 1000000, false},
        {"the same, read while the stream sent little", 1000000, true, 1050000, 1000000, false},
        // The kernel's floor of the round trip stays at the old 20 ms for
        // minutes: a second's worth in flight beyond it is still on its way.
        {"a round trip that grew from 20 ms to 1 s during the broadcast", 1000000, false, 1900000, 1000000, false},
        {"a slide change over a far link: a burst behind what is in flight", 1000000, false, 1500000, 700000, false},
        {"a narrow link with 2 s of stream unsent", 125000, false, 250000, 2500, true},
        {"a narrow link with the frames after a key frame", 125000, false, 12000, 2500, false},
        {"just within a second of the link", 250000, false, 240000, 10000, false},
        {"a stream wider than its link", 250000, false, 400000, 20000, true},
        {"a second of the link unsent behind a round trip in flight", 250000, false, 560000, 300000, true},
        {"a rate held back by the sender proves nothing", 50000, true, 200000, 1000, false},
        {"no rate read yet", 0, false, 5000000, 0, false},
        {"a kernel without the path's figures: the byte bound only", 125000, false, 250000, 2500, false, true},
    };
    for (const Case& c : cases) {
        ViewerLink link;
        link.timed = !c.untimed;
        link.rate = c.rate;
        link.senderLimited = c.appLimited;
        ViewerBacklog backlog;
        backlog.waiting = c.waiting;
        backlog.inFlight = c.inFlight;
        EXPECT_EQ(FallsBehind(backlog, link), c.behind) << c.what;
    }
}

// A frame still in the server's queue is the past once it waited a round
// trip, the crossing of what is ahead of it, and a second more.
TEST(ViewerLinkRules, AFrameIsThePastOnceItWaitedFarBeyondItsWay)
{
    struct Case {
        const char* what;
        long long waitedMs;
        unsigned long long ahead;
        unsigned rttMs;
        unsigned long long rate;
        bool past;
        bool untimed = false;  // the kernel does not tell its figures of the path
    };
    const Case cases[] = {
        {"a paused reader's frame", 1500, 10000, 1, 100000000, true},
        {"a paused reader's, 30 s", 30000, 0, 1, 100000000, true},
        {"behind a key frame crossing a narrow link", 4000, 600000, 40, 125000, false},
        {"on a 1 s round trip", 1800, 10000, 1000, 1000000, false},
        {"no rate read yet, within a second", 500, 600000, 0, 0, false},
        {"no rate read yet, beyond it", 1500, 0, 0, 0, true},
        {"a kernel without the path's figures: the byte bound only", 30000, 0, 1, 100000000, false, true},
    };
    for (const Case& c : cases) {
        ViewerLink link;
        link.timed = !c.untimed;
        link.rttUs = c.rttMs * 1000;
        link.rate = c.rate;
        EXPECT_EQ(IsPastFrame(std::chrono::milliseconds(c.waitedMs), c.ahead, link), c.past) << c.what;
    }
}

// The rate a link delivers, read every 20 ms as the worker reads it, fed
// what the kernel and the server's queue tell: what its acknowledgements
// carry over time while more waits for the link, also when they come in
// bursts a round trip apart; a shut window or a stream that sends less
// than the link carries (nothing queued behind what is in flight, or the
// kernel's sample marked app-limited) leaves it as it was, and after a
// paused reader or a still desktop on a near link it is read anew.
TEST(ViewerLinkRules, ALinksRateIsWhatItCarriesNotWhatTheStreamSends)
{
    using namespace std::chrono_literals;
    struct Phase {
        std::chrono::milliseconds length;
        unsigned long long bytesPerBurst;  // acknowledged at once, every `every`
        std::chrono::milliseconds every;
        bool inFlight, queuedBehind, appLimited;
    };
    struct Case {
        const char* what;
        std::vector<Phase> phases;
        std::chrono::milliseconds roundTrip;  // the path's floor
        double least, most;  // the rate after the last phase, bytes/s
    };
    // 500 ms each way, the link carrying 250 KB a second of a moving desktop.
    const Phase farBusy{8000ms, 250000, 1000ms, true, true, false};
    // A still desktop's small pictures over it: acknowledged 15 times a
    // second, something always in flight, nothing queued behind it.
    const Phase farStill{4000ms, 500, 60ms, true, false, false};
    const Phase nearBusy{3000ms, 20000, 20ms, true, true, false};
    const Case cases[] = {
        {"500 ms each way: 250 KB acknowledged once a second", {farBusy}, 1000ms, 150000, 350000},
        {"a near link: 20 KB every 20 ms", {nearBusy}, 1ms, 900000, 1100000},
        {"a link that narrowed to a tenth", {nearBusy, {4000ms, 2000, 20ms, true, true, false}}, 1ms, 90000, 150000},
        {"a far link that narrowed to a fifth", {farBusy, {9000ms, 50000, 1000ms, true, true, false}}, 1000ms, 30000,
         70000},
        {"a reader that paused 1.5 s: its window shut", {nearBusy, {1500ms, 0, 20ms, false, true, false}}, 1ms, 900000,
         1100000},
        {"a reader that paused 10 s: its rate is read anew", {nearBusy, {10000ms, 0, 20ms, false, true, false}}, 1ms, 0,
         0},
        {"a still desktop for 1.5 s on a near link", {nearBusy, {1500ms, 200, 20ms, false, false, false}}, 1ms, 900000,
         1100000},
        {"a still desktop for 4 s on a 1 s round trip", {farBusy, farStill}, 1000ms, 150000, 400000},
        {"the same, the kernel's samples app-limited while a picture waits in the server's queue",
         {farBusy, {4000ms, 500, 60ms, true, true, true}}, 1000ms, 150000, 400000},
        {"a slide change every 5 s on a 1 s round trip",
         {farBusy, farStill, {1000ms, 250000, 1000ms, true, true, false}, farStill,
          {1000ms, 250000, 1000ms, true, true, false}, farStill},
         1000ms, 150000, 400000},
        {"a still desktop for 5 s on a near link: little to send tells no rate",
         {nearBusy, {5000ms, 200, 20ms, false, false, false}}, 1ms, 0, 0},
        {"then it moves over a narrow link",
         {nearBusy, {5000ms, 200, 20ms, false, false, false}, {1500ms, 2000, 20ms, true, true, false}}, 1ms, 90000,
         110000},
    };
    for (const Case& c : cases) {
        LinkRateAverage rate;
        for (const Phase& p : c.phases) {
            auto sinceBurst = 0ms;
            for (auto t = 20ms; t <= p.length; t += 20ms) {
                sinceBurst += 20ms;
                LinkReading reading;
                reading.dt = 20ms;
                if (sinceBurst >= p.every) {
                    reading.delivered = p.bytesPerBurst;
                    sinceBurst = 0ms;
                }
                reading.inFlight = p.inFlight;
                reading.queuedBehind = p.queuedBehind;
                reading.appLimited = p.appLimited;
                reading.roundTrip = c.roundTrip;
                rate.Add(reading);
            }
        }
        EXPECT_GE(rate.Rate(), c.least) << c.what;
        EXPECT_LE(rate.Rate(), c.most) << c.what;
    }
}


// Only a link that does not answer is gone: a picture or a keep-alive that
// waits for its answer after a long time of nothing sent is no silence.
TEST(ViewerLinkRules, ALinkIsGoneOnlyWhenNothingAnswersItsRetransmissionsOrProbes)
{
    struct Case {
        const char* what;
        unsigned unacked, notSent, sinceAckMs, probes, retransmits, backoff, rttMs;
        bool gone;
    };
    const Case cases[] = {
        {"idle, nothing waits", 0, 0, 10000, 0, 0, 0, 1, false},
        {"a picture just sent after 5 s of a still desktop", 1, 0, 5000, 0, 0, 0, 1, false},
        {"a keep-alive just sent, not answered yet", 0, 0, 3000, 0, 0, 0, 1, false},
        {"one retransmission after a long still time", 1, 0, 5000, 0, 1, 1, 1, false},
        {"retransmissions backing off, nothing heard for 1.5 s", 3, 0, 1500, 0, 3, 3, 1, true},
        {"the same on a 1 s round trip", 3, 0, 1500, 0, 3, 3, 1000, false},
        {"a 1 s round trip, nothing heard for 5 s", 3, 0, 5000, 0, 3, 3, 1000, true},
        {"keep-alive probes unanswered", 0, 0, 3000, 2, 0, 0, 1, true},
        {"a shut window whose probe is answered", 0, 90000, 3000, 1, 0, 0, 1, false},
        {"a shut window whose probes go unanswered", 0, 90000, 3000, 2, 0, 0, 1, true},
    };
    for (const Case& c : cases) {
        ksnet::TcpLinkState link;
        link.unackedSegments = c.unacked;
        link.notSentBytes = c.notSent;
        link.sinceAckMs = c.sinceAckMs;
        link.unansweredProbes = c.probes;
        link.retransmits = c.retransmits;
        link.backoff = c.backoff;
        link.rttUs = c.rttMs * 1000;
        EXPECT_EQ(LinkGone(link), c.gone) << c.what;
    }
}

using kstest::LoopbackPair;

// A kernel that tells the link's counters but not its figures of the path
// (an account that ends before tcpi_min_rtt or tcpi_delivery_rate) still
// gives the gone and quiet rules their readings; only the path's figures
// are missing, and the lateness rules hold nothing late then.
TEST(ViewerLinkRules, AKernelWithoutThePathsFiguresStillTellsItsLink)
{
    LoopbackPair pair;
    ASSERT_NE(pair.server, ksnet::kInvalidSocket);
    const std::string bytes(3000, 'x');
    ASSERT_EQ(ksnet::Send(pair.server, bytes.data(), bytes.size()).status, ksnet::IoStatus::Done);
    ksnet::TcpLinkState full;
    ASSERT_TRUE(kstest::WaitUntil([&] { return ksnet::LinkState(pair.server, &full) && full.bytesAcked == 3000; }));
    EXPECT_TRUE(full.pathTold);
    EXPECT_NE(full.minRttUs, 0u);

    const struct {
        const char* what;
        std::size_t toldBytes;
    } kernels[] = {
        {"without tcpi_min_rtt", offsetof(tcp_info, tcpi_min_rtt)},
        {"without tcpi_delivery_rate", offsetof(tcp_info, tcpi_delivery_rate)},
    };
    for (const auto& k : kernels) {
        ksnet::TcpLinkState link;
        link.minRttUs = 7;  // what was there before is not kept
        ASSERT_TRUE(ksnet::LinkState(pair.server, &link, k.toldBytes)) << k.what;
        EXPECT_EQ(link.bytesAcked, 3000u) << k.what;
        EXPECT_EQ(link.unackedSegments, 0u) << k.what;
        EXPECT_NE(link.rttUs, 0u) << k.what;
        EXPECT_FALSE(link.pathTold) << k.what;
        EXPECT_EQ(link.minRttUs, 0u) << k.what;
        EXPECT_EQ(link.deliveryRate, 0u) << k.what;
        EXPECT_EQ(LinkQuietFor(link), std::chrono::milliseconds{0}) << k.what;
        EXPECT_FALSE(LinkGone(link)) << k.what;
    }
    // Without the send queue's counters there is nothing to judge by.
    ksnet::TcpLinkState link;
    EXPECT_FALSE(ksnet::LinkState(pair.server, &link, offsetof(tcp_info, tcpi_notsent_bytes)));
}

// An address over its count (listed oldest connection first): a link that
// does not answer goes, else the connection that came last without taking
// anyone's place; a re-dial is the viewer it replaced and stays.
TEST(ViewerAddressBounds, AnAddressOverItsCountLosesTheSilentThenTheLastNewcomer)
{
    struct Case {
        const char* what;
        std::vector<AddressViewer> held;
        std::size_t allowed;
        std::vector<std::size_t> closed;
    };
    const Case cases[] = {
        {"within its count", {{false, false, 1}, {false, false, 2}}, 2, {}},
        {"two that answer: the newer goes", {{false, false, 1}, {false, false, 2}}, 1, {1}},
        {"a quiet link goes before a newer one that answers", {{true, false, 1}, {false, false, 2}}, 1, {0}},
        {"a member's re-dial beside a receiver that connected after the member: the receiver goes",
         {{false, false, 2}, {false, true, 1}}, 1, {0}},
        {"a re-dial beside a newcomer older than the viewer it replaced: the newcomer goes",
         {{false, false, 1}, {false, true, 2}}, 1, {0}},
        {"two re-dials: the newer place goes", {{false, true, 2}, {false, true, 1}}, 1, {0}},
        {"a re-dial whose link went quiet goes before a newcomer that answers",
         {{false, false, 3}, {true, true, 1}}, 1, {1}},
        {"three over one: the newcomers, newest first", {{false, true, 1}, {false, false, 2}, {false, false, 3}}, 1,
         {2, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ViewersBeyondCount(c.held, c.allowed), c.closed) << c.what;
}

}  // namespace

// A viewer closed its own connection: the newcomer of its address that came
// just before, after it and in nobody's place, is its re-dial and takes its
// place; an older connection, a re-dial of another, or one that came long
// before is not.
TEST(ViewerAddressBounds, AViewerThatClosesItsConnectionLeavesItsPlaceToItsRedial)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    const auto ago = [&](int ms) { return now - std::chrono::milliseconds(ms); };
    const AddressViewer closed{false, false, 5, ago(20000)};
    struct Case {
        const char* what;
        std::vector<AddressViewer> held;
        std::size_t heir;
    };
    const Case cases[] = {
        {"nobody else at the address", {}, 0},
        {"a newcomer just before the close", {{false, false, 7, ago(1)}}, 0},
        {"the newest of two newcomers", {{false, false, 6, ago(500)}, {false, false, 8, ago(2)}}, 1},
        {"an older connection of the address", {{false, false, 3, ago(30000)}}, 1},
        {"a newcomer that came long before the close", {{false, false, 7, ago(5000)}}, 1},
        {"a re-dial of another viewer", {{false, true, 7, ago(1)}}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RedialOfClosed(c.held, closed, now), c.heir) << c.what;
}
