// Helpers of the benchmarks that capture a private Xvfb: a moving,
// desktop-like picture painted over the whole screen, and the CPU time of
// this process's threads by name.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace benchdesk {

// Name of the painter's thread, left out of the process's pipeline CPU.
inline constexpr const char* kPainterThread = "BenchPainter";

// An override-redirect window over the whole screen of `display`, repainted
// `rate` times a second from its own thread: a desktop-like picture (windows
// with title bars, lines of text-like marks, a gradient backdrop) that
// scrolls sideways, and a box that moves across it, so that every captured
// frame differs from the one before. The X server does the copies; the
// painter itself costs next to nothing.
class MovingPicture {
public:
    MovingPicture(const std::string& display, int width, int height, int rate = 30);
    ~MovingPicture();
    MovingPicture(const MovingPicture&) = delete;
    MovingPicture& operator=(const MovingPicture&) = delete;
    // False when the display could not be opened.
    bool running() const { return thread_.joinable(); }
    // Repaints so far.
    long paints() const { return paints_.load(); }

private:
    void Run(void* display);

    int width_, height_, rate_;
    std::atomic<bool> stop_{false};
    std::atomic<long> paints_{0};
    std::thread thread_;
};

// CPU time so far (ns) of each thread of this process: thread id -> name and
// time, from /proc/self/task/*/comm and schedstat (stat's ticks when the
// kernel has no schedstat).
struct ThreadTime {
    std::string name;
    long long ns = 0;
};
std::map<int, ThreadTime> ThreadTimes();

// CPU (ns) spent between two snapshots by the threads whose name begins with
// `prefix` (all threads for an empty prefix), threads that ended in between
// counted up to the first snapshot only.
long long CpuBetween(const std::map<int, ThreadTime>& before, const std::map<int, ThreadTime>& after,
                     const std::string& prefix);

// CPU time so far (ns) of the calling thread.
long long ThreadCpuNs();

// CPU seconds so far of a whole process (user plus system, from
// /proc/<pid>/stat); negative when it is gone.
double ProcessCpuSeconds(int pid);

// Value at fraction q (0..1) of the sorted values; 0 for none.
double Quantile(std::vector<double> values, double q);

}  // namespace benchdesk
