// Fan-out of the desktop stream to 1, 4 and 9 viewers on loopback, with one
// more viewer among them that never reads. The stream is the real one: the
// dispatcher over the screen video source (capture and x264 encode) of a
// private 1920x1080 Xvfb showing a moving desktop; `--synthetic` feeds
// 1920x1080 openh264 pictures at 30 fps instead. Prints, per viewer count:
//   - the sending CPU per frame (the dispatcher's call-backs on the output
//     thread, also shown alone, plus the group video server's thread), and
//     per reading viewer,
//   - the increment of that CPU per extra viewer against the run with fewer
//     viewers (1 -> 4, 4 -> 9), beside the encoder's CPU per frame, as a ratio
//     (goal: under 0.02),
//   - the lowest and highest frame rate a reading viewer got, beside the
//     source's rate (goal: at least 0.97), and what the stalled viewer lost.
//
//   groupcast_fanout_bench [--synthetic] [seconds]   (default 8)
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/videosource/DesktopBenchSupport.h"
#include "screengroup/ScreenGroupTcpServer.h"
#include "stream_dispatch/VideoSourceDispatcher.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/Processes.h"
#include "tests/support/TestDesktopSource.h"

namespace {

constexpr int kWarmUpSeconds = 2;
// Each viewer's queue bound here: small enough that the stalled viewer
// overflows within the warm-up (the default bound holds some ten seconds of
// this stream), so its dropping and key-frame requests are part of what is
// measured.
constexpr std::size_t kBenchQueueBytes = 1u << 20;
constexpr double kFps = 30.0;
const char* const kServerThread = "GroupVideoSrv";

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
    double outputThreadPerFrameUs = 0;  // the call-backs' share of it
    double encodeCpuPerFrameUs = 0;
    double sourceFps = 0;
    double lowestViewerFps = 0;
    double highestViewerFps = 0;
    unsigned long long stalledDropped = 0;  // frames the stalled viewer lost
    unsigned long long stalledKeyRequests = 0;
};

long long CpuNs(const std::map<int, benchdesk::ThreadTime>& before, const std::string& prefix)
{
    return benchdesk::CpuBetween(before, benchdesk::ThreadTimes(), prefix);
}

Result Run(int viewers, bool realScreen, int seconds)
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
    dispatcher->RejesterDataCallback("!probe",
                                     [&](char*, unsigned, unsigned) { started = benchdesk::ThreadCpuNs(); });
    dispatcher->RejesterDataCallback("~probe", [&](char*, unsigned, unsigned) {
        fanoutNs.fetch_add(benchdesk::ThreadCpuNs() - started);
        frames.fetch_add(1);
    });

    ScreenGroupTcpServerManager server(dispatcher.get());
    server.SetAllowedAddresses({"127.0.0.1"});
    server.SetViewerQueueBytes(kBenchQueueBytes);
    server.RegisterConnectCallback([](std::string) { pthread_setname_np(pthread_self(), kServerThread); });
    server.Start(GroupVideoPorts(), kGroupVideoPortCount);
    kstest::LoopbackClient stalled;
    stalled.Connect(server.GetServerPort(), 4096);
    std::vector<std::unique_ptr<CountingViewer>> readers;
    for (int i = 0; i < viewers; ++i) {
        readers.push_back(std::make_unique<CountingViewer>());
        readers.back()->Connect(server.GetServerPort());
    }
    for (int i = 0; i < 2000 && server.GetViewerStats().size() < static_cast<size_t>(viewers + 1); ++i)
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
    // Warm up (encoder made, the stalled viewer's socket full), then measure.
    std::this_thread::sleep_for(std::chrono::seconds(kWarmUpSeconds));
    const auto threads0 = benchdesk::ThreadTimes();
    const long long framesBefore = frames.load(), fanoutBefore = fanoutNs.load();
    const long long encodeBefore = synthetic ? synthetic->encodeCpuNs() : 0;
    std::vector<long long> viewerBefore;
    for (auto& r : readers)
        viewerBefore.push_back(r->frames());
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const long long sent = frames.load() - framesBefore;
    const long long callbacksNs = fanoutNs.load() - fanoutBefore;
    const long long sendNs = callbacksNs + CpuNs(threads0, kServerThread);
    const long long encodeNs = synthetic ? synthetic->encodeCpuNs() - encodeBefore : CpuNs(threads0, "VideoEncoder");
    Result r;
    r.sourceFps = static_cast<double>(sent) / elapsed;
    r.lowestViewerFps = 1e9;
    for (size_t i = 0; i < readers.size(); ++i) {
        const double fps = static_cast<double>(readers[i]->frames() - viewerBefore[i]) / elapsed;
        r.lowestViewerFps = std::min(r.lowestViewerFps, fps);
        r.highestViewerFps = std::max(r.highestViewerFps, fps);
    }
    for (const GroupViewerStats& v : server.GetViewerStats())
        if (v.framesDropped > r.stalledDropped) {
            r.stalledDropped = v.framesDropped;
            r.stalledKeyRequests = v.keyFrameRequests;
        }
    if (sent > 0) {
        r.sendCpuPerFrameUs = static_cast<double>(sendNs) / 1000.0 / static_cast<double>(sent);
        r.outputThreadPerFrameUs = static_cast<double>(callbacksNs) / 1000.0 / static_cast<double>(sent);
        r.encodeCpuPerFrameUs = static_cast<double>(encodeNs) / 1000.0 / static_cast<double>(sent);
    }
    pacing.store(false);
    if (pacer.joinable())
        pacer.join();
    dispatcher->UnRejsterDataCallback("stop");
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    bool realScreen = true;
    int seconds = 8;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--synthetic")
            realScreen = false;
        else
            seconds = std::max(2, std::atoi(argv[i]));
    }
    std::unique_ptr<kstest::XvfbServer> display;
    std::unique_ptr<benchdesk::MovingPicture> picture;
    if (realScreen) {
        display = std::make_unique<kstest::XvfbServer>(1920, 1080);
        if (display->display().empty()) {
            std::printf("Xvfb could not start: %s\n", display->why().c_str());
            return 1;
        }
        setenv("DISPLAY", display->display().c_str(), 1);
        picture = std::make_unique<benchdesk::MovingPicture>(display->display(), 1920, 1080);
        if (!picture->running()) {
            std::printf("the moving picture could not open %s\n", display->display().c_str());
            return 1;
        }
    }
    std::printf("group video fan-out of %s, one stalled viewer besides the readers, viewer queues of %zu KiB, "
                "%d s each after %d s warm-up\n",
                realScreen ? "the desktop stream (1920x1080 moving desktop, x264)" : "1920x1080 openh264 at 30 fps",
                kBenchQueueBytes / 1024, seconds, kWarmUpSeconds);
    std::printf("%7s %10s %13s %11s %12s %15s %15s %9s %11s %11s %7s %13s %9s\n", "readers", "source fps",
                "send us/frame", "(callbacks)", "us/frame/rd", "+us/frame/view", "encode us/frame", "+view/enc",
                "lowest fps", "highest fps", "rate", "stalled lost", "key asks");
    int previousViewers = 0;
    Result previous;
    for (int viewers : {1, 4, 9}) {
        const Result r = Run(viewers, realScreen, seconds);
        if (r.sourceFps <= 0) {
            std::printf("%7d no frames came from the source\n", viewers);
            return 1;
        }
        // What one more viewer costs, from the runs with fewer viewers.
        const double increment = previousViewers == 0 ? 0.0
                                                      : (r.sendCpuPerFrameUs - previous.sendCpuPerFrameUs) /
                                                            (viewers - previousViewers);
        char step[32] = "-", ratio[32] = "-";
        if (previousViewers != 0) {
            std::snprintf(step, sizeof step, "%.1f", increment);
            std::snprintf(ratio, sizeof ratio, "%.4f",
                          r.encodeCpuPerFrameUs > 0 ? increment / r.encodeCpuPerFrameUs : 0.0);
        }
        std::printf("%7d %10.2f %13.1f %11.1f %12.1f %15s %15.1f %9s %11.2f %11.2f %7.3f %13llu %9llu\n", viewers,
                    r.sourceFps, r.sendCpuPerFrameUs, r.outputThreadPerFrameUs, r.sendCpuPerFrameUs / viewers, step,
                    r.encodeCpuPerFrameUs, ratio, r.lowestViewerFps, r.highestViewerFps,
                    r.lowestViewerFps / r.sourceFps, r.stalledDropped, r.stalledKeyRequests);
        previous = r;
        previousViewers = viewers;
    }
    std::printf("goals: +view/enc (the sending CPU one more viewer adds, against the encode CPU) under 0.02; "
                "rate (lowest reading viewer / source) at least 0.97\n");
    return 0;
}
