/*
 * Writes log lines to stderr through one spdlog logger, which the first line creates and later
 * lines share. LogWrite is the single way in: the macros' templates and LogWorkerFault end there,
 * and one mutex covers the logger, the output and the observer. A few small helpers for thread
 * names and environment variables sit beside it.
 */
#include "videosource/capture/Log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "platform/media/ThreadName.h"
#include "platform/thread/WorkerThread.h"

namespace videosource {

namespace {

struct LogState {
    std::mutex mutex;  // guards logger creation and observer
    std::shared_ptr<spdlog::logger> logger;
    LogObserver observer;
};

LogState& State()
{
    static LogState* state = new LogState;  // lives to the end of the process: threads may log while it exits
    return *state;
}

spdlog::level::level_enum ToSpdlog(LogLevel level)
{
    switch (level) {
    case LogLevel::Trace: return spdlog::level::trace;
    case LogLevel::Info: return spdlog::level::info;
    case LogLevel::Warning: return spdlog::level::warn;
    case LogLevel::Error: return spdlog::level::err;
    case LogLevel::Critical: return spdlog::level::critical;
    }
    // Reached only by a number cast to LogLevel that matches no enumerator, such as 1.
    return spdlog::level::info;
}

const char* BaseName(const char* file)
{
    const char* slash = std::strrchr(file, '/');
    return slash ? slash + 1 : file;
}

}  // namespace

void LogWrite(LogLevel level, const char* file, int line, const char* method, const std::string& text)
{
    LogState& state = State();
    try {
        // Held through the write as well: the _st sink does no locking of its own. It is also held
        // during the observer call, so an observer that logs would block on this mutex.
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!state.logger) {
            state.logger = std::make_shared<spdlog::logger>(
                kLogTag, std::make_shared<spdlog::sinks::stderr_color_sink_st>());
            state.logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %^%l%$ [%n] %v");
            state.logger->set_level(spdlog::level::info);
        }
        // The finished text goes in as an argument, not as the format, so braces in it are printed
        // as they are.
        state.logger->log(ToSpdlog(level), "{}:{} {}: {}", BaseName(file), line, method, text);
        // The logger's level does not apply here: a Trace line is left out of stderr but still
        // reaches the observer.
        if (state.observer)
            state.observer(level, method, text);
    } catch (const std::exception& e) {
        // Plain stdio as the fallback, so the text survives when creating the logger or running
        // the observer throws.
        std::fprintf(stderr, "[VIDEO_SOURCE] %s (log failed: %s)\n", text.c_str(), e.what());
    }
}

void LogWorkerFault(ks::platform::WorkerFault fault, const char* method, const std::string& text)
{
    // File and line are those of this call, so worker faults show up under Log.cpp; the method
    // argument tells where they come from.
    LogWrite(fault == ks::platform::WorkerFault::kError ? LogLevel::Error : LogLevel::Warning, __FILE__, __LINE__,
             method, text);
}

void SetLogObserver(LogObserver observer)
{
    LogState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.observer = std::move(observer);
}

void SetCurrentThreadName(const std::string& name)
{
    ks::platform::SetCurrentThreadName(name);
}

void SetEnv(const char* name, const char* value)
{
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

bool EnvIsSet(const std::string& name)
{
    return std::getenv(name.c_str()) != nullptr;
}

}  // namespace videosource
