// Decode-only frames per second of a 1080p30 and a 720p30 clip through our
// decoder, beside the ffmpeg command line with one thread and with the same
// slice threading; then decode plus render into an Xvfb window, with the time
// from feeding a frame to its picture being presented.
//
//   vidsink_bench [frames]   (default 150: five seconds of video)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

#include "videosink/CompositeVideoSink.h"
#include "videosink/FfmpegDecoder.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int Run(const std::vector<std::string>& argv, bool quiet = true)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::vector<uint8_t>> AccessUnits(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::vector<uint8_t>> units;
    size_t start = 0;
    bool started = false;
    for (size_t i = 0; i + 4 <= s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (s[i + 3] & 0x1F) == 9) {
            const size_t code = (i > 0 && s[i - 1] == 0) ? i - 1 : i;
            if (started)
                units.emplace_back(s.begin() + static_cast<long>(start), s.begin() + static_cast<long>(code));
            start = code;
            started = true;
        }
    }
    if (started)
        units.emplace_back(s.begin() + static_cast<long>(start), s.end());
    return units;
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double FfmpegFps(const std::string& clip, size_t frames, const std::vector<std::string>& threading)
{
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"};
    argv.insert(argv.end(), threading.begin(), threading.end());
    for (const char* a : {"-i", clip.c_str(), "-f", "null", "-"})
        argv.push_back(a);
    const auto t0 = Clock::now();
    if (Run(argv) != 0)
        return 0;
    return static_cast<double>(frames) / Seconds(Clock::now() - t0);
}

double OurDecodeFps(const std::vector<std::vector<uint8_t>>& units)
{
    videosink::FfmpegDecoder decoder;
    if (!decoder.Init("h264"))
        return 0;
    size_t pictures = 0;
    decoder.SetFrameCallback([&](const videosink::VideoFrame&) { ++pictures; });
    const auto t0 = Clock::now();
    for (const auto& u : units)
        decoder.Decode(u.data(), static_cast<uint32_t>(u.size()));
    return static_cast<double>(pictures) / Seconds(Clock::now() - t0);
}

struct Xserver {
    pid_t pid = -1;
    Display* display = nullptr;
    bool Start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "+extension", "GLX",
                              "-nolisten", "tcp", nullptr};
        const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string number;
        char c;
        while (rc == 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty())
            return false;
        setenv("DISPLAY", (":" + number).c_str(), 1);
        display = XOpenDisplay(nullptr);
        return display != nullptr;
    }
    ~Xserver()
    {
        if (display)
            XCloseDisplay(display);
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

void DecodeAndRender(Xserver& x, const char* label, int width, int height,
                     const std::vector<std::vector<uint8_t>>& units)
{
    const int screen = DefaultScreen(x.display);
    const Window window = XCreateSimpleWindow(x.display, RootWindow(x.display, screen), 0, 0, width, height, 0, 0, 0);
    XMapWindow(x.display, window);
    XSync(x.display, False);
    videosink::CompositeVideoSink sink;
    setenv("VIDEO_SINK_RENDERER_USE_OPENGL", "", 1);
    if (!sink.Init("h264", static_cast<uint32_t>(window))) {
        std::printf("%s: no OpenGL renderer in the Xvfb window\n", label);
        return;
    }
    std::vector<double> perFrame;
    const auto t0 = Clock::now();
    for (auto u : units) {
        const auto f0 = Clock::now();
        sink.Render(u);  // decodes, draws and presents before it returns
        perFrame.push_back(Seconds(Clock::now() - f0) * 1000.0);
    }
    const double total = Seconds(Clock::now() - t0);
    std::sort(perFrame.begin(), perFrame.end());
    const double mean = total * 1000.0 / static_cast<double>(perFrame.size());
    const double p95 = perFrame[perFrame.size() * 95 / 100];
    std::printf("%s decode+render: %.1f fps; feed to presented: mean %.2f ms, p95 %.2f ms, max %.2f ms "
                "(frame interval 33.33 ms: %s)\n",
                label, static_cast<double>(perFrame.size()) / total, mean, p95, perFrame.back(),
                p95 < 33.33 ? "met" : "NOT met");
    XDestroyWindow(x.display, window);
    XSync(x.display, False);
}

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 150;
    const std::string folder = std::filesystem::temp_directory_path() / ("vidsink_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const int slices = videosink::FfmpegDecoder::SliceThreadCount();
    std::printf("our decoder: %d slice threads, low delay\n", slices);

    Xserver x;
    const bool haveX = x.Start();
    if (!haveX)
        std::printf("Xvfb could not start: decode+render skipped\n");

    const struct {
        const char* label;
        int w, h;
    } clips[] = {{"1080p30", 1920, 1080}, {"720p30", 1280, 720}};
    for (const auto& c : clips) {
        const std::string clip = folder + "/" + c.label + ".h264";
        const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
        // As a sender streams: x264 tuned for zero latency (sliced threads, no B-frames).
        if (Run({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=30", "-frames:v",
                 std::to_string(frames), "-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency",
                 "-pix_fmt", "yuv420p", "-x264-params", "aud=1:keyint=60", "-f", "h264", clip}) != 0) {
            std::printf("%s: ffmpeg could not make the clip\n", c.label);
            continue;
        }
        const auto units = AccessUnits(clip);
        const double ours = OurDecodeFps(units);
        const double single = FfmpegFps(clip, units.size(), {"-threads", "1"});
        const double sliced =
            FfmpegFps(clip, units.size(), {"-threads", std::to_string(slices), "-thread_type", "slice"});
        std::printf("%s decode-only: ours %.1f fps | ffmpeg -threads 1: %.1f fps (ratio %.2f) | ffmpeg -threads %d "
                    "slice: %.1f fps (ratio %.2f, goal >= 0.95)\n",
                    c.label, ours, single, single > 0 ? ours / single : 0.0, slices, sliced,
                    sliced > 0 ? ours / sliced : 0.0);
        // On a thread of its own, as the sink's worker: the window queries'
        // X connection of that thread closes with it, before Xvfb ends.
        if (haveX)
            std::thread([&] { DecodeAndRender(x, c.label, c.w, c.h, units); }).join();
    }
    std::filesystem::remove_all(folder);
    return 0;
}
