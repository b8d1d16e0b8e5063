#include "videosink/SinkLog.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <iostream>
#include <mutex>

#include <spdlog/logger.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "platform/media/ThreadName.h"
#include "videosink/SyslogSink.h"
#include "videosink/Utils.h"

namespace videosink {

namespace {

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

struct LoggerHolder {
    std::mutex mutex;  // guards logger while it is created
    std::shared_ptr<spdlog::logger> logger;
    std::atomic<spdlog::logger*> ready{nullptr};
};

LoggerHolder& Holder()
{
    static LoggerHolder holder;
    return holder;
}

// Names the calling thread for a scope and gives it its own name back however
// the scope is left: spdlog::flush_every throws when its thread cannot be
// created, and the caller must not keep the flusher's name.
class ScopedThreadName {
public:
    explicit ScopedThreadName(const char* name) : saved_(ks::platform::CurrentThreadName())
    {
        ks::platform::SetCurrentThreadName(name);
    }
    ~ScopedThreadName() { ks::platform::SetCurrentThreadName(saved_); }
    ScopedThreadName(const ScopedThreadName&) = delete;
    ScopedThreadName& operator=(const ScopedThreadName&) = delete;

private:
    const std::string saved_;
};

LogBudget& Budget()
{
    static LogBudget budget(LogBudget::kDefaultLimit, LogBudget::kDefaultWindow);
    return budget;
}

// Whoever logs first creates the logger. A creation that throws (the syslog
// socket cannot open, the file system refuses) is reported on stderr and the
// line is dropped; the next line tries again. Nothing is thrown to callers,
// which run on worker threads and behind the library's border.
spdlog::logger* Logger()
{
    LoggerHolder& holder = Holder();
    if (spdlog::logger* logger = holder.ready.load(std::memory_order_acquire))
        return logger;
    std::lock_guard<std::mutex> lock(holder.mutex);
    if (!holder.logger) {
        try {
            holder.logger = CreateSinkLogger(0);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "video sink logger cannot be created: %s\n", e.what());
            return nullptr;
        } catch (...) {
            std::fprintf(stderr, "video sink logger cannot be created: unknown exception\n");
            return nullptr;
        }
        holder.ready.store(holder.logger.get(), std::memory_order_release);
    }
    return holder.logger.get();
}

}  // namespace

LogBudget::LogBudget(uint64_t limit, std::chrono::steady_clock::duration window) : limit_(limit), window_(window) {}

LogBudget::Verdict LogBudget::Admit(size_t lineBytes, std::chrono::steady_clock::time_point now)
{
    const int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    const int64_t windowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(window_).count();
    if (!started_.exchange(true)) {
        counter_ = 0;
        stopped_ = false;
        windowEnd_ = nowNs + windowNs;
    }
    if (nowNs > windowEnd_.load()) {
        counter_ = 0;
        stopped_ = false;
        windowEnd_ = nowNs + windowNs;
    }
    const uint64_t counted = counter_.fetch_add(lineBytes + 36) + lineBytes + 36;
    if (counted > limit_)
        return stopped_.exchange(true) ? Verdict::Drop : Verdict::AnnounceAndDrop;
    return Verdict::Write;
}

int ParseSinkFlags(int defaultFlags)
{
    static const struct {
        const char* name;
        int flag;
    } kNames[] = {{"console", kSinkConsole}, {"daily", kSinkDaily}, {"msvc", kSinkDebugger}, {"syslog", kSinkSyslog}};
    const std::string text = Lower(halvix::utils::Utils::GetInstance().GetLogSinksText());
    int flags = 0;
    if (!text.empty())
        for (const auto& entry : kNames)
            if (text.find(entry.name) != std::string::npos)
                flags |= entry.flag;
    return flags == 0 ? defaultFlags : flags;
}

int ParseLogLevel(int defaultLevel)
{
    static const char* const kNames[] = {"trace", "debug", "info", "warn", "error", "critical", "off"};
    const std::string text = Lower(halvix::utils::Utils::GetInstance().GetLogLevelText());
    for (int level = 0; level < 7; ++level)
        if (text == kNames[level])
            return level;
    return defaultLevel;
}

std::shared_ptr<spdlog::sinks::sink> CreateDailyFileSink()
{
    auto& utils = halvix::utils::Utils::GetInstance();
    const std::string folder = utils.GetLogDir();
    if (folder.empty())
        return nullptr;
    utils.RemoveExpiredFiles(folder);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::string path =
            fmt::format("{}/{}_{}_{}.log", folder, utils.GetAppName(), utils.GetProcessIdText(), attempt);
        std::cout << "daily file path: " << path << std::endl;
        try {
            return std::make_shared<spdlog::sinks::daily_file_sink_mt>(path, 0, 0, false, 0);
        } catch (const std::exception& e) {
            std::cout << "create daily file sink exception: " << e.what() << std::endl;
        }
    }
    return nullptr;
}

std::shared_ptr<spdlog::sinks::sink> CreateSyslogSink()
{
    std::string address = halvix::utils::Settings::Get("syslog_ip");
    if (address.empty())
        address = "127.0.0.1";
    uint16_t port = 514;
    const std::string portText = halvix::utils::Settings::Get("syslog_port");
    if (!portText.empty() && portText.size() <= 5 &&
        std::all_of(portText.begin(), portText.end(), [](unsigned char c) { return std::isdigit(c); })) {
        const unsigned long value = std::stoul(portText);
        if (value <= 65535)
            port = static_cast<uint16_t>(value);
    }
    return std::make_shared<halvix::utils::SyslogSink>(halvix::utils::Utils::GetInstance().GetAppName(), address,
                                                       port, 1);
}

std::vector<std::shared_ptr<spdlog::sinks::sink>> BuildLogSinks(int flags)
{
    std::cout << "sink_flags: " << flags << std::endl;
    std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
    if (flags == 0)
        if (auto daily = CreateDailyFileSink())
            sinks.push_back(daily);
    if (flags & kSinkConsole)
        sinks.push_back(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
    if (flags & kSinkDaily)
        if (auto daily = CreateDailyFileSink())
            sinks.push_back(daily);
    // kSinkDebugger: Linux has no debugger output channel; the flag adds nothing.
    if (flags & kSinkSyslog)
        if (auto syslog = CreateSyslogSink())
            sinks.push_back(syslog);
    if (sinks.empty())
        sinks.push_back(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
    return sinks;
}

std::shared_ptr<spdlog::logger> CreateSinkLogger(int defaultFlags)
{
    const int flags = ParseSinkFlags(defaultFlags);
    auto sinks = BuildLogSinks(flags);
    auto logger = std::make_shared<spdlog::logger>("logger", sinks.begin(), sinks.end());
    // Another spdlog user of the process may own the name; we keep our own
    // reference either way.
    if (!spdlog::get("logger"))
        spdlog::register_logger(logger);
    // Pattern, flush rule and level are set on this logger only, so that other
    // spdlog users in the process keep theirs; the 2-second flush is spdlog's
    // one process-wide periodic flusher. Its thread inherits the name of
    // whichever thread logged first; it gets one of its own instead, so that
    // top and a debugger tell it from the thread that made it.
    {
        ScopedThreadName flusherName(kFlushThreadName);
        spdlog::flush_every(std::chrono::seconds(2));
    }
    logger->flush_on(spdlog::level::warn);
    logger->set_pattern("%^%H:%M:%S.%e [thread %t][%l] %v%$");
    logger->set_level(static_cast<spdlog::level::level_enum>(ParseLogLevel(kLogInfo)));
    return logger;
}

std::shared_ptr<spdlog::logger> GetSinkLogger()
{
    Logger();
    std::lock_guard<std::mutex> lock(Holder().mutex);
    return Holder().logger;
}

bool SinkLogEnabled(int level)
{
    spdlog::logger* logger = Logger();
    return logger && level >= static_cast<int>(logger->level());
}

void SinkLogWrite(int level, const std::string& category, const std::string& location, const std::string& message)
{
    spdlog::logger* logger = Logger();
    if (!logger || level < static_cast<int>(logger->level()) || level < kLogTrace || level >= kLogOff)
        return;
    fmt::memory_buffer line;  // 500 bytes on the stack, the heap only for longer lines
    fmt::format_to(std::back_inserter(line), "[{}][{}]: {}", category, location, message);
    if (logger->level() != spdlog::level::trace) {
        switch (Budget().Admit(line.size(), std::chrono::steady_clock::now())) {
        case LogBudget::Verdict::Write:
            break;
        case LogBudget::Verdict::AnnounceAndDrop:
            logger->log(spdlog::level::err, "Log size limit, stop printing. Max size: {} MB", 1024);
            return;
        case LogBudget::Verdict::Drop:
            return;
        }
    }
    logger->log(static_cast<spdlog::level::level_enum>(level), "{}", fmt::string_view(line.data(), line.size()));
}

void SinkLogInfo(const std::string& category, const std::string& location, const std::string& message)
{
    SinkLogWrite(kLogInfo, category, location, message);
}

void SinkLogWarn(const std::string& category, const std::string& location, const std::string& message)
{
    SinkLogWrite(kLogWarn, category, location, message);
}

void SinkLogError(const std::string& category, const std::string& location, const std::string& message)
{
    SinkLogWrite(kLogError, category, location, message);
}

}  // namespace videosink
