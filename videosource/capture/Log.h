// Grabline's logging: one call per line with the source file's base name, the
// line, the method, the tag "VIDEO_SOURCE", a level and an fmt-formatted text,
// written through spdlog (stderr, from the information level up).
//
//   VS_LOGI("Init", "Create {} capturer, option = {}", name, option.ToString());
//
// Any thread may log; nothing here throws to the caller (a text that fmt
// cannot format is logged as the bare format string).
#pragma once

#include <functional>
#include <string>

#include <fmt/format.h>

namespace ks::platform {
enum class WorkerFault : int;
}

namespace videosource {

enum class LogLevel : int { Trace = 0, Info = 2, Warning = 3, Error = 4, Critical = 5 };

inline constexpr const char* kLogTag = "VIDEO_SOURCE";

void LogWrite(LogLevel level, const char* file, int line, const char* method, const std::string& text);

// The fault report of our worker threads: a line at the warning or error level.
void LogWorkerFault(ks::platform::WorkerFault fault, const char* method, const std::string& text);

// Sees every line written after it is set (tests keep the lines they check).
// Called on the logging thread, under the logger's lock: it must not log.
using LogObserver = std::function<void(LogLevel level, const std::string& method, const std::string& text)>;
void SetLogObserver(LogObserver observer);

// Names the calling thread (the system cuts the name to 15 characters).
void SetCurrentThreadName(const std::string& name);

// Sets an environment variable to a value, or removes it when value is null.
void SetEnv(const char* name, const char* value);

// Whether the environment holds the variable, whatever its value.
bool EnvIsSet(const std::string& name);

namespace detail {
template <typename... Args>
std::string FormatLine(const char* format, Args&&... args)
{
    try {
        return fmt::format(fmt::runtime(format), std::forward<Args>(args)...);
    } catch (...) {
        return format;
    }
}
}  // namespace detail

template <typename... Args>
void Logt(const char* file, int line, const char* method, const char* format, Args&&... args)
{
    LogWrite(LogLevel::Trace, file, line, method, detail::FormatLine(format, std::forward<Args>(args)...));
}
template <typename... Args>
void Logi(const char* file, int line, const char* method, const char* format, Args&&... args)
{
    LogWrite(LogLevel::Info, file, line, method, detail::FormatLine(format, std::forward<Args>(args)...));
}
template <typename... Args>
void Logw(const char* file, int line, const char* method, const char* format, Args&&... args)
{
    LogWrite(LogLevel::Warning, file, line, method, detail::FormatLine(format, std::forward<Args>(args)...));
}
template <typename... Args>
void Loge(const char* file, int line, const char* method, const char* format, Args&&... args)
{
    LogWrite(LogLevel::Error, file, line, method, detail::FormatLine(format, std::forward<Args>(args)...));
}
template <typename... Args>
void Logc(const char* file, int line, const char* method, const char* format, Args&&... args)
{
    LogWrite(LogLevel::Critical, file, line, method, detail::FormatLine(format, std::forward<Args>(args)...));
}

}  // namespace videosource

#define VS_LOGT(method, ...) ::videosource::Logt(__FILE__, __LINE__, method, __VA_ARGS__)
#define VS_LOGI(method, ...) ::videosource::Logi(__FILE__, __LINE__, method, __VA_ARGS__)
#define VS_LOGW(method, ...) ::videosource::Logw(__FILE__, __LINE__, method, __VA_ARGS__)
#define VS_LOGE(method, ...) ::videosource::Loge(__FILE__, __LINE__, method, __VA_ARGS__)
#define VS_LOGC(method, ...) ::videosource::Logc(__FILE__, __LINE__, method, __VA_ARGS__)
