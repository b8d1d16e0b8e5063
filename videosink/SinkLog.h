// The video sink's own logger, over spdlog (it does not write through the
// glog logger of the other libraries).
//
// A line carries a category (one per source file, "VIDEO_SINK::<file>"), a
// location ("<operation>:<source line>"), a level and a message formatted
// with fmt. The logger is created on the first line logged in the process and
// configured once from LOGLEVEL (threshold) and LOGSINKS (destinations):
//
//   LOGSINKS contains  "console" -> colour console on stderr   (flag 1)
//                      "daily"   -> daily files                 (flag 2)
//                      "msvc"    -> debugger output             (flag 4, none on Linux)
//                      "syslog"  -> syslog-style UDP datagrams  (flag 8)
//   unset or no name   -> daily files; no sink at all -> console.
//
// Daily files: $APPDATA/<program>/log/<program>_<pid>_<attempt>_<date>.log;
// files there older than 5 days are removed when the logger is created; at
// most 1 GiB of lines is written per 24 hours.
//
// Any thread may log. Nothing here throws to the caller.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace spdlog {
class logger;
namespace sinks {
class sink;
}
}  // namespace spdlog

namespace videosink {

enum SinkLogLevel : int { kLogTrace = 0, kLogDebug = 1, kLogInfo = 2, kLogWarn = 3, kLogError = 4, kLogCritical = 5, kLogOff = 6 };

enum SinkFlag : int { kSinkConsole = 1, kSinkDaily = 2, kSinkDebugger = 4, kSinkSyslog = 8 };

void SinkLogWrite(int level, const std::string& category, const std::string& location, const std::string& message);
void SinkLogInfo(const std::string& category, const std::string& location, const std::string& message);
void SinkLogWarn(const std::string& category, const std::string& location, const std::string& message);
void SinkLogError(const std::string& category, const std::string& location, const std::string& message);

// Whether a line of this level would be written; creates the logger on first
// use. Callers check it before formatting (the VSK_LOG macro does).
bool SinkLogEnabled(int level);

// The process's logger (created on first use); null when creation failed, in
// which case the next call tries again.
std::shared_ptr<spdlog::logger> GetSinkLogger();

// Logger assembly, exposed for the library's tests.
int ParseSinkFlags(int defaultFlags);
int ParseLogLevel(int defaultLevel);
std::vector<std::shared_ptr<spdlog::sinks::sink>> BuildLogSinks(int flags);
std::shared_ptr<spdlog::sinks::sink> CreateDailyFileSink();
std::shared_ptr<spdlog::sinks::sink> CreateSyslogSink();
std::shared_ptr<spdlog::logger> CreateSinkLogger(int defaultFlags);

// The name of spdlog's periodic flusher thread, which the logger starts.
inline constexpr const char* kFlushThreadName = "VskLogFlush";

// The per-process byte budget: at most `limit` bytes of lines (each counted
// with 36 bytes of prefix) per window; when exceeded, one notice and then
// nothing until the window ends. Thread-safe; near a window's end two threads
// may both restart the window, which only restarts the count.
class LogBudget {
public:
    static constexpr uint64_t kDefaultLimit = 1ull << 30;  // 1 GiB
    static constexpr std::chrono::hours kDefaultWindow{24};

    LogBudget(uint64_t limit, std::chrono::steady_clock::duration window);

    enum class Verdict { Write, AnnounceAndDrop, Drop };
    Verdict Admit(size_t lineBytes, std::chrono::steady_clock::time_point now);

private:
    const uint64_t limit_;
    const std::chrono::steady_clock::duration window_;
    std::atomic<uint64_t> counter_{0};
    std::atomic<bool> stopped_{false};
    std::atomic<bool> started_{false};
    std::atomic<int64_t> windowEnd_{0};  // steady clock, nanoseconds
};

}  // namespace videosink

// Formats and writes a line only when its level is enabled.
//   VSK_LOG(kLogInfo, kCategory, "Init", "Unsupport codec {}", codec);
#define VSK_LOG(level, category, operation, ...)                                                    \
    do {                                                                                           \
        if (::videosink::SinkLogEnabled(level))                                                    \
            ::videosink::SinkLogWrite(level, category, ::fmt::format("{}:{}", operation, __LINE__), \
                                      ::fmt::format(__VA_ARGS__));                                 \
    } while (0)
#define VSK_INFO(category, operation, ...) VSK_LOG(::videosink::kLogInfo, category, operation, __VA_ARGS__)
#define VSK_WARN(category, operation, ...) VSK_LOG(::videosink::kLogWarn, category, operation, __VA_ARGS__)
#define VSK_ERROR(category, operation, ...) VSK_LOG(::videosink::kLogError, category, operation, __VA_ARGS__)
