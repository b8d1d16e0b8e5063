// Fan-out of the desktop stream to 1, 4 and 9 viewers on loopback, with one
// more viewer among them that never reads. Prints, per viewer count:
//   - the sending CPU per frame (the dispatcher's call-backs on the output
//     thread plus the group video server's thread) and per viewer,
//   - that per-viewer cost beside the encoder's CPU per frame, as a ratio
//     (goal: under 0.02),
//   - the lowest frame rate a reading viewer got, beside the source's rate
//     (goal: at least 0.97).
// The stream is the receiver's own desktop when this build has the screen
// source and a display; otherwise 1920 x 1080 openh264 pictures at 30 fps.
#include <dirent.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "screengroup/ScreenGroupTcpServer.h"
#include "stream_dispatch/VideoSourceDispatcher.h"
#include "tests/support/LoopbackClient.h"
#include "tests/stream_dispatch/TestDesktopSource.h"

namespace {

constexpr int kSeconds = 6;
constexpr double kFps = 30.0;
const char* const kServerThread = "GroupVideoSrv";

long long ThreadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// CPU of this process's threads whose name begins with `prefix`, in ns.
long long NamedThreadsCpuNs(const std::string& prefix)
{
    long long total = 0;
    const long ticks = sysconf(_SC_CLK_TCK);
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(base + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind(prefix, 0) != 0)
            continue;
        std::ifstream stat(base + "/stat");
        std::string line;
        std::getline(stat, line);
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string skip;
        for (int i = 0; i < 11; ++i)
            fields >> skip;
        long long utime = 0, stime = 0;
        fields >> utime >> stime;
        total += (utime + stime) * 1000000000LL / ticks;
    }
    closedir(dir);
    return total;
}

// A viewer that reads and counts frames (packets with a new timestamp).
class CountingViewer {
public:
    bool Connect(unsigned short port)
    {
        if (!client_.Connect(port))
            return false;
        thread_ = std::thread([this] {
            uint32_t last = 0;
            bool any = false;
            for (;;) {
                const std::string h = client_.Receive(8);
                if (h.size() < 8)
                    break;
                const auto* b = reinterpret_cast<const unsigned char*>(h.data());
                const uint32_t length = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
                const uint32_t ts = (uint32_t(b[4]) << 24) | (uint32_t(b[5]) << 16) | (uint32_t(b[6]) << 8) | b[7];
                if (client_.Receive(length).size() < length)
                    break;
                if (!any || ts != last)
                    frames_.fetch_add(1);
                any = true;
                last = ts;
            }
        });
        return true;
    }
    ~CountingViewer()
    {
        ::shutdown(client_.fd(), SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
    }
    long long frames() const { return frames_.load(); }

private:
    kstest::LoopbackClient client_;
    std::thread thread_;
    std::atomic<long long> frames_{0};
};

struct Result {
    double sendCpuPerFrameUs = 0;
    double sendCpuPerViewerUs = 0;
    double encodeCpuPerFrameUs = 0;
    double sourceFps = 0;
    double lowestViewerFps = 0;
};

Result Run(int viewers, bool realScreen)
{
    avtest::TestDesktopSource* synthetic = nullptr;
    std::unique_ptr<Avhub::VideoSourceDispatcher> dispatcher;
    if (realScreen) {
        dispatcher = std::make_unique<Avhub::VideoSourceDispatcher>();
    } else {
        auto source = std::make_unique<avtest::TestDesktopSource>(1920, 1080);
        synthetic = source.get();
        dispatcher = std::make_unique<Avhub::VideoSourceDispatcher>(std::move(source));
    }
    // Probes around the viewers' call-backs: keys sort "!" < digits < "~",
    // so the difference is the viewers' share of the output thread.
    std::atomic<long long> fanoutNs{0}, frames{0};
    long long started = 0;
    dispatcher->RejesterDataCallback("!probe", [&](char*, unsigned, unsigned) { started = ThreadCpuNs(); });
    dispatcher->RejesterDataCallback("~probe", [&](char*, unsigned, unsigned) {
        fanoutNs.fetch_add(ThreadCpuNs() - started);
        frames.fetch_add(1);
    });

    ScreenGroupTcpServerManager server(dispatcher.get());
    server.SetAllowedAddresses({"127.0.0.1"});
    server.RegisterConnectCallback([](std::string) { pthread_setname_np(pthread_self(), kServerThread); });
    server.Start(GroupVideoPorts(), kGroupVideoPortCount);
    kstest::LoopbackClient stalled;
    stalled.Connect(server.GetServerPort(), 4096);
    std::vector<std::unique_ptr<CountingViewer>> readers;
    for (int i = 0; i < viewers; ++i) {
        readers.push_back(std::make_unique<CountingViewer>());
        readers.back()->Connect(server.GetServerPort());
    }
    while (server.GetViewerStats().size() < static_cast<size_t>(viewers + 1))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    dispatcher->StartDispatch();
    std::atomic<bool> pacing{!realScreen};
    std::thread pacer;
    if (synthetic) {
        pacer = std::thread([&] {
            auto next = std::chrono::steady_clock::now();
            while (pacing.load()) {
                synthetic->Emit();
                next += std::chrono::microseconds(static_cast<long long>(1e6 / kFps));
                std::this_thread::sleep_until(next);
            }
        });
    }
    // Warm up, then measure.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long long framesBefore = frames.load(), fanoutBefore = fanoutNs.load();
    const long long serverBefore = NamedThreadsCpuNs(kServerThread);
    const long long encodeBefore = synthetic ? synthetic->encodeCpuNs() : NamedThreadsCpuNs("VideoEncoder");
    std::vector<long long> viewerBefore;
    for (auto& r : readers)
        viewerBefore.push_back(r->frames());
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const long long sent = frames.load() - framesBefore;
    const long long sendNs = (fanoutNs.load() - fanoutBefore) + (NamedThreadsCpuNs(kServerThread) - serverBefore);
    const long long encodeNs =
        (synthetic ? synthetic->encodeCpuNs() : NamedThreadsCpuNs("VideoEncoder")) - encodeBefore;
    Result r;
    r.sourceFps = sent / elapsed;
    r.lowestViewerFps = 1e9;
    for (size_t i = 0; i < readers.size(); ++i)
        r.lowestViewerFps = std::min(r.lowestViewerFps, (readers[i]->frames() - viewerBefore[i]) / elapsed);
    if (sent > 0) {
        r.sendCpuPerFrameUs = sendNs / 1000.0 / sent;
        r.sendCpuPerViewerUs = r.sendCpuPerFrameUs / (viewers + 1);
        r.encodeCpuPerFrameUs = encodeNs / 1000.0 / sent;
    }
    pacing.store(false);
    if (pacer.joinable())
        pacer.join();
    dispatcher->UnRejsterDataCallback("stop");
    return r;
}

}  // namespace

int main()
{
    bool realScreen = false;
    if (getenv("DISPLAY")) {
        // The screen source says in its log when this build has none.
        Avhub::VideoSourceDispatcher probe;
        std::atomic<int> got{0};
        probe.RejesterDataCallback("probe", [&](char*, unsigned, unsigned) { got.fetch_add(1); });
        probe.StartDispatch();
        for (int i = 0; i < 200 && got.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        realScreen = got.load() > 0;
        probe.UnRejsterDataCallback("stop");
    }
    std::printf("group video fan-out, %s, one stalled viewer besides the readers, %d s each\n",
                realScreen ? "the desktop stream" : "1920x1080 openh264 at 30 fps (no screen source here)", kSeconds);
    std::printf("%8s %12s %14s %14s %18s %10s %12s %10s\n", "readers", "source fps", "send us/frame",
                "us/frame/view", "encode us/frame", "view/enc", "lowest fps", "rate");
    for (int viewers : {1, 4, 9}) {
        const Result r = Run(viewers, realScreen);
        std::printf("%8d %12.2f %14.1f %14.1f %18.1f %10.4f %12.2f %10.3f\n", viewers, r.sourceFps,
                    r.sendCpuPerFrameUs, r.sendCpuPerViewerUs, r.encodeCpuPerFrameUs,
                    r.encodeCpuPerFrameUs > 0 ? r.sendCpuPerViewerUs / r.encodeCpuPerFrameUs : 0.0,
                    r.lowestViewerFps, r.sourceFps > 0 ? r.lowestViewerFps / r.sourceFps : 0.0);
    }
    std::printf("goals: view/enc under 0.02, rate at least 0.97\n");
    return 0;
}
