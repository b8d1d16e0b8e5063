// Prints lines per second and the p99 of one log call for the facade's file
// chain and for a plain spdlog daily file logger with the same pattern, in
// the same run, as a ratio; then the p99 of Exec from another thread.
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/ksexecutor/Executor.h"
#include "base/log/KsLog.h"

namespace {

using Clock = std::chrono::steady_clock;
// Both loggers write the same number of lines, which keeps their rates and percentiles comparable.
constexpr int kLines = 200000;

struct Figures {
    double linesPerSecond;
    double p99Us;
};

// Times each call on its own and the loop as a whole. The total includes the clock reads, which
// weigh equally on both loggers. The samples are allocated beforehand so that no growth of the
// vector falls into a measurement.
template <typename Call>
Figures Measure(Call call)
{
    std::vector<double> us(kLines);
    const auto start = Clock::now();
    for (int i = 0; i < kLines; ++i) {
        const auto t0 = Clock::now();
        call(i);
        us[i] = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(us.begin(), us.end());
    // Index 198000 of the 200000 sorted samples, leaving 1999 at or above it.
    return {kLines / seconds, us[kLines * 99 / 100]};
}

}  // namespace

int main()
{
    std::string folder = (std::filesystem::temp_directory_path() / "footing-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so `folder` holds the real name afterwards.
    if (!mkdtemp(folder.data()))
        return 1;
    // The variables must be set before InitLog, since the first initialisation fixes the folder
    // and sinks.
    setenv("KSLOG_FILE_DIR", (folder + "/facade").c_str(), 1);
    setenv("KSLOG_SINKS", "file", 1);
    ks::v3::InitLog("footing_bench");

    auto plain = spdlog::basic_logger_mt("plain", folder + "/plain.log");
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "\r\n");
    formatter->set_pattern("%^%H:%M:%S.%e [%L][tid %t-None]%v%$");
    plain->set_formatter(std::move(formatter));
    // The measured lines are info, below this level, so they do not force a flush each time.
    plain->flush_on(spdlog::level::warn);

    const Figures base = Measure([&](int i) {
        // Builds the same "[module:file:line:function()] message" body that the facade produces,
        // so both sides format and write similar text.
        plain->info("[{}:{}:{}:{}()] {}", "bench", "FootingBench.cpp", 60, "main", i % 2 ? "a line of text" : "another line");
    });
    const Figures facade = Measure([](int i) {
        ks::v3::Logi("FootingBench.cpp", 60, "main", "bench", i % 2 ? "a line of text" : "another line");
    });
    // A ratio above 1 means the facade is faster; 800000 against 1000000 lines/s gives 0.80. The
    // goal is only printed and does not affect the exit code.
    std::printf("file sink: facade %.0f lines/s (p99 %.2f us), plain spdlog %.0f lines/s (p99 %.2f us), ratio %.2f "
                "(goal >= 0.8)\n",
                facade.linesPerSecond, facade.p99Us, base.linesPerSecond, base.p99Us,
                facade.linesPerSecond / base.linesPerSecond);

    // Exec round trip: a client thread waits for the work thread each time.
    ks::v1::Executor executor(std::chrono::seconds(10));
    // Filled by the client thread alone and read only after join, so it needs no lock.
    std::vector<double> rounds;
    std::atomic<bool> done{false};
    std::thread client([&] {
        for (int i = 0; i < 20000; ++i) {
            const auto t0 = Clock::now();
            executor.Exec("round", [] {});
            rounds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        done = true;
        // Comes after the last Exec: the main thread is inside Run and reaches join only once Run
        // has returned.
        executor.Stop();
    });
    executor.Run();
    client.join();
    std::sort(rounds.begin(), rounds.end());
    std::printf("Exec round trip from another thread: p50 %.1f us, p99 %.1f us (goal p99 < 100 us)\n",
                rounds[rounds.size() / 2], rounds[rounds.size() * 99 / 100]);
    std::error_code ec;
    // The error code overload keeps a failed cleanup from throwing after the figures are printed.
    std::filesystem::remove_all(folder, ec);
    return 0;
}
