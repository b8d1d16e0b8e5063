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
// FFmpeg's figures are those of its -benchmark line: the decode loop alone,
// without the process start-up, option parsing and stream probing, which
// cost about 0.6 s of CPU here whatever the clip's length and would
// otherwise count as decode time. Every figure is the median of the runs
// with their range, and a ratio is taken within each run.
//
//   vidsink_bench [frames] [runs]   (default 600: twenty seconds of video; 3 runs)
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
#include "bench/support/Series.h"
#include "videosink/CompositeVideoSink.h"
#include "videosink/FfmpegDecoder.h"
#include "videosink/OpenGlRenderer.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

using ksbench::ProcessCpuSeconds;
using ksbench::PrintLoad;
using ksbench::Series;

// The clip generator, quiet: its exit code, or -1.
int Run(const std::vector<std::string>& argv)
{
    return ksbench::RunProgram(argv, ksbench::Quiet());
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

// What ffmpeg's -benchmark line says of its decode loop (no start-up, no
// probing): wall and CPU seconds.
struct FfmpegTimes {
    double real = 0;
    double cpu = 0;
};

bool FfmpegDecode(const std::string& clip, const std::vector<std::string>& threading, const std::string& log,
                  FfmpegTimes* times)
{
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-loglevel", "info",
                                     "-benchmark"};
    argv.insert(argv.end(), threading.begin(), threading.end());
    for (const char* a : {"-i", clip.c_str(), "-f", "null", "-"})
        argv.push_back(a);
    if (ksbench::RunProgram(argv, {nullptr, "/dev/null", log.c_str()}) != 0)
        return false;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("bench: utime=");
        if (at == std::string::npos)
            continue;
        double user = 0, system = 0, real = 0;
        if (std::sscanf(line.c_str() + at, "bench: utime=%lfs stime=%lfs rtime=%lfs", &user, &system, &real) != 3)
            return false;
        times->real = real;
        times->cpu = user + system;
        return real > 0;
    }
    return false;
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

// One run of decode plus render: frames per second and the feed to
// presented times in ms.
struct RenderRun {
    bool ok = false;
    double fps = 0, mean = 0, p95 = 0, max = 0;
};

RenderRun DecodeAndRender(Xserver& x, int width, int height, const std::vector<std::vector<uint8_t>>& units)
{
    RenderRun run;
    const int screen = DefaultScreen(x.display);
    const Window window = XCreateSimpleWindow(x.display, RootWindow(x.display, screen), 0, 0, width, height, 0, 0, 0);
    XMapWindow(x.display, window);
    XSync(x.display, False);
    {
        videosink::CompositeVideoSink sink;
        setenv("VIDEO_SINK_RENDERER_USE_OPENGL", "", 1);
        if (sink.Init("h264", static_cast<uint32_t>(window))) {
            std::vector<double> perFrame;
            const auto t0 = Clock::now();
            for (auto u : units) {
                const auto f0 = Clock::now();
                sink.Render(u);  // decodes, draws and presents before it returns
                perFrame.push_back(Seconds(Clock::now() - f0) * 1000.0);
            }
            const double total = Seconds(Clock::now() - t0);
            std::sort(perFrame.begin(), perFrame.end());
            run = {true, static_cast<double>(perFrame.size()) / total,
                   total * 1000.0 / static_cast<double>(perFrame.size()), perFrame[perFrame.size() * 95 / 100],
                   perFrame.back()};
        }
    }
    XDestroyWindow(x.display, window);
    XSync(x.display, False);
    return run;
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

// One run of the 1080p costs: the pipeline's open time, CPU per shown
// picture at the stream's rate beside ffmpeg's single-thread decode, and
// the renderer alone.
struct CostRun {
    bool ok = false;
    double openMs = 0;
    size_t shown = 0;
    double oursCpuMs = 0, ffmpegCpuMs = 0;
    double aloneFps = 0, aloneCpuMs = 0;
};

CostRun RenderCost1080(Xserver& x, const std::string& clip, const std::string& log,
                       const std::vector<std::vector<uint8_t>>& units)
{
    CostRun run;
    const int screen = DefaultScreen(x.display);
    const Window window = XCreateSimpleWindow(x.display, RootWindow(x.display, screen), 0, 0, 1920, 1080, 0, 0, 0);
    XMapWindow(x.display, window);
    XSync(x.display, False);
    auto done = [&] {
        XDestroyWindow(x.display, window);
        XSync(x.display, False);
        return run;
    };
    {
        Pipeline p;
        if (!p.Open(static_cast<uint32_t>(window)))
            return done();
        run.openMs = p.openMs;
        // Fed at the stream's own rate, as a sender sends it.
        const auto start = Clock::now();
        const double cpu0 = ProcessCpuSeconds();
        for (size_t i = 0; i < units.size(); ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>(i * 1000000 / 30)));
            p.decoder.Decode(units[i].data(), static_cast<uint32_t>(units[i].size()));
        }
        run.shown = p.shown;
        run.oursCpuMs = (ProcessCpuSeconds() - cpu0) * 1000.0 / static_cast<double>(std::max<size_t>(p.shown, 1));
        FfmpegTimes ffmpeg;
        if (!FfmpegDecode(clip, {"-threads", "1"}, log, &ffmpeg))
            return done();
        run.ffmpegCpuMs = ffmpeg.cpu * 1000.0 / static_cast<double>(units.size());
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
            return done();
        renderer->SetAspectRatioMode(2);
        size_t drawn = 0;
        const double cpu0 = ProcessCpuSeconds();
        const auto t0 = Clock::now();
        while (Clock::now() - t0 < std::chrono::seconds(3))
            renderer->Render(kept[drawn++ % kept.size()].frame);
        run.aloneFps = static_cast<double>(drawn) / Seconds(Clock::now() - t0);
        run.aloneCpuMs = (ProcessCpuSeconds() - cpu0) * 1000.0 / static_cast<double>(drawn);
    }
    run.ok = true;
    return done();
}

// Every figure of one clip, over the runs.
struct ClipFigures {
    Series ours, single, sliced, ratioSingle, ratioSliced;
    Series renderFps, renderMean, renderP95, renderMax;
    Series openMs, shown, oursCpuMs, ffmpegCpuMs, cpuRatio, aloneFps, aloneCpuMs;
    bool failed = false;
};

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 600;
    const int runs = argc > 2 ? std::max(3, std::atoi(argv[2])) : 3;
    const std::string folder = std::filesystem::temp_directory_path() / ("vidsink_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string log = folder + "/ffmpeg.log";
    // The video sink's daily log goes to the bench's own folder, not the user's.
    setenv("APPDATA", folder.c_str(), 1);
    const int slices = videosink::FfmpegDecoder::SliceThreadCount();
    std::printf("our decoder: %d slice threads, low delay; %d frames a clip, %d runs: median [min - max]\n", slices,
                frames, runs);
    PrintLoad("at the start");

    Xserver x;
    const bool haveX = x.Start();
    if (!haveX)
        std::printf("Xvfb could not start: decode+render skipped\n");

    struct Clip {
        const char* label;
        int w, h;
        std::string path;
        std::vector<std::vector<uint8_t>> units;
        ClipFigures figures;
    };
    std::vector<Clip> clips = {{"1080p30", 1920, 1080, {}, {}, {}}, {"720p30", 1280, 720, {}, {}, {}}};
    for (auto& c : clips) {
        c.path = folder + "/" + c.label + ".h264";
        const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
        // As a sender streams: x264 tuned for zero latency (sliced threads, no B-frames).
        if (Run({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=30", "-frames:v",
                 std::to_string(frames), "-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency",
                 "-pix_fmt", "yuv420p", "-x264-params", "aud=1:keyint=60", "-f", "h264", c.path}) != 0) {
            std::printf("%s: ffmpeg could not make the clip\n", c.label);
            continue;
        }
        c.units = AccessUnits(c.path);
    }
    // The runs go round the clips, so that a change of load reaches both.
    for (int r = 0; r < runs; ++r)
        for (auto& c : clips) {
            if (c.units.empty())
                continue;
            ClipFigures& f = c.figures;
            const double ours = OurDecodeFps(c.units);
            const double n = static_cast<double>(c.units.size());
            FfmpegTimes single, sliced;
            if (!FfmpegDecode(c.path, {"-threads", "1"}, log, &single) ||
                !FfmpegDecode(c.path, {"-threads", std::to_string(slices), "-thread_type", "slice"}, log, &sliced)) {
                f.failed = true;
                continue;
            }
            f.ours.Add(ours);
            f.single.Add(n / single.real);
            f.sliced.Add(n / sliced.real);
            f.ratioSingle.Add(ours * single.real / n);
            f.ratioSliced.Add(ours * sliced.real / n);
            if (!haveX)
                continue;
            // On a thread of its own, as on the sink's worker.
            RenderRun render;
            std::thread([&] { render = DecodeAndRender(x, c.w, c.h, c.units); }).join();
            if (render.ok) {
                f.renderFps.Add(render.fps);
                f.renderMean.Add(render.mean);
                f.renderP95.Add(render.p95);
                f.renderMax.Add(render.max);
            }
            if (c.h != 1080)
                continue;
            CostRun cost;
            std::thread([&] { cost = RenderCost1080(x, c.path, log, c.units); }).join();
            if (cost.ok) {
                f.openMs.Add(cost.openMs);
                f.shown.Add(static_cast<double>(cost.shown));
                f.oursCpuMs.Add(cost.oursCpuMs);
                f.ffmpegCpuMs.Add(cost.ffmpegCpuMs);
                f.cpuRatio.Add(cost.oursCpuMs / cost.ffmpegCpuMs);
                f.aloneFps.Add(cost.aloneFps);
                f.aloneCpuMs.Add(cost.aloneCpuMs);
            }
        }

    for (const auto& c : clips) {
        const ClipFigures& f = c.figures;
        if (f.failed)
            std::printf("%s: ffmpeg's decode gave no -benchmark line\n", c.label);
        if (f.ours.empty())
            continue;
        std::printf("%s decode-only (fps): ours %s | ffmpeg -threads 1: %s, ratio %s | ffmpeg -threads %d slice: "
                    "%s, ratio %s (goal >= 0.95)\n",
                    c.label, f.ours.Text().c_str(), f.single.Text().c_str(), f.ratioSingle.Text(2).c_str(), slices,
                    f.sliced.Text().c_str(), f.ratioSliced.Text(2).c_str());
        if (haveX && f.renderFps.empty())
            std::printf("%s: no OpenGL renderer in the Xvfb window\n", c.label);
        if (!f.renderFps.empty())
            std::printf("%s decode+render: %s fps; feed to presented (ms): mean %s, p95 %s, max %s "
                        "(frame interval 33.33 ms: %s)\n",
                        c.label, f.renderFps.Text().c_str(), f.renderMean.Text(2).c_str(), f.renderP95.Text(2).c_str(),
                        f.renderMax.Text(2).c_str(), f.renderP95.Median() < 33.33 ? "met" : "NOT met");
        if (c.h == 1080 && haveX && f.oursCpuMs.empty())
            std::printf("1080p30: no OpenGL renderer in the Xvfb window, or no -benchmark line from ffmpeg\n");
        if (!f.oursCpuMs.empty()) {
            std::printf("1080p30 open (GL context, shaders, warm-up draw): %s ms\n", f.openMs.Text().c_str());
            std::printf("1080p30 receiver CPU per shown picture: %s ms (%s shown) | ffmpeg -threads 1 decode: %s ms "
                        "per picture | ratio %s (goal <= 6)\n",
                        f.oursCpuMs.Text(2).c_str(), f.shown.Text(0).c_str(), f.ffmpegCpuMs.Text(2).c_str(),
                        f.cpuRatio.Text(2).c_str());
            std::printf("1080p renderer alone: %s fps sustained over 3 s (goal >= 60), CPU %s ms per picture\n",
                        f.aloneFps.Text().c_str(), f.aloneCpuMs.Text(2).c_str());
        }
    }
    PrintLoad("at the end");
    std::filesystem::remove_all(folder);
    return 0;
}
