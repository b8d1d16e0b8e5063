// Glass to glass through a screen group. Five receivers of this build (the
// program as it builds itself: hub, screen-group controller, play window),
// each in a network namespace of its own on one bridged link with its own
// 1280 x 720 Xvfb: the host's display shows a frame counter that changes 61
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
// beside two references, with the ratios group / reference:
//   - "ffplay", the command lines: x11grab of the host's display, libx264
//     (ultrafast, zero latency, one thread, yuv420p, a plain rate, no
//     periodic key frames), MPEG-TS over TCP across the same link to ffplay
//     on each member's display (smallest probe, low delay, late frames
//     dropped; its "nobuffer" flag is left out: with it this FFmpeg's TCP
//     listener hands the demuxer no packet after the probe). Its encode
//     differs from the group's and its playback clock holds pictures back,
//     so it is kept as the figure earlier runs were compared with;
//   - "fair", the same work as the group's with plain libraries
//     (groupcast_glass_peer): XShm grab, libyuv to NV12, FFmpeg's libx264
//     with the group's settings (rate, VBV, maximum quantiser), the group's
//     framing over TCP, libavcodec decode drawn straight into GL.
// At 1 member both the group and the fair reference stamp each stage of a
// picture on the steady clock (KS_STAGE_STAMPS, one file per node and run):
// their medians per stage are printed side by side, a picture known by its
// capture's millisecond from the grab to the member's read and by its number
// inside the member's video sink.
// Each figure is the median of the runs with their range; the runs go round
// the three (group, ffplay, fair) so that a change of load reaches all, and
// a ratio is taken within each run. The machine's load average is printed
// at the start and at the end.
//
// Needs root for the namespaces (it prints why and ends otherwise).
// Usage: groupcast_glass_bench [seconds per run, default 10] [runs, default 3, at least 3]
#include <poll.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/Series.h"
#include "platform/stamps/StageStamps.h"
#include "tests/screengroup_e2e/E2eRig.h"
#include "tests/screengroup_e2e/ScreenProbe.h"
#include "tests/support/GroupNet.h"
#include "tests/support/Processes.h"
#include "tests/support/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using ksbench::PrintLoad;
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kMembers = 4;
// Not 60: changes every 1/60 s keep one phase against a capture paced at
// exactly 30 a second (the references'), so every picture of a run waits the
// same time from a change to its grab and a run's figures tell the phase it
// drew, not the pipeline (the fair peer's p50 moved between 11 and 23 ms from
// run to run while its stages stayed put). At 61 each capture meets every
// phase within a run.
constexpr int kCounterHz = 61;
constexpr int kPeerPort = 5000;  // inside our own namespaces: nothing else is there
const std::string kSize = std::to_string(kWidth) + "x" + std::to_string(kHeight);
// The group's x264 rate at this size (area / 432 + 3000 kbit/s).
const std::string kRate = std::to_string(kWidth * kHeight / 432 + 3000) + "k";
constexpr int kRuns = 3;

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

namespace stamps = ks::platform::stamps;
using stamps::Stage;

// One stage of a picture: from one stamp to the next, on the sending node
// (host or fair sender), on the member, or from the one to the other.
struct StageSpan {
    const char* name;
    Stage from;
    bool fromMember;
    Stage to;
    bool toMember;
};

// In the order a picture goes. A pair of stamps one side does not write
// gives that side no figure (the fair viewer has no view and no sink queue;
// it decodes as it reads).
const StageSpan kStages[] = {
    {"capture: the grab", Stage::kCaptureBegin, false, Stage::kCaptured, false},
    {"capture to encoder", Stage::kCaptured, false, Stage::kEncodeBegin, false},
    {"encode (with conversion)", Stage::kEncodeBegin, false, Stage::kEncoded, false},
    {"encoded to dispatcher", Stage::kEncoded, false, Stage::kDispatched, false},
    {"dispatcher to send queue", Stage::kDispatched, false, Stage::kQueued, false},
    {"encoded to sent/queued", Stage::kEncoded, false, Stage::kQueued, false},
    {"queued/sent to member's read", Stage::kQueued, false, Stage::kRead, true},
    {"member's read to view fed", Stage::kRead, true, Stage::kFed, true},
    {"sink queue", Stage::kSinkQueued, true, Stage::kTaken, true},
    {"read to decoded (fair)", Stage::kRead, true, Stage::kDecoded, true},
    {"taken to decoded", Stage::kTaken, true, Stage::kDecoded, true},
    {"decoded to drawn", Stage::kDecoded, true, Stage::kDrawn, true},
    {"capture to member's read", Stage::kCaptured, false, Stage::kRead, true},
};
constexpr size_t kStageCount = sizeof kStages / sizeof kStages[0];

// The stamps of one node's file: when each stage was reached, by picture.
using StampTable = std::map<std::pair<uint32_t, uint32_t>, int64_t>;

StampTable ReadStamps(const std::string& path)
{
    StampTable table;
    for (const stamps::Record& r : stamps::ReadFile(path))
        table.emplace(std::make_pair(r.stage, r.key), r.ns);  // the first stamp of a picture's stage
    return table;
}

// The median of each stage over the pictures whose first stamp of it lies
// within [begin, end) (steady ns); -1 for a stage without pictures.
std::array<double, kStageCount> StageMedians(const StampTable& sender, const StampTable& member, int64_t begin,
                                             int64_t end)
{
    std::array<double, kStageCount> medians;
    for (size_t i = 0; i < kStageCount; ++i) {
        const StageSpan& s = kStages[i];
        const StampTable& from = s.fromMember ? member : sender;
        const StampTable& to = s.toMember ? member : sender;
        std::vector<double> spans;
        for (const auto& [at, ns] : from) {
            if (at.first != static_cast<uint32_t>(s.from) || ns < begin || ns >= end)
                continue;
            const auto found = to.find({static_cast<uint32_t>(s.to), at.second});
            if (found != to.end() && found->second >= ns)
                spans.push_back(static_cast<double>(found->second - ns) / 1e6);
        }
        medians[i] = spans.empty() ? -1 : Percentile(spans, 0.5);
    }
    return medians;
}

// A join's way to the first picture: when each stage was first reached.
struct JoinStage {
    const char* name;
    Stage stage;
    bool member;
};
const JoinStage kJoinStages[] = {
    {"first grab done", Stage::kCaptured, false},
    {"first access unit encoded", Stage::kEncoded, false},
    {"first queued/sent", Stage::kQueued, false},
    {"member's first read", Stage::kRead, true},
    {"member's view asked to open (first show)", Stage::kViewOpen, true},
    {"member's sink made, its open starts", Stage::kSinkOpening, true},
    {"member's sink open", Stage::kSinkOpened, true},
    {"first in the member's sink", Stage::kSinkQueued, true},
    {"first decoded", Stage::kDecoded, true},
    {"first drawn", Stage::kDrawn, true},
};
constexpr size_t kJoinStageCount = sizeof kJoinStages / sizeof kJoinStages[0];

// The steps of the group's join as the programs answer them.
const char* const kJoinSteps[] = {"member answered its join", "member connected to the host", "host added the member",
                                  "host answered its broadcast"};
constexpr size_t kJoinStepCount = sizeof kJoinSteps / sizeof kJoinSteps[0];

// Milliseconds from `t0` (steady ns) to the first stamp of each join stage
// at or after it; -1 for a stage never stamped.
std::array<double, kJoinStageCount> JoinStages(const StampTable& sender, const StampTable& member, int64_t t0)
{
    std::array<double, kJoinStageCount> firsts;
    for (size_t i = 0; i < kJoinStageCount; ++i) {
        int64_t first = -1;
        for (const auto& [at, ns] : kJoinStages[i].member ? member : sender)
            if (at.first == static_cast<uint32_t>(kJoinStages[i].stage) && ns >= t0 && (first < 0 || ns < first))
                first = ns;
        firsts[i] = first < 0 ? -1 : static_cast<double>(first - t0) / 1e6;
    }
    return firsts;
}

// Where a node's stamps of one kind of run go; emptied first.
std::string StampFile(const std::string& folder, const char* kind)
{
    const std::string path = folder + "/" + kind + ".stamps";
    std::filesystem::remove(path);
    return path;
}

struct Figures {
    Figures()
    {
        stages.fill(-1);
        joinStages.fill(-1);
        joinSteps.fill(-1);
        joinRunningStages.fill(-1);
    }
    // Members 2..4 joining the running stream: the mean of their ms to each
    // stage's first stamp (the host's stages are its stream's, whoever gets it).
    std::array<double, kJoinStageCount> joinRunningStages;
    std::array<double, kJoinStepCount> joinSteps;  // the group's idle join: ms to each step
    std::array<double, kStageCount> stages;  // 1 member: median per stage (ms), -1 when not stamped
    std::array<double, kJoinStageCount> joinStages;  // the idle join: ms to each stage's first stamp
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

// The window of the last measurement (steady ns).
struct Window {
    int64_t begin = 0, end = 0;
};

void Measure(std::vector<std::unique_ptr<Watch>>& watches, int count, int seconds, Figures& f, int slot,
             Window* window = nullptr)
{
    if (window)
        window->begin = Clock::now().time_since_epoch().count();
    for (int i = 0; i < count; ++i) {
        watches[static_cast<size_t>(i)]->Clear();
        watches[static_cast<size_t>(i)]->Record(true);
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    if (window)
        window->end = Clock::now().time_since_epoch().count();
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
    // Every receiver stamps each picture's stages, into a file of its own.
    std::vector<std::string> stampFiles;
    for (int i = 0; i <= kMembers; ++i)
        stampFiles.push_back(StampFile(nodes[static_cast<size_t>(i)].folder, "group"));
    const std::string& hostStamps = stampFiles[0];
    const std::string& memberStamps = stampFiles[1];
    auto start = [&](int i) {
        std::map<std::string, std::string> env = nodes[static_cast<size_t>(i)].env;
        env["KS_STAGE_STAMPS"] = stampFiles[static_cast<size_t>(i)];
        return std::make_unique<kstest::NodeProcess>(net.NamespaceFd(i), std::vector<std::string>{KS_GROUP_RECEIVER},
                                                     env);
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
    // Joins come to receivers that have been up a moment, as in a meeting
    // room: what each does once after its start (the video renderer it makes
    // ahead) is done, as the fair viewers' set-up is done before they answer.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    int64_t joined = 0;
    auto join = [&](int m) -> double {
        kstest::NodeProcess& member = *members[static_cast<size_t>(m)];
        const auto t0 = Clock::now().time_since_epoch().count();
        joined = t0;
        // The steps of the idle join that the programs answer on their own.
        size_t step = 0;
        auto mark = [&](bool ok) {
            if (m == 0 && step < kJoinStepCount)
                f.joinSteps[step] = static_cast<double>(Clock::now().time_since_epoch().count() - t0) / 1e6;
            ++step;
            return ok;
        };
        std::string answer;
        if (!mark(member.Ask("join " + net.Address(0) + " " + port + " 000000", &answer)) || answer != "true" ||
            !mark(member.Expect("connected")) || !mark(host->Expect("member-added")) ||
            !mark(host->Ask("broadcast", &answer)) || answer != "true" ||
            !WaitFirstPicture(*watches[static_cast<size_t>(m)]))
            return -1;
        return static_cast<double>(watches[static_cast<size_t>(m)]->First() - t0) / 1e6;
    };
    f.joinIdle = join(0);
    if (f.joinIdle < 0) {
        fprintf(stderr, "group: the first member shows no picture\n%s%s", host->Transcript().c_str(),
                members[0]->Transcript().c_str());
        return false;
    }
    Window window;
    Measure(watches, 1, seconds, f, 0, &window);
    {
        const StampTable host = ReadStamps(hostStamps), member = ReadStamps(memberStamps);
        f.stages = StageMedians(host, member, window.begin, window.end);
        f.joinStages = JoinStages(host, member, joined);
    }
    double sum = 0;
    std::array<double, kJoinStageCount> runningSums{};
    std::array<int, kJoinStageCount> runningCounts{};
    for (int m = 1; m < kMembers; ++m) {
        watches[static_cast<size_t>(m)]->Clear();
        const double t = join(m);
        const std::array<double, kJoinStageCount> stages =
            JoinStages(ReadStamps(hostStamps), ReadStamps(stampFiles[static_cast<size_t>(m + 1)]), joined);
        for (size_t i = 0; i < kJoinStageCount; ++i)
            if (stages[i] >= 0) {
                runningSums[i] += stages[i];
                ++runningCounts[i];
            }
        if (t < 0) {
            fprintf(stderr, "group: member %d shows no picture\n%s%s", m + 1, host->Transcript().c_str(),
                    members[static_cast<size_t>(m)]->Transcript().c_str());
            return false;
        }
        sum += t;
    }
    f.joinRunning = sum / (kMembers - 1);
    for (size_t i = 0; i < kJoinStageCount; ++i)
        f.joinRunningStages[i] = runningCounts[i] ? runningSums[i] / runningCounts[i] : -1;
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

// A reference's stream to every watched member, started at `t0`: waits for
// each member's first picture (the first one's is the idle join time), then
// measures. `who` names the reference when a member shows nothing.
bool ShowAndMeasure(const char* who, kstest::NodeProcess& sender,
                    std::vector<std::unique_ptr<kstest::NodeProcess>>& players,
                    std::vector<std::unique_ptr<Watch>>& watches, long long t0, int seconds, Figures& f,
                    Window* window = nullptr)
{
    const int count = static_cast<int>(watches.size());
    for (int m = 0; m < count; ++m)
        if (!WaitFirstPicture(*watches[static_cast<size_t>(m)])) {
            fprintf(stderr, "%s: member %d shows no picture\n%s%s", who, m + 1, sender.Transcript().c_str(),
                    players[static_cast<size_t>(m)]->Transcript().c_str());
            return false;
        }
    if (count == 1)
        f.joinIdle = static_cast<double>(watches[0]->First() - t0) / 1e6;
    Measure(watches, count, seconds, f, count == 1 ? 0 : 1, window);
    return true;
}

// The ffplay reference: one ffmpeg x264 encode of the host's display, an
// MPEG-TS stream over TCP to each member's ffplay.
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
        if (!ShowAndMeasure("ffmpeg", *sender, players, watches, t0, seconds, f))
            return false;
    }
    return true;
}

// The fair reference: a viewer (groupcast_glass_peer view) on each member,
// then one sender on the host that streams to all of them.
bool RunFair(kstest::GroupNet& net, std::vector<Node>& nodes, Counter& counter, int seconds, Figures& f)
{
    for (int count : {1, kMembers}) {
        std::vector<std::unique_ptr<kstest::NodeProcess>> viewers;
        std::vector<std::unique_ptr<Watch>> watches;
        std::vector<std::string> send = {KS_GLASS_PEER, "send"};
        // At 1 member the sender and the viewer stamp each picture's stages.
        const bool stamped = count == 1;
        const std::string senderStamps = StampFile(nodes[0].folder, "fair");
        const std::string viewerStamps = StampFile(nodes[1].folder, "fair");
        auto env = [&](int i) {
            std::map<std::string, std::string> e = nodes[static_cast<size_t>(i)].env;
            if (stamped && i <= 1)
                e["KS_STAGE_STAMPS"] = i == 0 ? senderStamps : viewerStamps;
            return e;
        };
        for (int m = 1; m <= count; ++m) {
            viewers.push_back(std::make_unique<kstest::NodeProcess>(
                net.NamespaceFd(m), std::vector<std::string>{KS_GLASS_PEER, "view", std::to_string(kPeerPort)},
                env(m)));
            watches.push_back(std::make_unique<Watch>(*nodes[static_cast<size_t>(m)].screen, counter));
            send.push_back(net.Address(m) + ":" + std::to_string(kPeerPort));
        }
        for (auto& v : viewers)
            if (!v->Expect("ready")) {
                fprintf(stderr, "fair: a viewer did not start\n%s", v->Transcript().c_str());
                return false;
            }
        const auto t0 = Clock::now().time_since_epoch().count();
        kstest::NodeProcess sender(net.NamespaceFd(0), send, env(0));
        Window window;
        if (!ShowAndMeasure("fair", sender, viewers, watches, t0, seconds, f, &window))
            return false;
        if (stamped) {
            const StampTable sent = ReadStamps(senderStamps), viewed = ReadStamps(viewerStamps);
            f.stages = StageMedians(sent, viewed, window.begin, window.end);
            f.joinStages = JoinStages(sent, viewed, t0);
        }
    }
    return true;
}

// The figure `get` takes from each run (runs without it left out), or the
// ratio of the two kinds' figures within each run.
using Get = std::function<double(const Figures&)>;

ksbench::Series Values(const std::vector<Figures>& runs, const Get& get)
{
    ksbench::Series values;
    for (const Figures& f : runs)
        if (get(f) >= 0)
            values.Add(get(f));
    return values;
}

ksbench::Series Ratios(const std::vector<Figures>& a, const std::vector<Figures>& b, const Get& get)
{
    ksbench::Series values;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (get(a[i]) >= 0 && get(b[i]) > 0)
            values.Add(get(a[i]) / get(b[i]));
    return values;
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int runs = argc > 2 ? std::max(kRuns, std::atoi(argv[2])) : kRuns;
    kstest::GroupNet net(1 + kMembers);
    if (!net.ready()) {
        printf("groupcast_glass_bench: no network namespaces (%s); nothing measured\n", net.why().c_str());
        return 0;
    }
    PrintLoad("at the start");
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
    std::vector<Figures> group(static_cast<size_t>(runs)), ffplay(group), fair(group);
    bool ok = true;
    for (size_t r = 0; r < group.size(); ++r) {
        ok = RunProgramGroup(net, nodes, counter, seconds, group[r]) && ok;
        ok = RunFfmpeg(net, nodes, counter, seconds, ffplay[r]) && ok;
        ok = RunFair(net, nodes, counter, seconds, fair[r]) && ok;
    }
    for (auto& n : nodes)
        std::filesystem::remove_all(n.folder);

    printf("glass to glass through a screen group: %s, counter at %d Hz, capture 30 fps, x264 ultrafast "
           "zero latency %s, %d s per run, %d runs: median [min - max]\n",
           kSize.c_str(), kCounterHz, kRate.c_str(), seconds, runs);
    printf("%-42s %-24s %-24s %-20s %-24s %-20s\n", "", "group", "ffplay", "group/ffplay", "fair", "group/fair");
    // Counts get no ratio: they say how much each figure rests on.
    auto row = [&](const std::string& name, const Get& get, int precision, bool ratios = true) {
        printf("%-42s %-24s %-24s %-20s %-24s %-20s\n", name.c_str(), Values(group, get).Text(precision).c_str(),
               Values(ffplay, get).Text(precision).c_str(), ratios ? Ratios(group, ffplay, get).Text(2).c_str() : "",
               Values(fair, get).Text(precision).c_str(), ratios ? Ratios(group, fair, get).Text(2).c_str() : "");
    };
    const char* names[2] = {"1 member ", "4 members"};
    for (int s = 0; s < 2; ++s) {
        row(std::string(names[s]) + " latency p50 (ms)", [s](const Figures& f) { return f.p50[s]; }, 1);
        row(std::string(names[s]) + " latency p99 (ms)", [s](const Figures& f) { return f.p99[s]; }, 1);
        row(std::string(names[s]) + " samples",
            [s](const Figures& f) { return f.samples[s] > 0 ? static_cast<double>(f.samples[s]) : -1.0; }, 0,
            false);
    }
    row("join to first picture, stream idle (ms)", [](const Figures& f) { return f.joinIdle; }, 1);
    row("join to first picture, stream running (ms)", [](const Figures& f) { return f.joinRunning; }, 1);
    printf("\nstages of a picture at 1 member, median per run (ms), then the median of the runs [range]\n");
    printf("%-42s %-24s %-24s %-20s\n", "", "group", "fair", "group/fair");
    for (size_t i = 0; i < kStageCount; ++i) {
        const Get get = [i](const Figures& f) { return f.stages[i]; };
        printf("%-42s %-24s %-24s %-20s\n", kStages[i].name, Values(group, get).Text(2).c_str(),
               Values(fair, get).Text(2).c_str(), Ratios(group, fair, get).Text(2).c_str());
    }
    printf("\nan idle join's way to its first picture: ms from the join (fair: from the sender's start) to each "
           "stage's first stamp\n");
    for (size_t i = 0; i < kJoinStepCount; ++i) {
        const Get get = [i](const Figures& f) { return f.joinSteps[i]; };
        printf("%-42s %-24s %-24s %-20s\n", kJoinSteps[i], Values(group, get).Text(1).c_str(), "", "");
    }
    for (size_t i = 0; i < kJoinStageCount; ++i) {
        const Get get = [i](const Figures& f) { return f.joinStages[i]; };
        printf("%-42s %-24s %-24s %-20s\n", kJoinStages[i].name, Values(group, get).Text(1).c_str(),
               Values(fair, get).Text(1).c_str(), Ratios(group, fair, get).Text(2).c_str());
    }
    printf("\na join to the running stream (members 2 to 4, mean): ms from the join to each stage's first stamp\n");
    for (size_t i = 0; i < kJoinStageCount; ++i) {
        const Get get = [i](const Figures& f) { return f.joinRunningStages[i]; };
        printf("%-42s %-24s\n", kJoinStages[i].name, Values(group, get).Text(1).c_str());
    }
    PrintLoad("at the end");
    bool met = true;
    for (const Figures& f : group)
        for (int s = 0; s < 2; ++s)
            met = met && f.p99[s] >= 0 && f.p99[s] < 150;
    printf("goal p99 under 150 ms at 1 and at 4 members, in every run: %s\n", ok && met ? "met" : "not met");
    return ok ? 0 : 1;
}
