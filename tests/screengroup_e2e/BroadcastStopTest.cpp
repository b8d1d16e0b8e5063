// A broadcast stopped beside a share to the group: three receivers of this
// build, each in a namespace of its own, the host sharing one member's
// screen to the group and broadcasting its own at the same time. The host
// stops the broadcast: the share goes on for everyone who saw it (the host
// and the other member keep getting fresh pictures of the sharer's screen),
// and once the share ends nothing of it is left open in any receiver.
#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <set>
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
using sge::AnswerBecomes;
using sge::Identity;
using sge::Ready;
using sge::Receiver;

constexpr unsigned short kFirstGroupPort = 49425;
constexpr unsigned short kLastGroupPort = 49449;

// `member` joins `host`, which lets members in.
::testing::AssertionResult Join(Receiver& host, const Identity& h, Receiver& member, const Identity& m)
{
    return sge::JoinAt(host, h.port, member, m.persistent);
}

// What a receiver's process holds of a share, read from /proc: its threads
// (but those of the renderer made ahead for the next view, which the sink
// and the GL driver start and end on their own time), its TCP sockets, and
// the TCP sockets of its namespace on the group video ports (its group video
// server, a relay, a share's connections).
struct Usage {
    std::vector<std::string> threads;
    int tcpSockets = 0;
    std::vector<std::string> groupSockets;  // "<local port>-><remote port> <state>"

    std::string Text() const
    {
        std::string text = std::to_string(threads.size()) + " threads, " + std::to_string(tcpSockets) +
                           " TCP sockets, on the group ports:";
        for (const std::string& s : groupSockets)
            text += " [" + s + "]";
        text += "; threads:";
        for (const std::string& t : threads)
            text += " " + t;
        return text;
    }
};

std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

bool IsGroupPort(unsigned port) { return port >= kFirstGroupPort && port <= kLastGroupPort; }

bool RendererThread(const std::string& name)
{
    for (const char* prefix : {"llvmpipe-", "VskPrepare", "groupca:disk$"})
        if (name.rfind(prefix, 0) == 0)
            return true;
    return false;
}

Usage UsageOf(Receiver& r)
{
    Usage usage;
    const std::string proc = "/proc/" + std::to_string(r.peer->pid());
    for (const std::string& task : Entries(proc + "/task")) {
        std::ifstream comm(proc + "/task/" + task + "/comm");
        std::string name;
        if (std::getline(comm, name) && !RendererThread(name))
            usage.threads.push_back(name);
    }
    std::set<std::string> tcpInodes;
    std::ifstream tcp(proc + "/net/tcp");
    std::string line;
    std::getline(tcp, line);  // the heading
    while (std::getline(tcp, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        in >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        tcpInodes.insert(inode);
        const auto portOf = [](const std::string& address) {
            const auto colon = address.find(':');
            return colon == std::string::npos ? 0u
                                              : static_cast<unsigned>(std::stoul(address.substr(colon + 1), nullptr, 16));
        };
        const unsigned from = portOf(local), to = portOf(remote);
        // Sockets closing on the kernel's own time (TIME_WAIT 06, CLOSE 07)
        // are no program's any more.
        if ((IsGroupPort(from) || IsGroupPort(to)) && state != "06" && state != "07")
            usage.groupSockets.push_back(std::to_string(from) + "->" + std::to_string(to) + " " + state);
    }
    for (const std::string& fd : Entries(proc + "/fd")) {
        char target[256] = {};
        const std::string link = proc + "/fd/" + fd;
        const std::string text = readlink(link.c_str(), target, sizeof(target) - 1) > 0 ? target : "";
        if (text.rfind("socket:[", 0) == 0 && tcpInodes.count(text.substr(8, text.size() - 9)))
            ++usage.tcpSockets;
    }
    return usage;
}

// Waits until the receiver holds no more than it did at `before`.
::testing::AssertionResult BackTo(Receiver& r, const Usage& before)
{
    Usage now;
    const bool back = kstest::WaitUntil([&] {
        now = UsageOf(r);
        return now.threads.size() <= before.threads.size() && now.tcpSockets <= before.tcpSockets &&
               now.groupSockets.size() <= before.groupSockets.size();
    }, std::chrono::seconds(60));
    if (back)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "before the share: " << before.Text() << "\nafter it: " << now.Text();
}

TEST(GroupBroadcastStop, AShareToTheGroupGoesOnForEveryoneWhenTheBroadcastBesideItStops)
{
    kstest::GroupNet net(3);
    SKIP_WITHOUT_NET(net);
    Receiver host(net, 0, KS_GROUP_RECEIVER), sharer(net, 1, KS_GROUP_RECEIVER), other(net, 2, KS_GROUP_RECEIVER);
    ASSERT_TRUE(host.ready() && sharer.ready() && other.ready()) << host.why() << sharer.why() << other.why();
    // Named as receivers of three machines are.
    for (auto [r, name] : {std::pair<Receiver*, const char*>{&host, "host"}, {&sharer, "sharer"}, {&other, "other"}})
        ASSERT_TRUE(r->peer->Ask(std::string("rename room-") + name));
    const auto painter = sharer.screen.Painter();
    ASSERT_TRUE(painter->ok());
    painter->ShowCounter(1);
    Identity h, s, o;
    ASSERT_TRUE(Ready(host, &h) && Ready(sharer, &s) && Ready(other, &o));
    ASSERT_TRUE(host.peer->Ask("host"));
    ASSERT_TRUE(Join(host, h, sharer, s));
    ASSERT_TRUE(Join(host, h, other, o));
    const auto transcripts = [&] {
        return host.peer->Transcript() + sharer.peer->Transcript() + other.peer->Transcript();
    };
    const std::string shareView = s.persistent + ":g";
    const std::string broadcastView = h.session + ":g";

    // A share and a broadcast beside it shown and ended first, the share
    // first: what the programs make on first use and keep (the host's
    // capture, a renderer made ahead for the next view) is there before the
    // counts.
    ASSERT_TRUE(host.peer->Ask("invite-group " + s.persistent));
    ASSERT_TRUE(AnswerBecomes(other, "views", "1 " + shareView)) << transcripts();
    ASSERT_TRUE(AnswerBecomes(host, "views", "1 " + shareView)) << transcripts();
    ASSERT_EQ(Answer(host, "broadcast"), "true") << transcripts();
    ASSERT_TRUE(AnswerBecomes(sharer, "views", "1 " + broadcastView)) << transcripts();
    ASSERT_TRUE(host.peer->Ask("stop-group " + s.persistent));
    ASSERT_TRUE(AnswerBecomes(other, "views", "1 " + broadcastView)) << transcripts();
    ASSERT_TRUE(AnswerBecomes(host, "views", "0")) << transcripts();
    ASSERT_EQ(Answer(host, "stopbroadcast"), "true") << transcripts();
    ASSERT_TRUE(AnswerBecomes(other, "views", "0")) << transcripts();
    ASSERT_TRUE(AnswerBecomes(sharer, "views", "0")) << transcripts();
    const Usage hostBefore = UsageOf(host), sharerBefore = UsageOf(sharer), otherBefore = UsageOf(other);

    // The share to the group, then the broadcast beside it.
    ASSERT_TRUE(host.peer->Ask("invite-group " + s.persistent));
    ASSERT_TRUE(AnswerBecomes(other, "views", "1 " + shareView)) << transcripts();
    ASSERT_TRUE(AnswerBecomes(host, "views", "1 " + shareView)) << transcripts();
    ASSERT_EQ(Answer(host, "broadcast"), "true") << transcripts();
    ASSERT_TRUE(kstest::WaitUntil([&] {
        const std::string views = Answer(other, "views");
        return views == "2 " + broadcastView + " " + shareView || views == "2 " + shareView + " " + broadcastView;
    }, std::chrono::seconds(60))) << transcripts();
    ASSERT_TRUE(AnswerBecomes(sharer, "views", "1 " + broadcastView)) << transcripts();

    // The broadcast stops: its views go, the share's stay and stay live.
    ASSERT_EQ(Answer(host, "stopbroadcast"), "true") << transcripts();
    EXPECT_TRUE(AnswerBecomes(sharer, "views", "0")) << transcripts();
    EXPECT_TRUE(AnswerBecomes(other, "views", "1 " + shareView)) << transcripts();
    EXPECT_EQ(Answer(host, "views"), "1 " + shareView);
    EXPECT_EQ(Answer(host, "status"), "2 2 0");
    const auto hostScreen = host.screen.Reader();
    const auto otherScreen = other.screen.Reader();
    for (int value : {2, 3}) {
        SCOPED_TRACE(value);
        painter->ShowCounter(value);
        EXPECT_TRUE(kstest::WaitUntil([&] { return hostScreen->ReadCounter() == value; }, std::chrono::seconds(60)))
            << "the host shows " << hostScreen->ReadCounter() << "\n" << transcripts();
        EXPECT_TRUE(kstest::WaitUntil([&] { return otherScreen->ReadCounter() == value; }, std::chrono::seconds(60)))
            << "the other member shows " << otherScreen->ReadCounter() << "\n" << transcripts();
    }

    // The share ends for everyone, and nothing of it is left open.
    ASSERT_TRUE(host.peer->Ask("stop-group " + s.persistent));
    EXPECT_TRUE(AnswerBecomes(other, "views", "0")) << transcripts();
    EXPECT_TRUE(AnswerBecomes(host, "views", "0")) << transcripts();
    EXPECT_EQ(Answer(sharer, "views"), "0");
    EXPECT_EQ(Answer(host, "status"), "3 2 0");
    EXPECT_TRUE(BackTo(host, hostBefore)) << "host";
    EXPECT_TRUE(BackTo(sharer, sharerBefore)) << "sharer";
    EXPECT_TRUE(BackTo(other, otherBefore)) << "other member";
}

}  // namespace
