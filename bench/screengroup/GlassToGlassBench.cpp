// Glass to glass through a screen group. Five receivers of this build (the
// program as it builds itself: hub, screen-group controller, play window),
// each in a network namespace of its own on one bridged link with its own
// 1280 x 720 Xvfb: the host's display shows a frame counter that changes 60
// times a second, the host broadcasts its desktop (capture, x264, group
// video server), the members receive and decode it (member client, group
// video client, viewer widget, Vidsink) into their play windows, and this
// program reads the members' screens back and decodes the counter.
// Prints, at 1 and at 4 members:
//   - latency p50 and p99 from drawing a value on the host to its appearing
//     on a member's screen (goal p99 under 150 ms with software encode and
//     decode);
//   - the time from a member's join to its first picture, for the first
//     member (the stream starts for it) and for members joining a running
//     stream;
// beside the same work done by FFmpeg: x11grab of the host's display,
// libx264 with the group's settings (ultrafast, zero latency, one thread,
// the same rate, no periodic key frames), MPEG-TS over TCP across the same
// link to ffplay on each member's display (smallest probe, low delay, late
// frames dropped; its "nobuffer" flag is left out: with it this FFmpeg's
// TCP listener hands the demuxer no packet after the probe), with the
// ratios group / FFmpeg.
//
// Needs root for the namespaces (it prints why and ends otherwise).
// Usage: groupcast_glass_bench [seconds per run, default 10]
#include <poll.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/screengroup_e2e/E2eRig.h"
#include "tests/screengroup_e2e/ScreenProbe.h"
#include "tests/support/GroupNet.h"
#include "tests/support/Processes.h"
#include "tests/support/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kMembers = 4;
constexpr int kCounterHz = 60;
constexpr int kPeerPort = 5000;  // inside our own namespaces: nothing else is there
const std::string kSize = std::to_string(kWidth) + "x" + std::to_string(kHeight);
// The group's x264 rate at this size (area / 432 + 3000 kbit/s).
const std::string kRate = std::to_string(kWidth * kHeight / 432 + 3000) + "k";

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

// The host's display: a counter drawn kCounterHz times a second, with the
// moment each value was on the screen.
class Counter {
public:
    explicit Counter(sge::NodeScreen& screen) : m_painter(screen.Painter())
    {
        for (auto& t : m_drawnAt)
            t.store(-1);
        m_painter->ShowCounter(0);
        m_thread = std::thread([this] { Run(); });
    }
    ~Counter()
    {
        m_stop = true;
        m_thread.join();
    }
    bool ok() const { return m_painter->ok(); }
    // When `value` was last drawn (ns of the steady clock), -1 if never.
    long long DrawnAt(int value) const { return m_drawnAt[static_cast<size_t>(value)].load(); }

private:
    void Run()
    {
        auto next = Clock::now();
        for (int n = 1; !m_stop; ++n) {
            next += std::chrono::microseconds(1000000 / kCounterHz);
            std::this_thread::sleep_until(next);
            const int value = n % sge::kCounterModulo;
            m_painter->ShowCounter(value);
            m_drawnAt[static_cast<size_t>(value)].store(Clock::now().time_since_epoch().count());
        }
    }

    std::unique_ptr<sge::ScreenPainter> m_painter;
    std::array<std::atomic<long long>, sge::kCounterModulo> m_drawnAt;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Reads a member's screen every 2 ms and notes each new counter value's
// delay and the first picture.
class Watch {
public:
    Watch(sge::NodeScreen& screen, const Counter& counter) : m_screen(screen), m_counter(counter)
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~Watch()
    {
        m_stop = true;
        m_thread.join();
    }
    void Record(bool on)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_recording = on;
    }
    std::vector<double> Latencies()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_latencies;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_latencies.clear();
        m_first = -1;
    }
    // When the first counter value was read (steady ns), -1 if none yet.
    long long First()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_first;
    }

private:
    void Run()
    {
        const auto screen = m_screen.Reader();
        int last = -1;
        while (!m_stop) {
            const int value = screen->ReadCounter();
            const long long now = Clock::now().time_since_epoch().count();
            if (value >= 0 && value != last) {
                last = value;
                const long long drawn = m_counter.DrawnAt(value);
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_first < 0)
                    m_first = now;
                // A value drawn more than a wrap ago is a stale read.
                if (m_recording && drawn > 0 && now - drawn < 30000000000LL)
                    m_latencies.push_back(static_cast<double>(now - drawn) / 1e6);
            }
            poll(nullptr, 0, 2);
        }
    }

    sge::NodeScreen& m_screen;
    const Counter& m_counter;
    std::mutex m_mutex;
    bool m_recording = false;
    std::vector<double> m_latencies;
    long long m_first = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct Figures {
    double p50[2] = {-1, -1};  // 1 member, 4 members
    double p99[2] = {-1, -1};
    size_t samples[2] = {0, 0};
    double joinIdle = -1;     // the first member, stream not yet running
    double joinRunning = -1;  // mean of members 2..4 joining a running stream
};

struct Node {
    std::unique_ptr<sge::NodeScreen> screen;
    std::string folder;
    std::map<std::string, std::string> env;
};

bool WaitFirstPicture(Watch& watch)
{
    return kstest::WaitUntil([&] { return watch.First() >= 0; }, std::chrono::seconds(60));
}

void Measure(std::vector<std::unique_ptr<Watch>>& watches, int count, int seconds, Figures& f, int slot)
{
    for (int i = 0; i < count; ++i) {
        watches[static_cast<size_t>(i)]->Clear();
        watches[static_cast<size_t>(i)]->Record(true);
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::vector<double> all;
    for (int i = 0; i < count; ++i) {
        watches[static_cast<size_t>(i)]->Record(false);
        const auto l = watches[static_cast<size_t>(i)]->Latencies();
        all.insert(all.end(), l.begin(), l.end());
    }
    f.p50[slot] = Percentile(all, 0.50);
    f.p99[slot] = Percentile(all, 0.99);
    f.samples[slot] = all.size();
}

// The group as the receivers run it: each the program as it builds itself
// (hub, play window, screen-group bridge and controller); the host lets
// members in, each member joins with its command connection, and the host
// broadcasts to the members it has (again after each join: a broadcast
// goes to the members the host had when it started).
bool RunProgramGroup(kstest::GroupNet& net, std::vector<Node>& nodes, Counter& counter, int seconds, Figures& f)
{
    auto start = [&](int i) {
        return std::make_unique<kstest::NodeProcess>(net.NamespaceFd(i), std::vector<std::string>{KS_GROUP_RECEIVER},
                                                     nodes[static_cast<size_t>(i)].env);
    };
    auto host = start(0);
    std::string ready;
    if (!host->Ask("ready", &ready) || !host->Ask("host")) {
        fprintf(stderr, "group: the host did not start\n%s", host->Transcript().c_str());
        return false;
    }
    const std::string port = ready.substr(0, ready.find(' '));
    std::vector<std::unique_ptr<kstest::NodeProcess>> members;
    std::vector<std::unique_ptr<Watch>> watches;
    for (int i = 1; i <= kMembers; ++i) {
        members.push_back(start(i));
        watches.push_back(std::make_unique<Watch>(*nodes[static_cast<size_t>(i)].screen, counter));
    }
    for (auto& m : members)
        if (!m->Ask("ready")) {
            fprintf(stderr, "group: a member did not start\n%s", m->Transcript().c_str());
            return false;
        }
    auto join = [&](int m) -> double {
        kstest::NodeProcess& member = *members[static_cast<size_t>(m)];
        const auto t0 = Clock::now().time_since_epoch().count();
        std::string answer;
        if (!member.Ask("join " + net.Address(0) + " " + port + " 000000", &answer) || answer != "true" ||
            !member.Expect("connected") || !host->Expect("member-added") || !host->Ask("broadcast", &answer) ||
            answer != "true" || !WaitFirstPicture(*watches[static_cast<size_t>(m)]))
            return -1;
        return static_cast<double>(watches[static_cast<size_t>(m)]->First() - t0) / 1e6;
    };
    f.joinIdle = join(0);
    if (f.joinIdle < 0) {
        fprintf(stderr, "group: the first member shows no picture\n%s%s", host->Transcript().c_str(),
                members[0]->Transcript().c_str());
        return false;
    }
    Measure(watches, 1, seconds, f, 0);
    double sum = 0;
    for (int m = 1; m < kMembers; ++m) {
        watches[static_cast<size_t>(m)]->Clear();
        const double t = join(m);
        if (t < 0) {
            fprintf(stderr, "group: member %d shows no picture\n%s%s", m + 1, host->Transcript().c_str(),
                    members[static_cast<size_t>(m)]->Transcript().c_str());
            return false;
        }
        sum += t;
    }
    f.joinRunning = sum / (kMembers - 1);
    // Every member shows the stream again before the measurement starts.
    for (auto& w : watches)
        w->Clear();
    for (auto& w : watches)
        if (!WaitFirstPicture(*w))
            return false;
    Measure(watches, kMembers, seconds, f, 1);
    watches.clear();
    for (auto& m : members)
        m->Send("quit");
    host->Send("quit");
    return true;
}

// True once something listens on `port` in the node's namespace.
bool Listening(kstest::GroupNet& net, int node, int port)
{
    bool found = false;
    net.Within(node, [&] {
        std::ifstream tcp("/proc/thread-self/net/tcp");
        char want[16];
        snprintf(want, sizeof want, ":%04X", port);
        for (std::string line; std::getline(tcp, line);) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == want)
                found = true;
        }
    });
    return found;
}

// FFmpeg doing the same: one x264 encode of the host's display, a TCP
// stream to each member's ffplay.
bool RunFfmpeg(kstest::GroupNet& net, std::vector<Node>& nodes, Counter& counter, int seconds, Figures& f)
{
    auto play = [&](int i) {
        Node& n = nodes[static_cast<size_t>(i)];
        auto p = std::make_unique<kstest::NodeProcess>(
            net.NamespaceFd(i),
            std::vector<std::string>{"ffplay", "-loglevel", "warning", "-flags", "low_delay",
                                     "-framedrop", "-probesize", "32", "-analyzeduration", "0", "-sync", "ext",
                                     "-an", "-noborder", "-left", "0", "-top", "0", "-x", std::to_string(kWidth),
                                     "-y", std::to_string(kHeight),
                                     "tcp://0.0.0.0:" + std::to_string(kPeerPort) + "?listen"},
            n.env);
        p->SetQuitBound(0);
        return p;
    };
    auto send = [&](int count) {
        std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "warning", "-f", "x11grab", "-framerate", "30",
                                         "-video_size", kSize, "-i", nodes[0].screen->display(), "-c:v", "libx264",
                                         "-pix_fmt", "yuv420p", "-preset", "ultrafast", "-tune", "zerolatency",
                                         "-threads", "1", "-b:v", kRate, "-g", "100000", "-map", "0:v"};
        std::string outputs;
        for (int m = 1; m <= count; ++m)
            outputs += std::string(outputs.empty() ? "" : "|") + "[f=mpegts]tcp://" + net.Address(m) + ":" +
                       std::to_string(kPeerPort);
        args.insert(args.end(), {"-f", "tee", outputs});
        auto p = std::make_unique<kstest::NodeProcess>(net.NamespaceFd(0), args, nodes[0].env);
        p->SetQuitBound(0);
        return p;
    };
    for (int count : {1, kMembers}) {
        std::vector<std::unique_ptr<kstest::NodeProcess>> players;
        std::vector<std::unique_ptr<Watch>> watches;
        for (int m = 1; m <= count; ++m) {
            players.push_back(play(m));
            watches.push_back(std::make_unique<Watch>(*nodes[static_cast<size_t>(m)].screen, counter));
        }
        for (int m = 1; m <= count; ++m)
            if (!kstest::WaitUntil([&] { return Listening(net, m, kPeerPort); }, std::chrono::seconds(30))) {
                fprintf(stderr, "ffplay: not listening on member %d\n%s", m,
                        players[static_cast<size_t>(m - 1)]->Transcript().c_str());
                return false;
            }
        const auto t0 = Clock::now().time_since_epoch().count();
        auto sender = send(count);
        for (int m = 0; m < count; ++m)
            if (!WaitFirstPicture(*watches[static_cast<size_t>(m)])) {
                fprintf(stderr, "ffmpeg: member %d shows no picture\n%s%s", m + 1, sender->Transcript().c_str(),
                        players[static_cast<size_t>(m)]->Transcript().c_str());
                return false;
            }
        if (count == 1)
            f.joinIdle = static_cast<double>(watches[0]->First() - t0) / 1e6;
        Measure(watches, count, seconds, f, count == 1 ? 0 : 1);
    }
    return true;
}

std::string Figure(double v)
{
    char text[32];
    if (v < 0)
        return "     n/a";
    snprintf(text, sizeof text, "%8.1f", v);
    return text;
}

std::string Ratio(double a, double b)
{
    char text[32];
    if (a < 0 || b <= 0)
        return "   n/a";
    snprintf(text, sizeof text, "%6.2f", a / b);
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    kstest::GroupNet net(1 + kMembers);
    if (!net.ready()) {
        printf("groupcast_glass_bench: no network namespaces (%s); nothing measured\n", net.why().c_str());
        return 0;
    }
    std::vector<Node> nodes(1 + kMembers);
    for (size_t i = 0; i < nodes.size(); ++i) {
        Node& n = nodes[i];
        n.screen = std::make_unique<sge::NodeScreen>(net, static_cast<int>(i), kWidth, kHeight);
        if (n.screen->display().empty()) {
            fprintf(stderr, "Xvfb: %s\n", n.screen->why().c_str());
            return 1;
        }
        char tmpl[] = "/tmp/sge-bench-XXXXXX";
        n.folder = mkdtemp(tmpl) ? tmpl : "/tmp";
        n.env = kstest::QtOnDisplayEnvironment(n.screen->display());
        for (const char* name : {"APPDATA", "PROGRAMDATA", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME", "XDG_RUNTIME_DIR"})
            n.env[name] = n.folder;
        // The figures are the stream's, not the sanitizers' exit checks.
        n.env["ASAN_OPTIONS"] = n.env["ASAN_OPTIONS"] + ":detect_leaks=0";
    }
    Counter counter(*nodes[0].screen);
    if (!counter.ok()) {
        fprintf(stderr, "cannot draw on the host's display\n");
        return 1;
    }
    Figures group, peer;
    const bool groupOk = RunProgramGroup(net, nodes, counter, seconds, group);
    const bool peerOk = RunFfmpeg(net, nodes, counter, seconds, peer);
    for (auto& n : nodes)
        std::filesystem::remove_all(n.folder);

    printf("glass to glass through a screen group: %s, counter at %d Hz, capture 30 fps, x264 ultrafast "
           "zero latency %s, %d s per run\n",
           kSize.c_str(), kCounterHz, kRate.c_str(), seconds);
    printf("%-44s %8s %8s %6s\n", "", "group", "ffmpeg", "ratio");
    const char* names[2] = {"1 member ", "4 members"};
    for (int s = 0; s < 2; ++s) {
        printf("%-44s %s %s %s\n", (std::string(names[s]) + " latency p50 (ms)").c_str(), Figure(group.p50[s]).c_str(),
               Figure(peer.p50[s]).c_str(), Ratio(group.p50[s], peer.p50[s]).c_str());
        printf("%-44s %s %s %s\n", (std::string(names[s]) + " latency p99 (ms)").c_str(), Figure(group.p99[s]).c_str(),
               Figure(peer.p99[s]).c_str(), Ratio(group.p99[s], peer.p99[s]).c_str());
        printf("%-44s %8zu %8zu\n", (std::string(names[s]) + " samples").c_str(), group.samples[s], peer.samples[s]);
    }
    printf("%-44s %s %s %s\n", "join to first picture, stream idle (ms)", Figure(group.joinIdle).c_str(),
           Figure(peer.joinIdle).c_str(), Ratio(group.joinIdle, peer.joinIdle).c_str());
    printf("%-44s %s %s\n", "join to first picture, stream running (ms)", Figure(group.joinRunning).c_str(),
           Figure(-1).c_str());
    printf("goal p99 under 150 ms at 1 and at 4 members: %s\n",
           groupOk && group.p99[0] >= 0 && group.p99[0] < 150 && group.p99[1] >= 0 && group.p99[1] < 150 ? "met"
                                                                                                          : "not met");
    return groupOk && peerOk ? 0 : 1;
}
