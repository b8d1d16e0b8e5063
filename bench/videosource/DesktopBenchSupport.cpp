/*
 * Paints a synthetic moving desktop for capture tests and reads CPU clocks to measure what a
 * pipeline costs. The painter builds its picture once in client memory, uploads it to the X
 * server, then each repaint needs just a copy, a filled box and a sync. Measuring works by
 * difference: take one thread snapshot before and one after the timed span, then sum by thread
 * name. Painter and callers share no more than a stop flag and a repaint counter, both atomic.
 */
#include "bench/videosource/DesktopBenchSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace benchdesk {

namespace {

// One screen's worth of a desktop: a gradient backdrop, windows with title
// bars and lines of text-like marks. Deterministic.
std::vector<uint32_t> DesktopTile(int width, int height)
{
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        // Shade runs from 40 at the top to 139 at the bottom; halfway down 1080 rows it is 90,
        // giving the bluish pixel 0x1E2D5A.
        const auto shade = static_cast<uint32_t>(40 + 100 * y / std::max(1, height));
        for (int x = 0; x < width; ++x)
            pixels[static_cast<size_t>(y) * width + x] = (shade / 3) << 16 | (shade / 2) << 8 | shade;
    }
    uint32_t seed = 12345;
    // Unsigned overflow wraps, so the sequence is the same on every run. The low 8 bits are
    // dropped because they repeat with short periods in such a generator. A range of 0 counts as 1
    // and yields 0.
    auto next = [&seed](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % std::max(1u, range);
    };
    for (int w = 0; w < 14; ++w) {
        const int ww = 300 + static_cast<int>(next(static_cast<uint32_t>(width / 2)));
        const int wh = 200 + static_cast<int>(next(static_cast<uint32_t>(height / 2)));
        const int wx = static_cast<int>(next(static_cast<uint32_t>(std::max(1, width - ww))));
        const int wy = static_cast<int>(next(static_cast<uint32_t>(std::max(1, height - wh))));
        const uint32_t title = 0x203060u + next(0x404040u);
        // A window may be larger than a small screen, so the loops clip at the screen edges as
        // well as at the window's.
        for (int y = wy; y < wy + wh && y < height; ++y)
            for (int x = wx; x < wx + ww && x < width; ++x) {
                uint32_t& p = pixels[static_cast<size_t>(y) * width + x];
                if (y - wy < 24) {
                    p = title;
                    continue;
                }
                p = 0xF4F4F0u;
                // Text: 9-pixel high lines every 16 pixels, 6-pixel glyph
                // cells with a few dark pixels each, words of 2 to 9 glyphs.
                const int line = (y - wy - 24) / 16, row = (y - wy - 24) % 16;
                const int column = (x - wx - 8);
                if (row < 3 || row > 11 || column < 0 || x > wx + ww - 8)
                    continue;
                // The hash depends on glyph cell, line and window, not on the pixel, so all pixels
                // of one glyph draw on the same 32 bits. Column is known to be non-negative here.
                const uint32_t cell = static_cast<uint32_t>(column / 6) * 2654435761u ^
                                      static_cast<uint32_t>(line * 40503 + w * 7919);
                if (cell % 7 == 0 || column % 6 == 5)
                    continue;  // a space between words, a gap between glyphs
                // Rows 3 to 11 and three columns select bits 0 to 26, inside the 32-bit word.
                // Glyph columns 3 and 4 reuse the bits of columns 0 and 1.
                const uint32_t bit = (cell >> ((row - 3) * 3 + column % 6 % 3)) & 1u;
                if (bit)
                    p = 0x202020u;
            }
    }
    return pixels;
}

}  // namespace

MovingPicture::MovingPicture(const std::string& display, int width, int height, int rate)
    : width_(width), height_(height), rate_(std::max(1, rate))
{
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy)
        return;
    // The connection now belongs to the thread, which closes it at the end of Run. Returning
    // earlier leaves the thread unjoinable, which is how running() reports failure.
    thread_ = std::thread([this, dpy] { Run(dpy); });
}

MovingPicture::~MovingPicture()
{
    // The flag is checked once per repaint, so the join can wait about one period, 33 ms at 30
    // repaints a second.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

void MovingPicture::Run(void* handle)
{
    // CpuBetween finds threads by name, so this must be set before a snapshot for the painter's
    // cost to be subtracted.
    pthread_setname_np(pthread_self(), kPainterThread);
    Display* dpy = static_cast<Display*>(handle);
    const int screen = DefaultScreen(dpy);
    const Window root = RootWindow(dpy, screen);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(dpy, screen);
    const Window window =
        XCreateWindow(dpy, root, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_), 0,
                      CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(dpy, window);
    // The picture twice side by side: a sideways scroll is one copy of a
    // screen-wide part of it.
    const Pixmap source = XCreatePixmap(dpy, window, static_cast<unsigned>(width_ * 2),
                                        static_cast<unsigned>(height_), DefaultDepth(dpy, screen));
    GC gc = XCreateGC(dpy, source, 0, nullptr);
    std::vector<uint32_t> tile = DesktopTile(width_, height_);
    XImage* image = XCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen), ZPixmap, 0,
                                 reinterpret_cast<char*>(tile.data()), static_cast<unsigned>(width_),
                                 static_cast<unsigned>(height_), 32, width_ * 4);
    for (int copy = 0; copy < 2; ++copy)
        XPutImage(dpy, source, gc, image, 0, 0, copy * width_, 0, static_cast<unsigned>(width_),
                  static_cast<unsigned>(height_));
    image->data = nullptr;  // the vector owns the pixels
    XDestroyImage(image);
    XSync(dpy, False);

    const auto period = std::chrono::nanoseconds(1000000000LL / rate_);
    auto due = std::chrono::steady_clock::now();
    int offset = 0, boxX = 0, boxY = 0, dx = 7, dy = 5;
    constexpr int kBox = 160;
    while (!stop_) {
        // The offset stays below the width, so the copied area ends inside the double-width
        // source. At 1920 it goes from 1916 to 0, which shows what 1920 would, so the wrap leaves
        // no jump.
        offset = (offset + 4) % width_;
        XCopyArea(dpy, source, window, gc, offset, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_),
                  0, 0);
        boxX += dx;
        boxY += dy;
        // The box may overshoot by one step before turning: on a 1920 screen x reaches 1764, past
        // the limit of 1760, and the next repaint brings it back to 1757.
        if (boxX < 0 || boxX + kBox > width_)
            dx = -dx;
        if (boxY < 0 || boxY + kBox > height_)
            dy = -dy;
        XSetForeground(dpy, gc, 0xC00000u + static_cast<unsigned long>((paints_ * 9) % 256) * 0x101u);
        XFillRectangle(dpy, window, gc, boxX, boxY, kBox, kBox);
        XSync(dpy, False);  // never more than one repaint queued in the server
        ++paints_;
        // Advancing the deadline by a fixed period, not from the current time, keeps a late
        // repaint from lowering the average rate.
        due += period;
        std::this_thread::sleep_until(due);
    }
    XFreeGC(dpy, gc);
    XFreePixmap(dpy, source);
    XDestroyWindow(dpy, window);
    XCloseDisplay(dpy);
}

std::map<int, ThreadTime> ThreadTimes()
{
    std::map<int, ThreadTime> out;
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return out;
    const long ticks = sysconf(_SC_CLK_TCK);
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        ThreadTime t;
        std::ifstream comm(base + "/comm");
        // A thread can exit between the directory listing and this read; it is then left out of
        // the snapshot.
        if (!std::getline(comm, t.name))
            continue;
        std::ifstream schedstat(base + "/schedstat");
        if (!(schedstat >> t.ns)) {
            std::ifstream stat(base + "/stat");
            std::string line;
            if (!std::getline(stat, line))
                continue;
            // The name in parentheses may itself hold spaces or brackets, so parsing starts after
            // the last closing one. At 100 ticks a second, one tick becomes 10,000,000 ns.
            std::istringstream fields(line.substr(line.rfind(')') + 2));
            std::string skip;
            for (int i = 0; i < 11; ++i)  // state .. cmajflt
                fields >> skip;
            long long user = 0, system = 0;
            fields >> user >> system;
            t.ns = (user + system) * 1000000000LL / ticks;
        }
        out[std::atoi(e->d_name)] = t;
    }
    closedir(dir);
    return out;
}

long long CpuBetween(const std::map<int, ThreadTime>& before, const std::map<int, ThreadTime>& after,
                     const std::string& prefix)
{
    long long total = 0;
    for (const auto& [tid, now] : after) {
        if (now.name.rfind(prefix, 0) != 0)
            continue;
        // A thread missing from the first snapshot started later, so its whole time counts. One
        // that went from 12 ms to 20 ms adds 8 ms.
        const auto was = before.find(tid);
        total += now.ns - (was != before.end() ? was->second.ns : 0);
    }
    return total;
}

long long ThreadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

double ProcessCpuSeconds(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return -1;
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string skip;
    // Skips the 11 fields from state on, so the next two are user and system ticks. 250 and 50
    // ticks at 100 a second make 3.0 seconds.
    for (int i = 0; i < 11; ++i)
        fields >> skip;
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double Quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Rounds to the nearest rank without interpolating: 300 values at 0.99 give 296.51, hence
    // index 296. The early return for an empty list keeps size() - 1 from wrapping.
    const auto index = static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

}  // namespace benchdesk
