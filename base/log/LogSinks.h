// The file side of the facade: the daily file behind a retention pass and a
// daily byte budget, and the thread-name flag of the line pattern.
//
// Chain: SizeLimiter -> FileCleaner -> daily file sink
// (<application>-YYYYMMDD_HH_MM_SS-<pid>.log, a new file at local midnight).
#pragma once

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/sink.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "footing_export.h"

namespace ks::log {

// Trims the log folder once, in the constructor: files older than
// `keepDays` go, then the oldest until the folder's total is within
// `totalBytes`. Only this program's own log files take part
// (<fileNamePrefix>-YYYYMMDD_HH_MM_SS-<pid>.log); `openFile`, the file the
// wrapped sink writes, counts towards the total but is never deleted; "/"
// and the home folder are never trimmed. A folder that cannot be listed is
// left alone. Afterwards it only passes everything on; the wrapped sink does
// its own locking.
class FOOTING_EXPORT FileCleaner : public spdlog::sinks::sink {
public:
    FileCleaner(std::shared_ptr<spdlog::sinks::sink> wrapped, const std::string& directory, uint32_t keepDays,
                uint64_t totalBytes, const std::string& fileNamePrefix, const std::string& openFile);
    ~FileCleaner() override;
    void log(const spdlog::details::log_msg& msg) override;
    void flush() override;
    void set_pattern(const std::string& pattern) override;
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

private:
    std::shared_ptr<spdlog::sinks::sink> wrapped_;
};

// Passes lines on until `limitBytes` of formatted text have gone through in
// the current 24-hour window; the line that crosses the limit is replaced by
// one error line "log is disabled becase of size limit (N MB)", and the rest
// of the window is dropped. The first line after the window starts a new one.
// Any thread; counter, window and formatter copy under `mutex_`.
class FOOTING_EXPORT SizeLimiter : public spdlog::sinks::sink {
public:
    using Clock = std::chrono::steady_clock;
    SizeLimiter(std::shared_ptr<spdlog::sinks::sink> wrapped, uint64_t limitBytes);
    ~SizeLimiter() override;
    void log(const spdlog::details::log_msg& msg) override;
    void flush() override;
    void set_pattern(const std::string& pattern) override;
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

    // Tests move the window's start into the past instead of waiting a day.
    void ShiftWindowStartForTest(Clock::duration back);

private:
    std::shared_ptr<spdlog::sinks::sink> wrapped_;
    std::mutex mutex_;
    std::unique_ptr<spdlog::formatter> formatter_;  // under mutex_
    uint64_t counted_ = 0;                          // under mutex_
    const uint64_t limit_;
    Clock::time_point windowStart_;  // under mutex_
};

// %N: the logging thread's name (GetCurrentThreadName, "None" when empty),
// fetched once per thread and cut to 32 bytes.
class FOOTING_EXPORT ThreadNameFlagFormatter : public spdlog::custom_flag_formatter {
public:
    ~ThreadNameFlagFormatter() override;
    void format(const spdlog::details::log_msg& msg, const std::tm& time, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::custom_flag_formatter> clone() const override;
};

}  // namespace ks::log
