// Screen capture at 1920x1080 on a private Xvfb: frames per second and CPU
// time per frame of our capture thread (the GDI_screen capturer, XShm into a
// cached segment, cursor blended) at 30 fps, beside
// `ffmpeg -f x11grab -framerate 30 -video_size 1920x1080 -i :N -f null -` on
// the same display in the same run. CPU per frame counts this process (or
// ffmpeg) and, separately, the X server's share of the copies.
//
//   grabline_capture_bench [seconds]   (default 10)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/CpuTime.h"
#include "bench/support/RunProgram.h"
#include "bench/videosource/DesktopBenchSupport.h"
#include "tests/support/Processes.h"
#include "videosource/capture/ScreenContent.h"
#include "videosource/capture/VideoCapturerDirector.h"
#include "videosource/capture/WindowsResource.h"

namespace {

using Clock = std::chrono::steady_clock;

using ksbench::ProcessCpuSeconds;

// CPU seconds so far of our own Xvfb child (the only Xvfb whose parent we are).
double ServerCpuSeconds()
{
    static int pid = 0;
    if (pid == 0) {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line) || line.find("(Xvfb)") == std::string::npos)
                continue;
            std::istringstream fields(line.substr(line.rfind(')') + 2));
            char state = 0;
            int ppid = 0;
            fields >> state >> ppid;
            if (ppid == getpid()) {
                pid = std::stoi(name);
                break;
            }
        }
    }
    return pid == 0 ? 0 : std::max(0.0, benchdesk::ProcessCpuSeconds(pid));
}

struct Figures {
    double fps = 0;
    double cpuMsPerFrame = 0;
    double serverMsPerFrame = 0;
    long frames = 0;
};

Figures Ours(int seconds)
{
    using namespace videosource;
    auto resource = std::make_shared<WindowsResource>();
    PixmapQueue queue(15);
    VideoCapturerDirector director(resource, &queue);
    director.ChangeContent(GetDefaultScreenContent());
    std::atomic<long> frames{0};
    std::atomic<bool> draining{true};
    std::thread consumer([&] {
        std::shared_ptr<IPixmap> picture;
        while (draining)
            if (queue.WaitDequeue(picture, 100000)) {
                picture.reset();
                ++frames;
            }
    });
    director.Start();
    std::this_thread::sleep_for(std::chrono::seconds(1));  // capturer made, segment cached
    const long frames0 = frames;
    const double cpu0 = ProcessCpuSeconds(), server0 = ServerCpuSeconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long counted = frames - frames0;
    const double cpu = ProcessCpuSeconds() - cpu0, server = ServerCpuSeconds() - server0;
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    director.Stop();
    draining = false;
    consumer.join();
    Figures f;
    f.frames = counted;
    if (counted > 0) {
        f.fps = static_cast<double>(counted) / wall;
        f.cpuMsPerFrame = cpu * 1000 / static_cast<double>(counted);
        f.serverMsPerFrame = server * 1000 / static_cast<double>(counted);
    }
    return f;
}

// ffmpeg's own grab of as many frames; its start-up is part of its time.
Figures Ffmpeg(const std::string& display, int seconds)
{
    const long frames = 30L * seconds;
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostats", "-loglevel", "error",
                                     "-f", "x11grab", "-framerate", "30", "-video_size", "1920x1080",
                                     "-i", display, "-frames:v", std::to_string(frames), "-f", "null", "-"};
    const double server0 = ServerCpuSeconds();
    const auto t0 = Clock::now();
    double cpu = 0;
    const int exitCode = ksbench::RunProgram(argv, {"/dev/null", "/dev/null", nullptr}, &cpu);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    Figures f;
    if (exitCode != 0)
        return f;
    f.frames = frames;
    f.fps = static_cast<double>(frames) / wall;
    f.cpuMsPerFrame = cpu * 1000 / static_cast<double>(frames);
    f.serverMsPerFrame = (ServerCpuSeconds() - server0) * 1000 / static_cast<double>(frames);
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    kstest::XvfbServer server(1920, 1080);
    if (server.display().empty()) {
        std::printf("Xvfb could not start: %s\n", server.why().c_str());
        return 1;
    }
    setenv("DISPLAY", server.display().c_str(), 1);
    const Figures ours = Ours(seconds);
    const Figures peer = Ffmpeg(server.display(), seconds);
    if (ours.frames == 0 || peer.frames == 0) {
        std::printf("capture 1920x1080: %s delivered no frames\n", ours.frames == 0 ? "our capturer" : "ffmpeg");
        return 1;
    }
    std::printf("capture 1920x1080 at 30 fps, %d s: ours %.1f fps, CPU %.2f ms per frame (X server %.2f ms) | "
                "ffmpeg x11grab %.1f fps, CPU %.2f ms per frame (X server %.2f ms) | CPU ratio %.2f "
                "(with the server %.2f; goal <= 1), 30 fps held: %s\n",
                seconds, ours.fps, ours.cpuMsPerFrame, ours.serverMsPerFrame, peer.fps, peer.cpuMsPerFrame,
                peer.serverMsPerFrame, ours.cpuMsPerFrame / peer.cpuMsPerFrame,
                (ours.cpuMsPerFrame + ours.serverMsPerFrame) / (peer.cpuMsPerFrame + peer.serverMsPerFrame),
                ours.fps >= 29.5 ? "yes" : "no");
    return 0;
}
