// Decode-only frames per second of a 1080p30 and a 720p30 clip through our
// decoder, beside the ffmpeg command line with one thread and with the same
// slice threading; then decode plus render into an Xvfb window, with the time
// from feeding a frame to its picture being presented. At 1080p also: the
// receiver's CPU time per shown picture when the clip is fed at its own 30 fps
// (all threads of this process: decoder slices, GL driver) beside the CPU
// time per picture of `ffmpeg -threads 1 -i clip -f null -` on the same clip
// (the ratio), and the highest frame rate the renderer sustains on decoded
// pictures.
//
//   vidsink_bench [frames]   (default 150: five seconds of video)
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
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

#include "bench/support/CpuTime.h"
#include "bench/support/RunProgram.h"
#include "videosink/CompositeVideoSink.h"
#include "videosink/FfmpegDecoder.h"
#include "videosink/OpenGlRenderer.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

using ksbench::ProcessCpuSeconds;

// The peer tool, quiet: its exit code, or -1; its CPU time in *cpu.
int Run(const std::vector<std::string>& argv, double* cpu = nullptr)
{
    return ksbench::RunProgram(argv, ksbench::Quiet(), cpu);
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

// The figures depend on what else runs: the software GL driver and the
// decoder's slices use every core.
void PrintLoad(const char* when)
{
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("load average %s: %.2f %.2f %.2f (1, 5, 15 min)\n", when, load[0], load[1], load[2]);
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

// CPU seconds per picture of ffmpeg's single-thread decode of the clip.
double FfmpegCpuPerFrame(const std::string& clip, size_t frames)
{
    double cpu = 0;
    if (Run({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-threads", "1", "-i", clip, "-f", "null",
             "-"},
            &cpu) != 0)
        return 0;
    return cpu / static_cast<double>(frames);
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

// Decoder and OpenGL renderer as the composite sink joins them, on one thread,
// in a new window of the picture's size; Open time includes the warm-up draw.
struct Pipeline {
    videosink::FfmpegDecoder decoder;
    std::unique_ptr<videosink::IVideoRenderer> renderer;
    size_t shown = 0;
    double openMs = 0;
    bool Open(uint32_t window)
    {
        const auto t0 = Clock::now();
        if (!decoder.Init("h264"))
            return false;
        renderer = videosink::OpenGlRenderer::Builder().Create(window);
        openMs = Seconds(Clock::now() - t0) * 1000.0;
        if (!renderer)
            return false;
        renderer->SetAspectRatioMode(2);
        decoder.SetFrameCallback([this](const videosink::VideoFrame& f) {
            renderer->Render(f);
            ++shown;
        });
        return true;
    }
};

void RenderCost1080(Xserver& x, const std::string& clip, const std::vector<std::vector<uint8_t>>& units)
{
    const int screen = DefaultScreen(x.display);
    const Window window = XCreateSimpleWindow(x.display, RootWindow(x.display, screen), 0, 0, 1920, 1080, 0, 0, 0);
    XMapWindow(x.display, window);
    XSync(x.display, False);
    {
        Pipeline p;
        if (!p.Open(static_cast<uint32_t>(window))) {
            std::printf("1080p30: no OpenGL renderer in the Xvfb window\n");
            return;
        }
        std::printf("1080p30 open (GL context, shaders, warm-up draw): %.1f ms\n", p.openMs);
        // Fed at the stream's own rate, as a sender sends it.
        const auto start = Clock::now();
        const double cpu0 = ProcessCpuSeconds();
        for (size_t i = 0; i < units.size(); ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>(i * 1000000 / 30)));
            p.decoder.Decode(units[i].data(), static_cast<uint32_t>(units[i].size()));
        }
        const double ours = (ProcessCpuSeconds() - cpu0) / static_cast<double>(std::max<size_t>(p.shown, 1));
        const double ffmpeg = FfmpegCpuPerFrame(clip, units.size());
        std::printf("1080p30 receiver CPU per shown picture: %.2f ms (%zu shown) | ffmpeg -threads 1 decode: %.2f ms "
                    "per picture | ratio %.2f (goal <= 6)\n",
                    ours * 1000.0, p.shown, ffmpeg * 1000.0, ffmpeg > 0 ? ours / ffmpeg : 0.0);
    }
    {
        // The renderer alone, as fast as it goes, on decoded pictures kept aside.
        videosink::FfmpegDecoder decoder;
        decoder.Init("h264");
        struct Kept {
            std::vector<uint8_t> y, u, v;
            videosink::VideoFrame frame;
        };
        std::vector<Kept> kept;
        decoder.SetFrameCallback([&](const videosink::VideoFrame& f) {
            if (kept.size() >= 30)
                return;
            Kept k;
            k.y.assign(f.y, f.y + static_cast<size_t>(f.stride_y) * f.height);
            k.u.assign(f.u, f.u + static_cast<size_t>(f.stride_u) * (f.height / 2));
            k.v.assign(f.v, f.v + static_cast<size_t>(f.stride_v) * (f.height / 2));
            k.frame = f;
            kept.push_back(std::move(k));
        });
        for (const auto& u : units)
            decoder.Decode(u.data(), static_cast<uint32_t>(u.size()));
        for (auto& k : kept) {
            k.frame.y = k.y.data();
            k.frame.u = k.u.data();
            k.frame.v = k.v.data();
        }
        auto renderer = videosink::OpenGlRenderer::Builder().Create(static_cast<uint32_t>(window));
        if (!renderer || kept.empty())
            return;
        renderer->SetAspectRatioMode(2);
        size_t drawn = 0;
        const double cpu0 = ProcessCpuSeconds();
        const auto t0 = Clock::now();
        while (Clock::now() - t0 < std::chrono::seconds(3))
            renderer->Render(kept[drawn++ % kept.size()].frame);
        const double wall = Seconds(Clock::now() - t0);
        std::printf("1080p renderer alone: %.1f fps sustained over %.1f s (goal >= 60), CPU %.2f ms per picture\n",
                    static_cast<double>(drawn) / wall, wall,
                    (ProcessCpuSeconds() - cpu0) * 1000.0 / static_cast<double>(drawn));
    }
    XDestroyWindow(x.display, window);
    XSync(x.display, False);
}

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 150;
    const std::string folder = std::filesystem::temp_directory_path() / ("vidsink_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // The video sink's daily log goes to the bench's own folder, not the user's.
    setenv("APPDATA", folder.c_str(), 1);
    const int slices = videosink::FfmpegDecoder::SliceThreadCount();
    std::printf("our decoder: %d slice threads, low delay\n", slices);
    PrintLoad("at the start");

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
        // On a thread of its own, as on the sink's worker.
        if (haveX)
            std::thread([&] { DecodeAndRender(x, c.label, c.w, c.h, units); }).join();
        if (haveX && c.h == 1080)
            std::thread([&] { RenderCost1080(x, clip, units); }).join();
    }
    PrintLoad("at the end");
    std::filesystem::remove_all(folder);
    return 0;
}
