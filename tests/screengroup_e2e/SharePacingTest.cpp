// A share to the group is one stream for the whole room, and nobody in the
// room sets its price alone: receivers of this build, each in a namespace of
// its own (host 0, sharer 1, member 2), a scripted member beside member 2
// that sees what the host tells it, and a viewer of the host's relay from
// member 2's address that counts the key frames of the stream member 2 is
// sent. A numbered ticker on the sharer's desktop is read back from the
// screens.
// - A member that asks for a key frame (4/4) every 0.1 s adds at most about
//   one every kViewerKeyFrameGap to the others' stream.
// - The host's own display stopped for seconds (its X server stopped: a hung
//   compositor or GPU) leaves the members' pictures at the stream's rate and
//   asks no key frame of the room; the host's view shows the share again
//   soon after its display runs.
// The figures are printed; only what a person would call broken is
// asserted, with margin for a busy machine.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "command/messages/DesktopMessages.h"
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

// Far above any packet of a 1280x720 desktop stream.
constexpr uint32_t kMaxProbePacketBytes = 16u * 1024u * 1024u;

// A viewer of a group video server from inside a node: reads the stream as
// a member's video connection does and keeps the moment each key frame (an
// IDR picture) came.
class KeyFrameProbe {
public:
    KeyFrameProbe(kstest::GroupNet& net, int node, const std::string& ip, unsigned short port)
    {
        net.Within(node, [&] { m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); });
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        inet_pton(AF_INET, ip.c_str(), &at.sin_addr);
        if (m_fd < 0 || connect(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0) {
            m_ended = true;
            return;
        }
        m_reader = std::thread([this] { Read(); });
    }
    ~KeyFrameProbe()
    {
        if (m_fd >= 0)
            shutdown(m_fd, SHUT_RDWR);
        if (m_reader.joinable())
            m_reader.join();
        if (m_fd >= 0)
            close(m_fd);
    }
    KeyFrameProbe(const KeyFrameProbe&) = delete;
    KeyFrameProbe& operator=(const KeyFrameProbe&) = delete;

    bool Ended() const { return m_ended.load(); }
    // Key frames that came in [from, to).
    int KeyFrames(Clock::time_point from, Clock::time_point to)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(std::count_if(m_keys.begin(), m_keys.end(),
                                              [&](Clock::time_point t) { return t >= from && t < to; }));
    }
    int Pictures() const { return m_pictures.load(); }

private:
    bool ReadAll(unsigned char* into, size_t size)
    {
        while (size > 0) {
            const ssize_t n = recv(m_fd, into, size, 0);
            if (n <= 0)
                return false;
            into += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    void Read()
    {
        std::vector<unsigned char> payload;
        for (;;) {
            unsigned char header[kGroupPacketHeaderBytes];
            if (!ReadAll(header, sizeof header))
                break;
            const uint32_t length = (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) |
                                    (uint32_t(header[2]) << 8) | uint32_t(header[3]);
            if (length > kMaxProbePacketBytes)
                break;
            payload.resize(length);
            if (!ReadAll(payload.data(), length))
                break;
            // The units of the packet (an encoder may put others, SEI, in
            // front of the picture), each after a start code.
            bool picture = false, key = false;
            for (size_t i = 0; i + 3 < payload.size(); ++i) {
                if (payload[i] != 0 || payload[i + 1] != 0 || payload[i + 2] != 1)
                    continue;
                const int type = payload[i + 3] & 0x1f;
                picture = picture || type == 1 || type == 5;
                key = key || type == 5;
                i += 2;
            }
            if (picture)
                ++m_pictures;
            if (key) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_keys.push_back(Clock::now());
            }
        }
        m_ended = true;
    }

    int m_fd = -1;
    std::atomic<bool> m_ended{false};
    std::atomic<int> m_pictures{0};
    std::mutex m_mutex;
    std::vector<Clock::time_point> m_keys;  // under m_mutex
    std::thread m_reader;
};

// The pid of the X server running in the node's network namespace; -1 when
// none is found.
int XServerOf(kstest::GroupNet& net, int node)
{
    char own[64] = {};
    net.Within(node, [&] {
        const ssize_t n = readlink("/proc/thread-self/ns/net", own, sizeof own - 1);
        if (n <= 0)
            own[0] = '\0';
    });
    if (own[0] == '\0')
        return -1;
    DIR* proc = opendir("/proc");
    if (!proc)
        return -1;
    int found = -1;
    while (const dirent* entry = readdir(proc)) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        if (!std::getline(comm, name) || name != "Xvfb")
            continue;
        char ns[64] = {};
        const std::string link = "/proc/" + std::to_string(pid) + "/ns/net";
        if (readlink(link.c_str(), ns, sizeof ns - 1) > 0 && std::strcmp(ns, own) == 0) {
            found = pid;
            break;
        }
    }
    closedir(proc);
    return found;
}

class SharePacing : public sge::Room {
protected:
    SharePacing() : Room(KS_GROUP_RECEIVER) {}

    // Member 1 shares a moving desktop with the counter `value` to the
    // group, shown on the host and member 2, with a scripted member beside
    // member 2 (told of the share like the others) and a key-frame probe of
    // the relay from member 2's address.
    void ShareWithProbe(int value)
    {
        START_GROUP(3);
        desktop = JoinMoving(1, value, 2);
        ASSERT_FALSE(HasFailure());
        const unsigned short commandPort = static_cast<unsigned short>(std::stoi(ids[0].port));
        scripted = std::make_unique<sge::CommandPeer>(*net, 2, at(0).address, commandPort);
        ASSERT_TRUE(scripted->connected());
        scripted->Send(ProtocolManager::SessionConnectRequest(1, "scripted beside member 2", 13, "000000", 0, "66",
                                                              {1, 4, 6, 7, 19, 666}, "sge-beside",
                                                              net->Address(2)));
        std::string added;
        ASSERT_TRUE(scripted->WaitFor(1, 101) && at(0).peer->Expect("member-added", &added) &&
                    added.rfind("sge-beside ", 0) == 0)
            << "host page: " << added << "\n" << Transcripts();
        view = "1 " + ids[1].persistent + ":g";
        ASSERT_TRUE(at(0).peer->Ask("invite-group " + ids[1].persistent));
        ASSERT_TRUE(AnswerBecomes(at(0), "views", view)) << Transcripts();
        ASSERT_TRUE(AnswerBecomes(at(2), "views", view)) << Transcripts();
        ASSERT_TRUE(Show({0, 2}, value, Clock::now(), "the share"));
        const auto notify =
            std::dynamic_pointer_cast<SDK_Desktop::ScreenGroupNotifyStartMessage>(scripted->Message(4, 107));
        ASSERT_TRUE(notify) << "the member beside member 2 was not told of the share\n" << Transcripts();
        ASSERT_GT(notify->videoPort, 0);
        probe = std::make_unique<KeyFrameProbe>(*net, 2, notify->videoIp, static_cast<unsigned short>(notify->videoPort));
        ASSERT_TRUE(kstest::WaitUntil([&] { return probe->Pictures() > 0 || probe->Ended(); }, 20s));
        ASSERT_FALSE(probe->Ended()) << "the relay did not serve a viewer from member 2's address";
    }

    std::unique_ptr<sge::MovingDesktop> desktop;
    std::unique_ptr<sge::CommandPeer> scripted;
    std::unique_ptr<KeyFrameProbe> probe;
    std::string view;
};

double PerThirtySeconds(int count, Clock::duration span)
{
    return count * 30.0 / std::chrono::duration<double>(span).count();
}

// The scripted member asks for a key frame every 0.1 s for 20 s while the
// share runs: the stream member 2 is sent carries at most about one more
// every kViewerKeyFrameGap than it did before the flood.
TEST_F(SharePacing, AMemberFloodingKeyFrameRequestsAddsAtMostOneEveryGap)
{
    int value = 1;
    ShareWithProbe(value);
    if (IsSkipped() || HasFatalFailure())
        return;
    sge::ScreenWatch watch(at(2).screen);
    sge::MovingDesktop& shown = *desktop;
    sge::Ticker ticker([&shown](int v) { shown.ShowCounter(v); }, value + 1, 100ms);

    // The probe's own start is behind it by then.
    std::this_thread::sleep_for(3s);
    const auto quietFrom = Clock::now();
    std::this_thread::sleep_for(10s);
    const auto floodFrom = Clock::now();
    const int first = ticker.Last() + 1;
    int sent = 0;
    while (Clock::now() - floodFrom < 20s) {
        scripted->Send(ProtocolManager::DesktopKeyFrameRequest(1000 + sent++));
        std::this_thread::sleep_for(100ms);
    }
    const auto floodTo = Clock::now();
    const int last = ticker.Last();
    std::this_thread::sleep_for(1s);
    ticker.Stop();
    watch.Stop();

    const int quiet = probe->KeyFrames(quietFrom, floodFrom);
    const int flooded = probe->KeyFrames(floodFrom, floodTo);
    const auto span = floodTo - floodFrom;
    char text[160];
    std::snprintf(text, sizeof text, "%.1f per 30 s before, %.1f per 30 s during a flood of %d requests",
                  PerThirtySeconds(quiet, floodFrom - quietFrom), PerThirtySeconds(flooded, span), sent);
    std::cout << "[ measured ] key frames in member 2's stream: " << text << std::endl;
    RecordProperty("key frames in member 2's stream", text);
    const int got = sge::ValuesShown(watch.Changes(), first, last);
    std::cout << "[ measured ] member 2 showed " << got << " of " << last - first + 1
              << " pictures during the flood" << std::endl;
    // One every gap, one held from before the flood, one for a gap that
    // began just before it.
    EXPECT_LE(flooded, static_cast<int>(span / kViewerKeyFrameGap) + 2) << text;
    EXPECT_FALSE(probe->Ended());
    EXPECT_EQ(Answer(at(2), "views"), view);
}

// The host's X server stopped 8 s during the share, the ticker at 15 a
// second: member 2 shows it at about the rate it did before, its stream gets no more key
// frames than before, and the host's screen shows a new picture soon after
// its display runs again.
TEST_F(SharePacing, TheHostsDisplayStoppedCostsTheMembersNeitherPicturesNorKeyFrames)
{
    int value = 1;
    ShareWithProbe(value);
    if (IsSkipped() || HasFatalFailure())
        return;
    const int xserver = XServerOf(*net, 0);
    ASSERT_GT(xserver, 0) << "no X server found in the host's node";
    sge::ScreenWatch watch(at(2).screen);
    sge::MovingDesktop& shown = *desktop;
    // 15 pictures a second, as a moving desktop streams.
    shown.SetMotion(66ms);
    sge::Ticker ticker([&shown](int v) { shown.ShowCounter(v); }, value + 1, 66ms);

    constexpr auto kStopped = 8s;
    std::this_thread::sleep_for(3s);
    const auto beforeFrom = Clock::now();
    const int beforeFirst = ticker.Last() + 1;
    std::this_thread::sleep_for(kStopped);
    const int beforeLast = ticker.Last();
    struct Resume {
        int pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{xserver};
    ASSERT_EQ(kill(xserver, SIGSTOP), 0);
    const auto stoppedFrom = Clock::now();
    const int stoppedFirst = ticker.Last() + 1;
    std::this_thread::sleep_for(kStopped);
    const int stoppedLast = ticker.Last();
    const auto stoppedTo = Clock::now();
    kill(xserver, SIGCONT);
    const auto running = Clock::now();
    // What was painted while the display was stopped may still be on its way.
    std::this_thread::sleep_for(1s);
    ticker.Stop();
    watch.Stop();
    const auto seen = watch.Changes();

    const int keysBefore = probe->KeyFrames(beforeFrom, stoppedFrom);
    const int keysStopped = probe->KeyFrames(stoppedFrom, stoppedTo);
    const int shownBefore = sge::ValuesShown(seen, beforeFirst, beforeLast);
    const int shownStopped = sge::ValuesShown(seen, stoppedFirst, stoppedLast);
    const double seconds = std::chrono::duration<double>(kStopped).count();
    char text[200];
    std::snprintf(text, sizeof text,
                  "%.1f pictures a second on member 2 before, %.1f while the host's display was stopped; key frames "
                  "%d before, %d while stopped (8 s each)",
                  shownBefore / seconds, shownStopped / seconds, keysBefore, keysStopped);
    std::cout << "[ measured ] " << text << std::endl;
    RecordProperty("the host's display stopped 8 s", text);
    sge::MeasuredLateness("member 2: a change shown late by, while the host's display was stopped",
                       sge::Lateness(ticker, seen, stoppedFirst, stoppedLast, running));
    // Judged against the same member's pictures just before: a busy machine
    // shows fewer of them all along. The host's view waiting for its stalled
    // sink on the relay's thread showed three quarters of them.
    const int paintedBefore = beforeLast - beforeFirst + 1, paintedStopped = stoppedLast - stoppedFirst + 1;
    EXPECT_GE(shownStopped * paintedBefore * 10, shownBefore * paintedStopped * 9) << text;
    // The sharer's own key frames go on; none more for the host's view.
    EXPECT_LE(keysStopped, keysBefore + 1) << text;

    // The host's own view catches up once its display runs.
    value = stoppedLast + 100;
    const auto painted = Clock::now();
    desktop->ShowCounter(value);
    std::vector<double> took;
    EXPECT_TRUE(Show({0, 2}, value, painted, "a picture painted 1 s after the host's display ran again", &took));
    EXPECT_LE(took.at(0), 10.0) << "the host's view showed the share again " << took.at(0) << " s late";
    EXPECT_EQ(Answer(at(0), "views"), view);
    EXPECT_EQ(Answer(at(2), "views"), view);
}

}  // namespace
