// Capture plus H.264 encode of a moving 1920x1080 desktop on a private Xvfb
// at 30 fps through the exported ScreenVideoSource, beside
//   ffmpeg -f x11grab -framerate 30 -video_size 1920x1080 -i :N -c:v libx264
//          -preset ultrafast -tune zerolatency -threads 1 -f null -
// on the same display in the same run, and beside the same command doing our
// encoder's work: `-pix_fmt nv12` (ffmpeg otherwise encodes 4:4:4 from the
// screen's RGB) and our rate control (average bitrate with the same VBV and
// highest quantiser in place of ffmpeg's default constant quality).
//
// Ours: delivered frames per second at the call-back; CPU per frame of the
// pipeline's threads by stage: capture ("VideoCapturerDirector"), convert and
// encode (both on "VideoEncoderDirector": the convert share is the same
// BGRA -> NV12 conversion timed alone on this thread, the rest is encode),
// output ("VideoOutputDirector") and the library's other threads; p50 and
// p99 from capture to sample (1 ms steps: the frame's timestamp is in ms).
// ffmpeg: frames per second and CPU per frame from its own progress report
// and its process times, over the same length of time after the same
// warm-up.
//
//   grabline_encode_bench [seconds]   (default 10)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/videosource/DesktopBenchSupport.h"
#include "tests/support/Processes.h"
#include "videosource/capture/Pixmap.h"
#include "videosource/capture/WindowsResource.h"
#include "videosource/pipeline/Options.h"
#include "videosource/pipeline/ScreenVideoSource.h"
#include "videosource/pipeline/encoders/X264Encoder.h"
#include "videosource/pipeline/processors/PlatformProcessor.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kWarmUpSeconds = 2;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

uint32_t NowMs()
{
    return static_cast<uint32_t>(static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count()));
}

struct Ours {
    double fps = 0;
    long frames = 0;
    double captureMs = 0, encoderThreadMs = 0, outputMs = 0, otherMs = 0;  // per frame
    double totalMs = 0;
    double p50Ms = 0, p99Ms = 0;
    double kbps = 0;
};

Ours RunOurs(int seconds)
{
    ScreenVideoSource source;
    std::mutex mutex;
    bool measuring = false;
    long frames = 0;
    long long bytes = 0;
    std::vector<double> latencies;
    latencies.reserve(static_cast<size_t>(seconds) * 40);
    source.SetOutput([&](const VFrame& f) {
        const uint32_t age = NowMs() - f.timestamp;  // both wrap alike
        std::lock_guard<std::mutex> lock(mutex);
        if (!measuring)
            return;
        ++frames;
        bytes += f.size;
        latencies.push_back(static_cast<double>(age));
    });
    Ours r;
    if (!source.Start())
        return r;
    std::this_thread::sleep_for(std::chrono::seconds(kWarmUpSeconds));
    const auto threads0 = benchdesk::ThreadTimes();
    Clock::time_point t0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        measuring = true;
        t0 = Clock::now();
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    long counted = 0;
    Clock::time_point t1;
    {
        std::lock_guard<std::mutex> lock(mutex);
        measuring = false;
        t1 = Clock::now();
        counted = frames;
    }
    const auto threads1 = benchdesk::ThreadTimes();
    source.Stop();
    if (counted == 0)
        return r;
    const double perFrame = 1e6 * static_cast<double>(counted);  // ns -> ms per frame
    r.frames = counted;
    r.fps = static_cast<double>(counted) / Seconds(t1 - t0);
    r.captureMs = static_cast<double>(benchdesk::CpuBetween(threads0, threads1, "VideoCapturer")) / perFrame;
    r.encoderThreadMs = static_cast<double>(benchdesk::CpuBetween(threads0, threads1, "VideoEncoder")) / perFrame;
    r.outputMs = static_cast<double>(benchdesk::CpuBetween(threads0, threads1, "VideoOutput")) / perFrame;
    // Every other thread of the process but the painter and this one (asleep).
    const long long all = benchdesk::CpuBetween(threads0, threads1, "");
    const long long painter = benchdesk::CpuBetween(threads0, threads1, benchdesk::kPainterThread);
    const long long self = benchdesk::CpuBetween(threads0, threads1, "grabline_encode");
    r.totalMs = static_cast<double>(all - painter - self) / perFrame;
    r.otherMs = r.totalMs - r.captureMs - r.encoderThreadMs - r.outputMs;
    r.p50Ms = benchdesk::Quantile(latencies, 0.50);
    r.p99Ms = benchdesk::Quantile(latencies, 0.99);
    r.kbps = static_cast<double>(bytes) * 8 / 1000 / Seconds(t1 - t0);
    return r;
}

// CPU per frame of the encoder's conversion, BGRA screen picture to the NV12
// picture x264 takes, through the same processor the encoder uses.
double ConvertMsPerFrame()
{
    using namespace videosource;
    auto resource = std::make_shared<WindowsResource>();
    auto input = std::make_shared<VectorPixmap>(resource, kWidth, kHeight, kFourccBGRA, 1);
    for (size_t i = 0; i < input->GetDataSize(); ++i)
        input->GetData()[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    auto output = std::make_shared<X264Pixmap>(resource, kWidth, kHeight, kFourccNV12);
    ProcessorCache cache(ProcessorCache::Kind::Host, resource, kFourccBGRA, kFourccNV12, kWidth, kHeight);
    if (!cache.Prepare(kFourccBGRA, kFourccNV12))
        return 0;
    constexpr int kRounds = 200;
    cache.Convert(*input, output);  // warm
    const long long t0 = benchdesk::ThreadCpuNs();
    for (int i = 0; i < kRounds; ++i)
        cache.Convert(*input, output);
    return static_cast<double>(benchdesk::ThreadCpuNs() - t0) / 1e6 / kRounds;
}

struct Peer {
    double fps = 0;
    double cpuMs = 0;  // per frame
    long frames = 0;
    bool ok = false;
};

// One ffmpeg run: its progress report (every 100 ms on a pipe) gives the
// frames done; each report is stamped with our clock and ffmpeg's process
// CPU as it arrives, so both ends of the measured span lag alike.
Peer RunFfmpeg(const std::string& display, int seconds, const std::vector<std::string>& extra)
{
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error",
                                     "-f", "x11grab", "-framerate", "30", "-video_size",
                                     std::to_string(kWidth) + "x" + std::to_string(kHeight), "-i", display,
                                     "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
                                     "-threads", "1"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    for (const char* a : {"-progress", "pipe:1", "-stats_period", "0.1", "-f", "null", "-"})
        argv.emplace_back(a);
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    int fds[2];
    Peer peer;
    if (pipe2(fds, O_CLOEXEC) != 0)
        return peer;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // Its null muxer's complaints about repeated timestamps are no failure.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return peer;
    }
    struct Report {
        Clock::time_point when;
        long frames;
        double cpu;
    };
    std::vector<Report> reports;
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(kWarmUpSeconds + seconds);
    std::string pending;
    long frame = 0;
    char buffer[4096];
    while (Clock::now() < end) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(n));
        size_t eol = 0;
        while ((eol = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            if (line.rfind("frame=", 0) == 0)
                frame = std::atol(line.c_str() + 6);
            else if (line.rfind("progress=", 0) == 0)
                reports.push_back({Clock::now(), frame, benchdesk::ProcessCpuSeconds(pid)});
        }
    }
    kill(pid, SIGKILL);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // The first report after the warm-up and the last one.
    const auto from = std::find_if(reports.begin(), reports.end(), [&](const Report& r) {
        return r.when >= start + std::chrono::seconds(kWarmUpSeconds);
    });
    if (from == reports.end() || reports.back().frames <= from->frames)
        return peer;
    const Report& last = reports.back();
    peer.frames = last.frames - from->frames;
    peer.fps = static_cast<double>(peer.frames) / Seconds(last.when - from->when);
    peer.cpuMs = (last.cpu - from->cpu) * 1000 / static_cast<double>(peer.frames);
    peer.ok = true;
    return peer;
}

// ffmpeg's options for our encoder's settings at the screen source's
// defaults (1920x1080, not HD mode).
std::vector<std::string> OurEncoderSettings()
{
    videosource::EncodeOption option = videosource::VideoSourceOption().encode;
    option.max_resolution = {kWidth, kHeight};
    const videosource::X264Rate rate = videosource::X264RateFor(option);
    const auto kbps = [](double v) { return std::to_string(static_cast<long>(v)) + "k"; };
    return {"-pix_fmt", "nv12", "-b:v", kbps(rate.bitrate), "-maxrate", kbps(rate.bitrate * 1.1), "-bufsize",
            kbps(rate.bitrate * 0.8), "-qmax", "45"};
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
    kstest::XvfbServer server(kWidth, kHeight);
    if (server.display().empty()) {
        std::printf("Xvfb could not start: %s\n", server.why().c_str());
        return 1;
    }
    setenv("DISPLAY", server.display().c_str(), 1);
    benchdesk::MovingPicture picture(server.display(), kWidth, kHeight);
    if (!picture.running()) {
        std::printf("the moving picture could not open %s\n", server.display().c_str());
        return 1;
    }
    const Ours ours = RunOurs(seconds);
    const double convertMs = ConvertMsPerFrame();
    const Peer peer = RunFfmpeg(server.display(), seconds, {});
    const std::vector<std::string> settings = OurEncoderSettings();
    const Peer same = RunFfmpeg(server.display(), seconds, settings);
    if (ours.frames == 0 || !peer.ok || !same.ok) {
        std::printf("capture+encode 1920x1080: %s delivered no frames\n", ours.frames == 0 ? "ours" : "ffmpeg");
        return 1;
    }
    const double encodeMs = std::max(0.0, ours.encoderThreadMs - convertMs);
    std::printf("capture+encode 1920x1080 at 30 fps, moving desktop, %d s after %d s warm-up (%ld repaints)\n",
                seconds, kWarmUpSeconds, picture.paints());
    std::printf("ours (ScreenVideoSource, x264): %.2f fps, %.0f kbit/s, CPU %.2f ms per frame = capture %.2f + "
                "convert %.2f + encode %.2f + output %.2f + other %.2f; capture to sample p50 %.0f ms, p99 %.0f ms\n",
                ours.fps, ours.kbps, ours.totalMs, ours.captureMs, convertMs, encodeMs, ours.outputMs, ours.otherMs,
                ours.p50Ms, ours.p99Ms);
    std::printf("ffmpeg x11grab libx264 (as given, 4:4:4): %.2f fps, CPU %.2f ms per frame\n", peer.fps, peer.cpuMs);
    std::string shown;
    for (const std::string& word : settings)
        shown += " " + word;
    std::printf("ffmpeg x11grab libx264%s (the same work): %.2f fps, CPU %.2f ms per frame\n", shown.c_str(),
                same.fps, same.cpuMs);
    std::printf("ratios against the command as given: fps %.3f (goal >= 0.95), CPU per frame %.3f (goal <= 1.1)\n",
                ours.fps / peer.fps, ours.totalMs / peer.cpuMs);
    std::printf("ratios against the same work: fps %.3f (goal >= 0.95), CPU per frame %.3f (goal <= 1.1)\n",
                ours.fps / same.fps, ours.totalMs / same.cpuMs);
    return 0;
}
