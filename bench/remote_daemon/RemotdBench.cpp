// Datagram-to-pointer latency of the mouse-control daemon on its own Xvfb,
// beside the same XTest move made directly by an X client (the least any
// injector can cost), and the sustained rate of 500 moves per second.
//
//   remotd_bench [moves for the latency, default 2000] [seconds at 500/s, default 5]
//
// Runs in a network namespace of its own (needs root, as the tests do).
// Prints p50/p99 of both and the daemon's as a ratio of the direct one, then
// the lag of every move at 500/s: a backlog shows as a lag that grows from
// the first second to the last. Goal: p99 under 2 ms, no backlog. Build
// without sanitizers for meaningful numbers.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/touch/TouchGrants.h"
#include "tests/remote_daemon/RemotdRig.h"

namespace {

using Clock = std::chrono::steady_clock;
using rdtest::Point;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// A walk over distinct points, so that every move is a real motion.
Point Spot(int i) { return {10 + i % 1800, 10 + (i / 1800) % 1000}; }

template <typename Inject>
std::vector<double> Latencies(rdtest::Desk& desk, int count, int first, Inject inject)
{
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        const Point p = Spot(first + i);
        const auto start = Clock::now();
        inject(p);
        if (!desk.watch->WaitMotionTo(p.first, p.second, 1000)) {
            std::printf("move %d to (%d, %d) never arrived\n", i, p.first, p.second);
            continue;
        }
        ms.push_back(Ms(Clock::now() - start));
    }
    return ms;
}

int Run(const kstest::NamespaceAddresses& net, int moves, int seconds)
{
    rdtest::Desk desk(net);
    if (!desk.ready()) {
        std::printf("the daemon did not start on Xvfb\n");
        return 1;
    }
    ks::platform::PublishTouchGrants({desk.other});
    rdtest::UdpSender sender(desk.other);
    sender.Aim(desk.address, desk.port);
    Latencies(desk, 200, 0, [&](Point p) { sender.MoveTo(p); });  // warm-up

    const auto daemon = Latencies(desk, moves, 200, [&](Point p) { sender.MoveTo(p); });
    const auto direct = Latencies(desk, moves, 200 + moves, [&](Point p) { desk.watch->InjectMotion(p.first, p.second); });
    const double d50 = Percentile(daemon, 0.5), d99 = Percentile(daemon, 0.99);
    const double x50 = Percentile(direct, 0.5), x99 = Percentile(direct, 0.99);
    std::printf("datagram to motion, %zu moves: p50 %.3f ms, p99 %.3f ms\n", daemon.size(), d50, d99);
    std::printf("direct XTest move,  %zu moves: p50 %.3f ms, p99 %.3f ms\n", direct.size(), x50, x99);
    std::printf("ratio daemon/direct: p50 %.2f, p99 %.2f (goal p99 under 2 ms: %s)\n", x50 > 0 ? d50 / x50 : 0,
                x99 > 0 ? d99 / x99 : 0, d99 < 2.0 ? "met" : "missed");

    // 500 moves per second from a sender thread; the watcher notes when each arrives.
    const int total = 500 * seconds;
    const int base = 200 + 2 * moves;
    std::vector<Clock::time_point> sent(static_cast<size_t>(total));
    std::atomic<int> sentCount{0};
    std::thread pacer([&] {
        auto next = Clock::now();
        for (int i = 0; i < total; ++i) {
            std::this_thread::sleep_until(next);
            sent[static_cast<size_t>(i)] = Clock::now();
            sentCount.store(i + 1, std::memory_order_release);
            sender.MoveTo(Spot(base + i));
            next += std::chrono::milliseconds(2);
        }
    });
    std::vector<double> lag;
    int lost = 0;
    for (int i = 0; i < total; ++i) {
        const Point p = Spot(base + i);
        if (!desk.watch->WaitMotionTo(p.first, p.second, 1000)) {
            ++lost;
            continue;
        }
        const auto now = Clock::now();
        while (sentCount.load(std::memory_order_acquire) <= i)
            std::this_thread::yield();
        lag.push_back(Ms(now - sent[static_cast<size_t>(i)]));
    }
    pacer.join();
    const size_t second = std::min<size_t>(500, lag.size());
    const std::vector<double> firstSecond(lag.begin(), lag.begin() + static_cast<long>(second));
    const std::vector<double> lastSecond(lag.end() - static_cast<long>(second), lag.end());
    const double growth = Percentile(lastSecond, 0.5) - Percentile(firstSecond, 0.5);
    std::printf("500 moves/s for %d s: %zu arrived, %d lost; lag p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", seconds,
                lag.size(), lost, Percentile(lag, 0.5), Percentile(lag, 0.99), Percentile(lag, 1.0));
    std::printf("median lag first second %.3f ms, last second %.3f ms: %s\n", Percentile(firstSecond, 0.5),
                Percentile(lastSecond, 0.5), lost == 0 && growth < 1.0 ? "no backlog" : "BACKLOG");
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const int moves = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    const int seconds = argc > 2 ? std::max(2, std::atoi(argv[2])) : 5;
    kstest::TempFolders folders;
    int status = 0;
    std::string why;
    if (!kstest::RunInNetworkNamespace([&](const kstest::NamespaceAddresses& net) { return Run(net, moves, seconds); },
                                       &status, &why)) {
        std::printf("no network namespace: %s\n", why.c_str());
        return 1;
    }
    return status;
}
