#include <spdlog/sinks/daily_file_sink.h>

#include "base/kssystem/KsSystem.h"
#include "base/log/Internal.h"
#include "base/log/LogSinks.h"

namespace ks::log {

namespace {

// The folder and the program name go into the file name verbatim: braces
// and % signs would otherwise be read as the date fields' format.
std::string Verbatim(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '{' || c == '}' || c == '%')
            out += c;
        out += c;
    }
    return out;
}

// Total megabytes come from keep days x file megabytes, which may not fit
// 64 bits once multiplied out; such a limit means no limit.
uint64_t TotalBytes(uint64_t megabytes)
{
    return megabytes > UINT64_MAX / 1048576ull ? UINT64_MAX : megabytes * 1048576ull;
}

}  // namespace

std::shared_ptr<spdlog::sinks::sink> MakeFileChain(const LogOptions& options)
{
    std::string folder = options.directory;
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    const std::string base =
        Verbatim(folder) + Verbatim(options.appName) + "-%Y%m%d_%H_%M_%S-" + std::to_string(ks::GetPid()) + ".log";
    auto daily = std::make_shared<
        spdlog::sinks::daily_file_sink<std::mutex, spdlog::sinks::daily_filename_format_calculator>>(base, 0, 0,
                                                                                                     false, 0);
    auto cleaner = std::make_shared<FileCleaner>(daily, options.directory, options.keepDays,
                                                 TotalBytes(options.totalMegabytes), options.appName,
                                                 daily->filename());
    return std::make_shared<SizeLimiter>(cleaner, uint64_t{options.fileMegabytes} * 1048576ull);
}

}  // namespace ks::log
